#pragma once
// The console's web side: the page and its endpoints under /TOKEN/, on 127.0.0.1 only.
//   POST helper  one window-helper request, answered with the helper's reply
//   POST tool    one display-tool request, answered with the tool's reply
//   POST ping    the page is still open (keeps "viewing" while it shows nothing)
//   POST support, chat, request, cancel, browse   the support channel as JSON (OperatorSupport)
//   POST upload/ID, GET download/ID       the bytes of an allowed transfer, as they are
// Every request must carry the token and pass the Host and Origin checks; others get 403.

#include <memory>
#include <string>

namespace orvelle::demo {

struct ConsolePrograms {
  std::string helper;  // VelmarWindowHelper
  std::string tool;    // VelmarDisplaySettings
};

class ConsoleServer {
 public:
  ConsoleServer(const std::string& runtimeFolder, ConsolePrograms programs, std::string token);
  ~ConsoleServer();

  // Binds to 127.0.0.1 on port (0: one the system chooses); the port, or -1.
  int bind(int port);
  // Serves until stop() is called from another thread.
  void serve();
  void stop();
  // Keeps viewing-status.json in step with the page; called about every 200 ms.
  void updateViewing();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace orvelle::demo
