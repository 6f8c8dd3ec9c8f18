#include "x11_outside_app.h"

#include <stdlib.h>
#include <unistd.h>
#include <charconv>
#include <chrono>
#include <set>
#include <sstream>

#include <x_server.h>

#include <X11/Xlib.h>

namespace orvelle::connection_app {

std::string RunOnDisplay(const std::vector<std::string>& argv) {
  // The tests read what these programs print, so it must not follow the machine's locale.
  return orvelle::testing::RunProcess(
             argv, "", {std::string("DISPLAY=") + ::getenv("DISPLAY"), "LC_ALL=C"}, 10)
      .out;
}

void CloseThroughWindowManager(unsigned long window) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "_NET_CLOSE_WINDOW", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = CurrentTime;
  event.xclient.data.l[1] = 2;  // from a pager or the user
  XSendEvent(display, DefaultRootWindow(display), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XCloseDisplay(display);
}

namespace {

std::set<unsigned long> Numbers(const std::string& text, int base) {
  std::set<unsigned long> numbers;
  std::istringstream words(text);
  for (std::string word; words >> word;) {
    if (base == 16 && word.rfind("0x", 0) != 0) continue;
    numbers.insert(std::stoul(word, nullptr, base));
  }
  return numbers;
}

}  // namespace

std::optional<unsigned long> OwnWindowInTray() {
  std::set<unsigned long> own =
      Numbers(RunOnDisplay({"xdotool", "search", "--pid", std::to_string(::getpid())}), 10);
  for (unsigned long tray : Numbers(RunOnDisplay({"xdotool", "search", "--class", "trayer"}), 10))
    for (unsigned long window :
         Numbers(RunOnDisplay({"xwininfo", "-tree", "-id", std::to_string(tray)}), 16))
      if (window != tray && own.count(window)) return window;
  return std::nullopt;
}

bool ShowsAPicture(unsigned long window) {
  std::string deviation = RunOnDisplay({"import", "-window", std::to_string(window), "-format",
                                        "%[fx:standard_deviation]", "info:"});
  // Not std::stod: the test's QApplication has set the machine's locale, whose decimal point may
  // be a comma.
  double value = 0;
  const auto parsed = std::from_chars(deviation.data(), deviation.data() + deviation.size(), value);
  return parsed.ec == std::errc() && value > 0.05;
}

bool WaitForTray() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  Atom selection = XInternAtom(display, "_NET_SYSTEM_TRAY_S0", False);
  // The tray is another process: nothing to wait on but the server. A minute, for a loaded machine.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool owned = XGetSelectionOwner(display, selection) != None;
  while (!owned && std::chrono::steady_clock::now() < deadline) {
    ::usleep(20'000);
    owned = XGetSelectionOwner(display, selection) != None;
  }
  XCloseDisplay(display);
  return owned;
}

}  // namespace orvelle::connection_app
