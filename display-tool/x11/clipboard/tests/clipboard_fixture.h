#pragma once
// A private X server per test, with xclip as the other clipboard client and helpers to see who
// owns a selection and whether a process is still alive.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "file_text.h"
#include "poll_until.h"
#include "x_server.h"

// Xlib's macros clash with GoogleTest's names, so Xlib stays out of this header.
struct _XDisplay;

namespace orvelle::display_tool::testing {

using XWindow = unsigned long;
using namespace std::chrono_literals;

// A window property as a client reads it.
struct PropertyValue {
  std::string type;  // the type's atom name
  int format = 0;
  std::vector<unsigned long> items;  // format 32, as Xlib hands them: one C long each
  std::string bytes;                 // format 8
};

class ClipboardTest : public ::testing::Test {
 protected:
  // Starts the server and points DISPLAY at it, for the clipboard built into the test itself.
  void SetUp() override;
  void TearDown() override;

  std::vector<std::string> environment() const { return {"DISPLAY=" + server_->display()}; }
  std::string display() const { return server_->display(); }
  std::string tempPath(const std::string& name) const { return tempDir_ + "/" + name; }

  // xclip serving the file as target; returns once it owns CLIPBOARD. Stopped at the end.
  void xclipCopy(const std::string& path, const std::string& target);
  void xclipCopyText(const std::string& text, const std::string& target = "UTF8_STRING");
  std::string xclipPaste(const std::string& target);
  std::vector<std::string> xclipTargets();

  // What the CLIPBOARD owner answers for target when a client of the test converts it into a
  // property of its own window; nullopt when the owner refuses or does not answer.
  std::optional<PropertyValue> convertClipboard(const char* target);
  PropertyValue readProperty(XWindow window, unsigned long property);
  // The X server's time now, as it stamps a property change.
  unsigned long serverTime();

  XWindow selectionOwner(const char* selection);
  // The _NET_WM_PID of the window that owns the selection, or -1.
  pid_t selectionOwnerPid(const char* selection);
  // Ends the X server before the test does.
  void stopServer();

  // A PNG of noise (so that it does not compress), about width × height × 3 bytes.
  std::string makeNoisePng(const std::string& name, int width, int height);
  // A hash of the decoded pixels: equal for the same picture in any format.
  static std::string pixelSignature(const std::string& path);

  std::unique_ptr<orvelle::testing::XServer> server_;
  _XDisplay* x_ = nullptr;
  std::string tempDir_;
  std::vector<pid_t> xclips_;
};

// How a SingleTargetOwner answers its target.
enum class OwnerPace {
  kPrompt,    // the whole data in one property
  kSilent,    // never answers anything, TARGETS included
  kTrickle,   // INCR, one byte every 1.5 s, without end
  kIncr,      // INCR announcing 0 bytes, then chunks of 64 KiB as fast as the reader takes them
  kLateIncr,  // INCR whose first chunk comes 3.2 s late (past a read's 3 s), the rest as kIncr
};

// A clipboard owner in a thread of the test that answers TARGETS and one target only. (xclip
// answers every target with its data.)
class SingleTargetOwner {
 public:
  // Returns once it owns CLIPBOARD (ok()).
  SingleTargetOwner(const std::string& display, const char* target, std::string bytes,
                    OwnerPace pace = OwnerPace::kPrompt);
  ~SingleTargetOwner();
  bool ok() const { return ok_; }
  // INCR transfers that a reader took to their end (the empty chunk deleted).
  int finishedTransfers() const { return finished_; }

 private:
  struct Transfer {
    XWindow requestor;
    unsigned long property;
    std::size_t offset = 0;
    bool ended = false;  // the empty chunk was written
  };
  void serve();
  void startTransfer(XWindow requestor, unsigned long property);
  void continueTransfer(Transfer& transfer);
  _XDisplay* x_ = nullptr;
  XWindow window_ = 0;
  unsigned long target_ = 0;
  std::string bytes_;
  OwnerPace pace_;
  std::vector<Transfer> transfers_;
  std::atomic<int> finished_{0};
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

using ::orvelle::testing::FileText;
using ::orvelle::testing::PollUntil;

void WriteFile(const std::string& path, const std::string& bytes);
// Exited (a zombie counts: nobody may be left to reap it).
bool ProcessGone(pid_t pid);
// The name the kernel gives a process started from `path`: its file name, cut to 15 bytes.
std::string ProcessName(const std::string& path);
// Processes whose name is `name` and whose DISPLAY is `display`.
std::vector<pid_t> ProcessesOnDisplay(const std::string& name, const std::string& display);

}  // namespace orvelle::display_tool::testing
