/*
 * Stages both sides of a clipboard exchange: a private X server with an Xlib connection for the
 * test, xclip processes as outside clients, and an owner in a thread that can delay, split or
 * withhold its answers. A test first gets the server, then the connection, then a temporary
 * directory, and teardown takes them apart again. Helpers that wait for an X event poll for it, so
 * an owner that stays silent yields an empty result and not a hang. The threaded owner has a
 * connection and event loop of its own, and while it serves, the test follows it through atomics.
 * The functions at the end read /proc to tell which processes are still there.
 */
#include "clipboard_fixture.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "sha256.h"

namespace orvelle::display_tool::testing {

using orvelle::testing::RunProcess;
using orvelle::testing::StartProcess;
using orvelle::testing::StopProcess;

// A failed ASSERT returns at once and leaves the later members unset, which is why TearDown checks
// x_ and tempDir_ before it uses them.
void ClipboardTest::SetUp() {
  server_ = std::make_unique<orvelle::testing::XServer>();
  ASSERT_TRUE(server_->ok()) << server_->error();
  // The 1 replaces a DISPLAY inherited from the desktop session, which would otherwise be the
  // clipboard under test.
  setenv("DISPLAY", server_->display().c_str(), 1);
  x_ = XOpenDisplay(server_->display().c_str());
  ASSERT_NE(x_, nullptr);
  // A writable array, because mkdtemp puts the final name into its argument.
  char pattern[] = "/tmp/orvelle-clipboard.XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  tempDir_ = pattern;
}

// The connection is closed while its server still runs, since Xlib by default ends the whole
// process when it finds a connection broken. After stopServer() both steps have nothing left to
// do.
void ClipboardTest::TearDown() {
  for (pid_t pid : xclips_) StopProcess(pid);
  if (x_) XCloseDisplay(x_);
  x_ = nullptr;
  server_.reset();
  if (!tempDir_.empty()) std::filesystem::remove_all(tempDir_);
}

// Readiness is seen from outside: the copy counts as made when CLIPBOARD belongs to a window other
// than the one before. Asking only for some owner would be satisfied by an earlier xclip that
// still holds the selection.
void ClipboardTest::xclipCopy(const std::string& path, const std::string& target) {
  Window before = selectionOwner("CLIPBOARD");
  // With -quiet xclip stays in the foreground, so this pid is the process that serves the data and
  // the one TearDown has to stop.
  pid_t pid = StartProcess({"xclip", "-quiet", "-selection", "clipboard", "-t", target, "-i", path},
                           environment());
  ASSERT_GT(pid, 0) << "xclip is missing";
  // Recorded before the wait, so that an xclip that never takes the clipboard is stopped as well.
  xclips_.push_back(pid);
  ASSERT_TRUE(PollUntil([&] {
    Window now = selectionOwner("CLIPBOARD");
    return now != None && now != before;
  })) << "xclip did not take the clipboard";
}

void ClipboardTest::xclipCopyText(const std::string& text, const std::string& target) {
  // Numbered by the xclips started so far: copied-0, then copied-1. A second copy thus leaves the
  // first one's file alone.
  const std::string path = tempPath("copied-" + std::to_string(xclips_.size()));
  WriteFile(path, text);
  xclipCopy(path, target);
}

std::string ClipboardTest::xclipPaste(const std::string& target) {
  auto result =
      RunProcess({"xclip", "-selection", "clipboard", "-o", "-t", target}, "", environment(), 20);
  EXPECT_EQ(result.status, 0) << "xclip -o -t " << target << ": " << result.err;
  return result.out;
}

std::vector<std::string> ClipboardTest::xclipTargets() {
  std::vector<std::string> targets;
  std::istringstream lines(xclipPaste("TARGETS"));
  for (std::string line; std::getline(lines, line);) targets.push_back(line);
  return targets;
}

// Makes the request as a bare client would, without following INCR: a large answer would come back
// as its announcement, with type "INCR".
std::optional<PropertyValue> ClipboardTest::convertClipboard(const char* target) {
  Window window = XCreateSimpleWindow(x_, DefaultRootWindow(x_), 0, 0, 1, 1, 0, 0, 0);
  const Atom property = XInternAtom(x_, "_ORVELLE_TEST_ANSWER", False);
  XConvertSelection(x_, XInternAtom(x_, "CLIPBOARD", False), XInternAtom(x_, target, False),
                    property, window, CurrentTime);
  XEvent event{};
  std::optional<PropertyValue> answer;
  // The check takes a matching event without blocking. A refusal also arrives as SelectionNotify,
  // but with property None, so the second condition tells it from an answer.
  if (PollUntil([&] { return XCheckTypedWindowEvent(x_, window, SelectionNotify, &event); }) &&
      event.xselection.property == property) {
    answer = readProperty(window, property);
  }
  XDestroyWindow(x_, window);
  XSync(x_, False);
  return answer;
}

PropertyValue ClipboardTest::readProperty(XWindow window, unsigned long property) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  PropertyValue value;
  // The length counts 32-bit units, so 1 << 20 reads up to 4 MiB. False leaves the property in
  // place after the read.
  if (XGetWindowProperty(x_, window, property, 0, 1 << 20, False, AnyPropertyType, &type, &format,
                         &count, &after, &data) != Success) {
    return value;
  }
  // A property that does not exist has type None; the name then stays empty.
  if (type != None) {
    char* name = XGetAtomName(x_, type);
    value.type = name;
    XFree(name);
  }
  value.format = format;
  if (data && format == 32) {
    value.items.assign(reinterpret_cast<unsigned long*>(data),
                       reinterpret_cast<unsigned long*>(data) + count);
  } else if (data) {
    value.bytes.assign(reinterpret_cast<char*>(data), count * (format / 8));
  }
  if (data) XFree(data);
  return value;
}

// Gives 0 when no event arrives. The event mask has to be selected before the property changes, or
// the server would report nothing to this client.
unsigned long ClipboardTest::serverTime() {
  Window window = XCreateSimpleWindow(x_, DefaultRootWindow(x_), 0, 0, 1, 1, 0, 0, 0);
  XSelectInput(x_, window, PropertyChangeMask);
  // Appending nothing changes nothing, yet the server reports the change with its time.
  XChangeProperty(x_, window, XA_INTEGER, XA_INTEGER, 32, PropModeAppend, nullptr, 0);
  XEvent event{};
  unsigned long time = 0;
  if (PollUntil([&] { return XCheckTypedWindowEvent(x_, window, PropertyNotify, &event); })) {
    time = event.xproperty.time;
  }
  XDestroyWindow(x_, window);
  XSync(x_, False);
  return time;
}

XWindow ClipboardTest::selectionOwner(const char* selection) {
  return XGetSelectionOwner(x_, XInternAtom(x_, selection, False));
}

// The answer is -1 alike for no owner, no such property, and a property of another type or format.
pid_t ClipboardTest::selectionOwnerPid(const char* selection) {
  Window owner = selectionOwner(selection);
  if (owner == None) return -1;
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  pid_t pid = -1;
  if (XGetWindowProperty(x_, owner, XInternAtom(x_, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL,
                         &type, &format, &count, &after, &data) == Success &&
      data && count == 1 && format == 32) {
    pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
  }
  if (data) XFree(data);
  return pid;
}

// Closes the test's own connection first, for the same reason as TearDown, and clears x_ so that
// TearDown does not close it twice.
void ClipboardTest::stopServer() {
  if (x_) XCloseDisplay(x_);
  x_ = nullptr;
  server_.reset();
}

// The PNG24: prefix fixes the format at 8-bit RGB whatever the file is called. At 600 × 600 that
// makes 1,080,000 bytes of noise, which is how tests get past a million bytes.
std::string ClipboardTest::makeNoisePng(const std::string& name, int width, int height) {
  const std::string path = tempPath(name);
  auto made = RunProcess({"convert", "-size", std::to_string(width) + "x" + std::to_string(height),
                          "-depth", "8", "xc:", "+noise", "Random", "PNG24:" + path});
  EXPECT_EQ(made.status, 0) << "ImageMagick convert: " << made.err;
  return path;
}

std::string ClipboardTest::pixelSignature(const std::string& path) {
  // As 8-bit RGBA, so that an opaque picture with or without an alpha channel compares equal.
  auto result = RunProcess({"convert", path, "-depth", "8", "rgba:-"});
  EXPECT_EQ(result.status, 0) << "convert " << path << ": " << result.err;
  // Two failed conversions would otherwise hash the same empty output and compare equal.
  EXPECT_FALSE(result.out.empty());
  return Sha256Hex({reinterpret_cast<const std::uint8_t*>(result.out.data()), result.out.size()});
}

// When the display cannot be opened, ok_ stays false and no thread starts; the destructor copes
// with that state.
SingleTargetOwner::SingleTargetOwner(const std::string& display, const char* target,
                                     std::string bytes, OwnerPace pace)
    : bytes_(std::move(bytes)), pace_(pace) {
  // A reader that gave up and exited leaves chunks addressed to a window that is gone; Xlib's
  // default handler would end the test for it.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  x_ = XOpenDisplay(display.c_str());
  if (!x_) return;
  target_ = XInternAtom(x_, target, False);
  window_ = XCreateSimpleWindow(x_, DefaultRootWindow(x_), 0, 0, 1, 1, 0, 0, 0);
  const Atom clipboard = XInternAtom(x_, "CLIPBOARD", False);
  XSetSelectionOwner(x_, clipboard, window_, CurrentTime);
  // Asking the server who owns the selection is a round trip, so the claim has been processed by
  // the time the constructor returns.
  ok_ = XGetSelectionOwner(x_, clipboard) == window_;
  // Started last: from here on the connection belongs to the thread, and the destructor touches it
  // again only after the join.
  thread_ = std::thread([this] { serve(); });
}

// The thread notices stop_ after its 20 ms poll at the latest, or after the sleep before a chunk
// if it is in one. Only then may the connection be closed.
SingleTargetOwner::~SingleTargetOwner() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (x_) XCloseDisplay(x_);
}

void SingleTargetOwner::startTransfer(XWindow requestor, unsigned long property) {
  // Selected before the announcement is written, because the reader's deletion of it is the signal
  // for the first chunk and must not be missed.
  XSelectInput(x_, requestor, PropertyChangeMask);
  // INCR announces a lower bound for the size. With 0 the reader can't refuse in advance and finds
  // out only from the chunks that the data is too long.
  const long announced = pace_ == OwnerPace::kIncr ? 0 : static_cast<long>(bytes_.size());
  XChangeProperty(x_, requestor, property, XInternAtom(x_, "INCR", False), 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&announced), 1);
  transfers_.push_back({requestor, property});
}

// Writes the next chunk once the reader deleted the last one.
void SingleTargetOwner::continueTransfer(Transfer& transfer) {
  if (transfer.ended) {
    ++finished_;
    // No window has the id 0, so later events no longer match this entry. It stays in the vector,
    // which serve() is iterating over at this moment.
    transfer.requestor = 0;
    return;
  }
  std::size_t length = 0;
  if (pace_ == OwnerPace::kTrickle) {
    // The reader waits; this is the owner's pace, not a wait for it.
    std::this_thread::sleep_for(1500ms);
    length = 1;
  } else {
    if (pace_ == OwnerPace::kLateIncr && transfer.offset == 0) std::this_thread::sleep_for(3200ms);
    // For 200,000 bytes this gives three chunks of 65,536, one of 3,392 and then 0, the empty
    // chunk that ends the transfer.
    length = std::min<std::size_t>(64 * 1024, bytes_.size() - transfer.offset);
  }
  // Wraps the offset so that a trickle never runs out: with 9 bytes, offset 9 starts again at byte
  // 0. The max avoids a modulo by zero for empty data.
  const std::size_t at = transfer.offset % std::max<std::size_t>(bytes_.size(), 1);
  length = std::min(length, bytes_.size() - at);
  XChangeProperty(x_, transfer.requestor, transfer.property, target_, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(bytes_.data() + at),
                  static_cast<int>(length));
  transfer.offset += length;
  transfer.ended = length == 0;
}

void SingleTargetOwner::serve() {
  const Atom targets = XInternAtom(x_, "TARGETS", False);
  while (!stop_) {
    // Xlib may already have read events into its queue, where poll() on the socket would not see
    // them, so the queue is asked first. XPending also sends any buffered requests.
    if (!XPending(x_)) {
      pollfd fd{ConnectionNumber(x_), POLLIN, 0};
      poll(&fd, 1, 20);
      continue;
    }
    XEvent event;
    XNextEvent(x_, &event);
    // The mask also reports the chunks written here; only a deletion means that the reader is
    // ready for more.
    if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete) {
      for (Transfer& transfer : transfers_) {
        if (transfer.requestor == event.xproperty.window &&
            transfer.property == event.xproperty.atom)
          continueTransfer(transfer);
      }
      XFlush(x_);
      continue;
    }
    // A silent owner still takes requests out of the queue, but the reader never gets a
    // SelectionNotify.
    if (event.type != SelectionRequest || pace_ == OwnerPace::kSilent) continue;
    const XSelectionRequestEvent& request = event.xselectionrequest;
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    reply.property = request.property;
    if (request.target == targets) {
      const Atom offered[] = {targets, target_};
      XChangeProperty(x_, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(offered), 2);
    } else if (request.target == target_ && pace_ != OwnerPace::kPrompt) {
      startTransfer(request.requestor, request.property);
    } else if (request.target == target_) {
      XChangeProperty(x_, request.requestor, request.property, target_, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(bytes_.data()),
                      static_cast<int>(bytes_.size()));
    } else {
      // None tells the requestor that the target is refused.
      reply.property = None;
    }
    // Sent after the property is written, since the reader fetches it on this event. With an empty
    // mask the event goes to the client that created the window.
    XSendEvent(x_, request.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
    XFlush(x_);
  }
}

void WriteFile(const std::string& path, const std::string& bytes) {
  // The temporary stream closes at the end of the statement, so another process can read the whole
  // file once this returns.
  std::ofstream(path, std::ios::binary) << bytes;
}

bool ProcessGone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  // The state follows the parenthesised name, which may itself hold spaces or parentheses.
  auto close = text.rfind(')');
  // In "12 (a b) Z 1" the state is two places after the last parenthesis. A line without one
  // counts as gone.
  return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z' ||
         text[close + 2] == 'X';
}

std::string ProcessName(const std::string& path) {
  // "clipboard-owner" has exactly 15 characters and passes uncut.
  return std::filesystem::path(path).filename().string().substr(0, 15);
}

std::vector<pid_t> ProcessesOnDisplay(const std::string& name, const std::string& display) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pidText = entry.path().filename();
    if (pidText.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(pidText);
    std::string comm = FileText(entry.path() / "comm");
    // The kernel ends comm with a newline, hence the comparison with one.
    if (comm != name + "\n" || ProcessGone(pid)) continue;
    const std::string environ = FileText(entry.path() / "environ");
    // Entries in environ end with a zero byte. Including it keeps display ":1" from matching a
    // process on ":10".
    if (environ.find(std::string("DISPLAY=") + display + '\0') == std::string::npos) continue;
    found.push_back(pid);
  }
  return found;
}

}  // namespace orvelle::display_tool::testing
