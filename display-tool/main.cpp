// VelmarDisplaySettings: answers one JSON request from standard input on standard output, on a
// Wayland compositor with data control or on the X11 display.

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <string>

#include "tool.h"
#include "wayland/wayland_clipboard.h"
#include "wayland/wayland_displays.h"
#include "x11/clipboard/x11_clipboard.h"
#include "x11/x11_displays.h"

namespace {

std::string ReadAll(int fd) {
  std::string text;
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return text;
    }
  }
}

void WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      return;
    }
  }
}

}  // namespace

int main() {
  // The reply is the only output: libraries' diagnostics (Xlib's among them) must not reach the
  // caller, and a caller that stops reading must not turn into a signal death. Sanitizer builds
  // keep standard error for their reports.
#if !defined(__SANITIZE_ADDRESS__)
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) dup2(null, STDERR_FILENO);
#endif
  signal(SIGPIPE, SIG_IGN);

  std::string request = ReadAll(STDIN_FILENO);
  // A compositor with data control: Wayland for both; otherwise X11, which answers for itself
  // when there is no X display either.
  std::unique_ptr<orvelle::display_tool::ClipboardPlatform> clipboard =
      orvelle::display_tool::MakeWaylandClipboard();
  std::unique_ptr<orvelle::display_tool::DisplayPlatform> displays;
  if (clipboard) {
    displays = orvelle::display_tool::MakeWaylandDisplays();
  } else {
    clipboard = orvelle::display_tool::MakeX11Clipboard();
    displays = orvelle::display_tool::MakeX11Displays();
  }
  WriteAll(STDOUT_FILENO,
           orvelle::display_tool::RunRequest(std::move(request), *clipboard, *displays,
                                             orvelle::display_tool::SleepFor));
  return 0;
}
