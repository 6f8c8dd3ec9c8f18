// Tessaro stand-in: with no arguments it acts as the connection worker in the current folder;
// "--simulate-viewer ..." writes a pretend viewing report there and exits; "--operator-message"
// and "--operator-request" leave a pretend operator's chat message or request for the worker.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "operator_commands.h"
#include "simulated_viewer.h"
#include "support_files.h"
#include "worker_loop.h"

namespace orvelle::demo {
namespace {

// Written by the signal handler and read by normal code; volatile sig_atomic_t is the type that
// C++ permits for this.
volatile std::sig_atomic_t stopRequested = 0;

// Does no more than set the flag, because hardly any library call is allowed inside a signal
// handler.
void RequestStop(int) { stopRequested = 1; }

const char* kUsage =
    "usage: Tessaro                 act as the connection worker in the current folder\n"
    "       Tessaro --simulate-viewer [viewers=N] [controllers=N] [target=NAME]... [--seconds N]\n"
    "       Tessaro --operator-message TEXT\n"
    "       Tessaro --operator-request direction=browse|upload|download path=PATH [size=N]\n"
    "This is a stand-in for the real worker: it makes no network connection.\n";

// Runs once without a worker loop. The exit status tells the failures apart: 2 for arguments not
// understood, 1 for a report that could not be written.
int SimulateViewer(const std::vector<std::string>& arguments) {
  std::string error;
  auto request = ParseViewerRequest(arguments, error);
  if (!request) {
    std::fprintf(stderr, "Tessaro stand-in: %s\n%s", error.c_str(), kUsage);
    return 2;
  }
  if (!WriteViewingStatus(".", *request, std::chrono::system_clock::now())) {
    std::fprintf(stderr, "Tessaro stand-in: could not write viewing-status.json\n");
    return 1;
  }
  std::printf("Stand-in worker: simulating %ld viewer(s) and %ld controller(s) for %ld s\n",
              request->viewers, request->controllers, request->seconds);
  return 0;
}

using OperatorParser = std::optional<nlohmann::json> (*)(const std::vector<std::string>&,
                                                         std::string&);

// The shared path of both operator modes: parse turns the arguments into a request or sets error,
// and the request is then left in the inbox under the current folder. Exit statuses are those of
// SimulateViewer. Success means that the file was written, not that a worker has taken it in.
int PostAsOperator(OperatorParser parse, const std::vector<std::string>& arguments) {
  std::string error;
  auto request = parse(arguments, error);
  if (!request) {
    std::fprintf(stderr, "Tessaro stand-in: %s\n%s", error.c_str(), kUsage);
    return 2;
  }
  if (!PostOperatorRequest(".", *request)) {
    std::fprintf(stderr, "Tessaro stand-in: could not write into support/operator\n");
    return 1;
  }
  // Both parsers set "action", so it is present here; only ParseOperatorMessage sets it to
  // "message".
  std::printf("Stand-in worker: left the operator's %s for the worker\n",
              (*request)["action"] == "message" ? "message" : "request");
  return 0;
}

}  // namespace
}  // namespace orvelle::demo

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  // The first argument alone picks the mode, and the rest go to that mode's parser. The check for
  // empty comes first because arguments[0] does not exist without arguments.
  if (!arguments.empty() && arguments[0] == "--simulate-viewer") {
    return orvelle::demo::SimulateViewer({arguments.begin() + 1, arguments.end()});
  }
  if (!arguments.empty() && arguments[0] == "--operator-message") {
    return orvelle::demo::PostAsOperator(orvelle::demo::ParseOperatorMessage,
                                         {arguments.begin() + 1, arguments.end()});
  }
  if (!arguments.empty() && arguments[0] == "--operator-request") {
    return orvelle::demo::PostAsOperator(orvelle::demo::ParseOperatorRequest,
                                         {arguments.begin() + 1, arguments.end()});
  }
  if (!arguments.empty()) {
    // Help that was asked for is normal output with status 0; any other unknown first argument
    // gets the same text on stderr with status 2.
    std::fputs(orvelle::demo::kUsage, arguments[0] == "--help" ? stdout : stderr);
    return arguments[0] == "--help" ? 0 : 2;
  }
  // The braces zero sa_flags, so SA_RESTART is not set and a blocking system call can return early
  // when a signal arrives.
  struct sigaction action {};
  action.sa_handler = orvelle::demo::RequestStop;
  sigemptyset(&action.sa_mask);
  // Both handlers are in place before the worker loop starts, so an early signal sets the flag and
  // does not kill the process.
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  return orvelle::demo::RunWorker(".", orvelle::demo::stopRequested);
}
