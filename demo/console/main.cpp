// OperatorConsole: a reference worker's operator side on loopback. Run in the runtime folder
// beside the worker; it starts the window helper over a socket, runs the display tool per request,
// serves the console page at the address it prints and keeps viewing-status.json.
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "access_guard.h"
#include "atomic_file.h"
#include "console_server.h"

namespace orvelle::demo {
namespace {

volatile std::sig_atomic_t stopRequested = 0;

void RequestStop(int) { stopRequested = 1; }

const char* kUsage =
    "usage: OperatorConsole [--port N] [--helper PATH] [--tool PATH]\n"
    "Run in the runtime folder. Serves the operator console on 127.0.0.1 and prints its address;\n"
    "the programs default to VelmarWindowHelper and VelmarDisplaySettings beside this one.\n";

struct Options {
  int port = 0;
  ConsolePrograms programs;
};

std::optional<Options> ParseOptions(const std::vector<std::string>& arguments,
                                    const std::filesystem::path& ownFolder) {
  Options options;
  options.programs = {ownFolder / "VelmarWindowHelper", ownFolder / "VelmarDisplaySettings"};
  for (std::size_t i = 0; i + 1 < arguments.size(); i += 2) {
    const std::string& value = arguments[i + 1];
    if (arguments[i] == "--port") {
      char* end = nullptr;
      long port = std::strtol(value.c_str(), &end, 10);
      if (*end || port < 1 || port > 65535) return std::nullopt;
      options.port = static_cast<int>(port);
    } else if (arguments[i] == "--helper") {
      options.programs.helper = std::filesystem::absolute(value);
    } else if (arguments[i] == "--tool") {
      options.programs.tool = std::filesystem::absolute(value);
    } else {
      return std::nullopt;
    }
  }
  if (arguments.size() % 2) return std::nullopt;
  return options;
}

int Run(const Options& options) {
  auto token = NewAccessToken();
  if (!token) {
    std::fprintf(stderr, "OperatorConsole: no random source for the access token\n");
    return 1;
  }
  ConsoleServer server(".", options.programs, *token);
  int port = server.bind(options.port);
  if (port < 0) {
    std::fprintf(stderr, "OperatorConsole: cannot listen on 127.0.0.1\n");
    return 1;
  }
  const std::string address = "http://127.0.0.1:" + std::to_string(port) + "/" + *token + "/";
  // Only the user may read the address: it is the key to the desktop.
  WriteFileAtomically("operator-console.url", address + "\n", 0600);
  std::printf("Operator console: %s\n", address.c_str());
  std::fflush(stdout);
  std::thread serving([&server] { server.serve(); });
  while (!stopRequested) {
    server.updateViewing();
    poll(nullptr, 0, 200);  // a signal ends the wait early
  }
  server.stop();
  serving.join();
  std::error_code ignored;
  std::filesystem::remove("operator-console.url", ignored);
  return 0;
}

}  // namespace
}  // namespace orvelle::demo

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  auto ownFolder = std::filesystem::canonical("/proc/self/exe").parent_path();
  auto options = orvelle::demo::ParseOptions(arguments, ownFolder);
  if (!options) {
    std::fputs(orvelle::demo::kUsage, stderr);
    return 2;
  }
  struct sigaction action {};
  action.sa_handler = orvelle::demo::RequestStop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
  return orvelle::demo::Run(*options);
}
