#pragma once
// VelmarWindowHelper as the worker runs it: requests written to its standard input, replies read
// from its standard output, one line each.

#include <sys/types.h>

#include <string>

namespace orvelle::bench {

class HelperProcess {
 public:
  HelperProcess(const std::string& program, const std::string& display);
  ~HelperProcess();  // closes its input and waits for it to end
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;

  bool ok() const { return pid_ > 0; }
  // Writes one request line and reads the reply line into `reply` (newline left out); false when
  // the helper is gone.
  bool exchange(const std::string& request, std::string& reply);
  // CPU time of all its threads so far, in seconds (scheduler statistics, nanosecond resolution).
  double cpuSeconds() const;
  // Peak resident set size so far (VmHWM), in bytes.
  long long peakResidentBytes() const;

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffered_;
};

}  // namespace orvelle::bench
