#pragma once
// A plain window of another X client on the test's display, standing for another application.

namespace orvelle::connection_app {

class OtherClientWindow {
 public:
  OtherClientWindow();  // mapped, titled "Another application"
  ~OtherClientWindow();
  OtherClientWindow(const OtherClientWindow&) = delete;
  OtherClientWindow& operator=(const OtherClientWindow&) = delete;
  unsigned long id() const { return window_; }

 private:
  void* display_;
  unsigned long window_;
};

}  // namespace orvelle::connection_app
