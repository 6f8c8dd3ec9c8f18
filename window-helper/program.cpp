#include "program.h"

#include <csignal>
#include <thread>

#include "main_loop.h"
#include "pointer.h"
#include "request_loop.h"
#include "transport.h"

namespace orvelle::window_helper {

int RunWindowHelper(int argc, char** argv,
                    const std::function<std::unique_ptr<Desktop>()>& makeDesktop,
                    Encoders encoders) {
  const CommandLine commandLine = ReadCommandLine(argc, argv);
  if (commandLine.permissions) {
    makeDesktop()->requestPermissions();
    return 0;
  }
  const Transport transport = OpenTransport(commandLine);
  if (transport.failure != 0) return transport.failure;
  // A reader that went away must show up as a failed write and then the end of input, so that
  // the held button is still released; the default action of SIGPIPE would kill the process.
  std::signal(SIGPIPE, SIG_IGN);

  std::unique_ptr<Desktop> desktop = makeDesktop();
  MainLoop mainLoop;
  Helper helper{*desktop, mainLoop, std::move(encoders)};
  std::thread reader([&] {
    ServeRequests(helper, transport.streams.in, transport.streams.out);
    mainLoop.terminate();
  });
  mainLoop.run(kExpiryTickInterval, [&] { ExpirePointer(helper); });
  reader.join();
  return 0;
}

}  // namespace orvelle::window_helper
