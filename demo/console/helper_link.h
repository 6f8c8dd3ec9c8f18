#pragma once
// The window helper as a worker keeps it: one long-running VelmarWindowHelper that connects to a
// Unix-domain socket we listen on (--socket), asked one JSON line at a time. A helper that has
// gone away is started again at the next request.

#include <sys/types.h>

#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace orvelle::demo {

class HelperLink {
 public:
  explicit HelperLink(std::string helperPath);
  ~HelperLink();
  HelperLink(const HelperLink&) = delete;
  HelperLink& operator=(const HelperLink&) = delete;

  // Sends one request and returns the helper's reply object; when the helper cannot be started
  // or does not answer, an object with the console's own "error".
  nlohmann::json request(const nlohmann::json& request);

 private:
  bool connect();
  void disconnect();
  bool exchange(const std::string& line, std::string& reply);

  std::mutex mutex_;  // the helper answers in order, one request at a time
  std::string helperPath_;
  std::string folder_;  // private folder holding the socket
  int listener_ = -1;
  int connection_ = -1;
  pid_t helper_ = -1;
  std::string buffered_;  // bytes read past the last reply
};

}  // namespace orvelle::demo
