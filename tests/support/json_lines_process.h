#pragma once
// A program that answers each request line on its standard input with one JSON line on its standard
// output, as the window helper does for its worker.

#include <sys/types.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace orvelle::testing {

class JsonLinesProcess {
 public:
  // Starts argv with the extra environment entries ("NAME=value"), as StartProcess does.
  JsonLinesProcess(const std::vector<std::string>& argv,
                   const std::vector<std::string>& environment);
  // Ends the input, gives the program a few seconds to exit on its own, then stops it.
  ~JsonLinesProcess();
  JsonLinesProcess(const JsonLinesProcess&) = delete;
  JsonLinesProcess& operator=(const JsonLinesProcess&) = delete;

  bool started() const { return pid_ > 0; }
  // Writes one request line and reads its reply line; null when no reply came in time.
  nlohmann::json request(const nlohmann::json& request, double seconds = 20);
  // Ends the request stream, as a worker that goes away does.
  void closeInput();
  // Waits for the process to end; its exit status, or -1 when it did not exit in time.
  int wait(double seconds = 10);
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string buffer_;
};

}  // namespace orvelle::testing
