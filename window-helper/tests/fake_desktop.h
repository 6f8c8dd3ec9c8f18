#pragma once
// A desktop that keeps state and enforces more than a real one: it records every event as text,
// refuses a press of a button that is already down (and the like), checks which thread asks for
// main-thread work, and frees a captured picture as soon as its completion returns.

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "desktop.h"
#include "main_loop.h"
#include "pointer_state.h"

namespace orvelle::window_helper::testing {

// How a fake completion arrives.
enum class Delivery {
  kInline,  // before the request call returns
  kThread,  // from a thread of its own, at once
  // Kept by the fake until the next request of the same kind, then delivered just before that
  // one's own completion and the same way: a completion that comes after the request was given
  // up, while the next one waits, without racing a timer.
  kLate,
  kNever,
  // Before the request call returns, once the test calls ReleaseHeldCalls (or after a minute):
  // a platform that works inside the call, stalled, as by an X server that another client grabbed.
  kHeld,
};

class FakeDesktop : public Desktop {
 public:
  ~FakeDesktop() override;

  // --- What the desktop looks like ------------------------------------------------------------
  bool screenRecording = true;
  bool accessibility = true;
  Content content;
  Delivery contentDelivery = Delivery::kInline;
  std::optional<std::string> contentError;  // delivered instead of the content
  bool contentNeither = false;              // deliver neither content nor error

  float scale = 1;
  Delivery captureDelivery = Delivery::kThread;
  std::optional<std::string> captureError;
  bool captureNeither = false;

  // Change tracking. Without it Look tells nothing and every capture is fresh. The pictures show
  // the source's change count and the pointer, so a stale reply differs from a fresh one.
  bool tracksChanges = false;
  Delivery lookDelivery = Delivery::kInline;       // kInline, or kHeld: stalled inside the call
  std::map<std::uint32_t, std::uint64_t> changes;  // per source identifier: a test damages one
  PointerLook pointer;

  std::vector<ListedWindow> onScreen;  // front to back
  std::optional<std::int32_t> frontmost;
  std::map<std::int32_t, std::vector<ApplicationWindow>> windowsOfApplication;
  std::set<std::int32_t> refusesActivation;  // activating these does nothing
  bool focusTakesEffect = true;
  std::set<std::uint64_t> declining;  // windows that decline the focus: raised, never focused
  std::map<char, std::uint32_t> layout = {{'a', 38}, {'c', 54}, {'v', 55}, {'x', 53}, {'z', 52}};

  std::thread::id mainThread;  // the thread that main-thread work must run on

  // --- What happened ----------------------------------------------------------------------------
  std::vector<std::string> events() const;
  void clearEvents();
  std::vector<std::string> violations() const;
  std::vector<CaptureConfiguration> captures() const;
  std::vector<CaptureSource> captureSources() const;
  int contentRequests() const;
  void advance(double seconds);  // the fake clock
  bool leftButtonDown() const;
  // Lets the calls held by Delivery::kHeld complete, now and from here on.
  void ReleaseHeldCalls();
  // How many calls are being held now.
  int HeldCalls() const;

  // --- Desktop
  // ------------------------------------------------------------------------------------
  bool screenRecordingAllowed() override { return screenRecording; }
  bool accessibilityTrusted() override { return accessibility; }
  void requestPermissions() override;
  void requestContent(ContentCompletion done) override;
  float pointPixelScale(const CaptureSource&) override { return scale; }
  void capture(const CaptureSource& source, const CaptureConfiguration& configuration,
               CaptureCompletion done) override;
  std::optional<SourceLook> look(const CaptureSource& source, bool withPointer) override;
  std::vector<ListedWindow> onScreenWindows() override { return onScreen; }
  std::optional<std::int32_t> frontmostApplication() override;
  void activateApplication(std::int32_t pid) override;
  std::vector<ApplicationWindow> applicationWindows(std::int32_t pid) override;
  void raiseAndFocusWindow(std::int32_t pid, std::uint64_t window) override;
  std::optional<std::uint64_t> focusedWindow(std::int32_t pid) override;
  bool declinesFocus(std::uint64_t window) override { return declining.contains(window); }
  void postMouse(MouseEvent event, Point at) override;
  void postScroll(Point at, int lines) override;
  std::optional<LayoutKey> findLetterKey(char letter) override;
  void pressKey(Key key, Modifiers modifiers, KeyDestination destination) override;
  void typeText(std::u16string_view units, KeyDestination destination) override;
  double uptime() override;
  void pause(double seconds) override;

 private:
  void record(std::string event);
  void violation(std::string what);
  void checkMainThread(const char* operation);
  using Work = std::function<void()>;
  // Delivers the completions kept back in `late` and then `work`, as `delivery` says.
  void deliver(Delivery delivery, std::vector<Work>& late, Work work);
  // Returns once the test calls ReleaseHeldCalls (at the latest after a minute).
  void waitUntilReleased();

  mutable std::mutex mutex_;
  std::vector<std::string> events_;
  std::vector<std::string> violations_;
  std::vector<CaptureConfiguration> captures_;
  std::vector<CaptureSource> captureSources_;
  std::vector<std::thread> threads_;
  std::vector<Work> lateContent_;  // dropped when no request follows
  std::vector<Work> lateCaptures_;
  std::map<std::int32_t, std::uint64_t> focused_;
  int contentRequests_ = 0;
  std::condition_variable released_;
  bool heldReleased_ = false;
  int heldCalls_ = 0;
  double now_ = 1000;
  bool leftDown_ = false;
  bool rightDown_ = false;
};

// A main thread of its own running a real MainLoop; complains when a caller waits for it while
// holding the pointer lock (the main thread's timer takes that lock).
class FakeMainThread : public MainThread {
 public:
  FakeMainThread();
  ~FakeMainThread() override;
  void runAndWait(const std::function<void()>& job) override;
  std::thread::id id() const { return id_; }
  void watch(const PointerLock* lock) { lock_ = lock; }
  std::vector<std::string> violations() const;

 private:
  std::thread worker_;
  MainLoop* loop_ = nullptr;
  std::thread::id id_;
  const PointerLock* lock_ = nullptr;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<std::string> violations_;
};

// Text forms used in the event log, so that tests read like the events they expect.
std::string MouseText(MouseEvent event, Point at);
std::string KeyText(const Key& key, Modifiers modifiers, KeyDestination destination);

}  // namespace orvelle::window_helper::testing
