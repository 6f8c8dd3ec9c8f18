/*
 * Plays the desktop in memory: input calls become lines in an event log, broken rules become lines
 * in a violation list, and tests read both. Content and capture requests build their completion
 * first and pass it to one delivery routine, which runs it inline, on a thread, later or not at
 * all. One mutex guards the logs, clock, button state, focus and kept completions, and it is not
 * held while a completion runs. A second class runs a real main loop on its own thread and notes
 * callers that wait for it while holding the watched lock.
 */
#include "fake_desktop.h"

#include <chrono>
#include <cmath>
#include <cstdio>

namespace orvelle::window_helper::testing {
namespace {

// %g keeps six significant digits and drops trailing zeros: 12.5 gives "12.5" and 100 gives "100",
// but 1234567 gives "1.23457e+06".
std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

std::string PointText(Point at) { return number(at.x) + "," + number(at.y); }

const char* MouseName(MouseEvent event) {
  switch (event) {
    case MouseEvent::kLeftDown:
      return "leftDown";
    case MouseEvent::kLeftUp:
      return "leftUp";
    case MouseEvent::kRightDown:
      return "rightDown";
    case MouseEvent::kRightUp:
      return "rightUp";
    case MouseEvent::kMoved:
      return "moved";
    case MouseEvent::kLeftDragged:
      return "leftDragged";
  }
  return "?";
}

std::string NamedKeyText(NamedKey key) {
  switch (key) {
    case NamedKey::kReturn:
      return "Return";
    case NamedKey::kTab:
      return "Tab";
    case NamedKey::kBackspace:
      return "Backspace";
    case NamedKey::kEscape:
      return "Escape";
    case NamedKey::kHome:
      return "Home";
    case NamedKey::kPageUp:
      return "PageUp";
    case NamedKey::kForwardDelete:
      return "ForwardDelete";
    case NamedKey::kEnd:
      return "End";
    case NamedKey::kPageDown:
      return "PageDown";
    case NamedKey::kLeftArrow:
      return "LeftArrow";
    case NamedKey::kRightArrow:
      return "RightArrow";
    case NamedKey::kDownArrow:
      return "DownArrow";
    case NamedKey::kUpArrow:
      return "UpArrow";
    case NamedKey::kPrint:
      return "Print";
  }
  return "?";
}

// A destination with process 42 gives " @42".
std::string DestinationText(KeyDestination destination) {
  return destination.process ? " @" + std::to_string(*destination.process) : " @desktop";
}

}  // namespace

std::string MouseText(MouseEvent event, Point at) {
  return std::string(MouseName(event)) + " " + PointText(at);
}

// Modifiers appear in this fixed order however the caller set them. Control and shift with layout
// code 54, sent to process 42, read "key ctrl+shift+code54 @42".
std::string KeyText(const Key& key, Modifiers modifiers, KeyDestination destination) {
  std::string text = "key ";
  if (modifiers.control) text += "ctrl+";
  if (modifiers.alt) text += "alt+";
  if (modifiers.super) text += "super+";
  if (modifiers.shift) text += "shift+";
  if (const NamedKey* named = std::get_if<NamedKey>(&key))
    text += NamedKeyText(*named);
  else
    text += "code" + std::to_string(std::get<LayoutKey>(key).code);
  return text + DestinationText(destination);
}

// Destroying a thread that is still joinable would end the program. Completions already on a
// thread therefore finish here, and whatever they use must outlive this object.
FakeDesktop::~FakeDesktop() {
  for (std::thread& thread : threads_) thread.join();
}

// Takes mutex_, which is not recursive, so the caller must not hold it. The same goes for
// violation().
void FakeDesktop::record(std::string event) {
  std::lock_guard<std::mutex> hold(mutex_);
  events_.push_back(std::move(event));
}

void FakeDesktop::violation(std::string what) {
  std::lock_guard<std::mutex> hold(mutex_);
  violations_.push_back(std::move(what));
}

std::vector<std::string> FakeDesktop::events() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return events_;
}

void FakeDesktop::clearEvents() {
  std::lock_guard<std::mutex> hold(mutex_);
  events_.clear();
}

std::vector<std::string> FakeDesktop::violations() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return violations_;
}

std::vector<CaptureConfiguration> FakeDesktop::captures() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return captures_;
}

std::vector<CaptureSource> FakeDesktop::captureSources() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return captureSources_;
}

int FakeDesktop::contentRequests() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return contentRequests_;
}

void FakeDesktop::advance(double seconds) {
  std::lock_guard<std::mutex> hold(mutex_);
  now_ += seconds;
}

bool FakeDesktop::leftButtonDown() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return leftDown_;
}

// Notes the fault and lets the call go on. It may lock mutex_, so callers run it before taking the
// lock themselves.
void FakeDesktop::checkMainThread(const char* operation) {
  if (std::this_thread::get_id() != mainThread)
    violation(std::string(operation) + " called off the main thread");
}

// Example: request A comes with kLate and is stored in `late`. Request B of the same kind comes
// with kThread, takes A out, and one thread runs A and then B. Had B been kLate too, A would run
// and B would stay behind.
void FakeDesktop::deliver(Delivery delivery, std::vector<Work>& late, Work work) {
  std::vector<Work> overdue;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // The swap comes before the push; the other way round, this request's own work would count as
    // overdue and run at once.
    overdue.swap(late);
    if (delivery == Delivery::kLate) late.push_back(std::move(work));
  }
  // A moved-from std::function has an unspecified state, so it is emptied explicitly for the `if
  // (work)` test below. For kNever this drops the completion.
  if (delivery == Delivery::kLate || delivery == Delivery::kNever) work = nullptr;
  // The overdue ones first, so that they arrive while this request waits for its own.
  Work completions = [overdue = std::move(overdue), work = std::move(work)] {
    for (const Work& stale : overdue) stale();
    if (work) work();
  };
  switch (delivery) {
    case Delivery::kInline:
      completions();
      break;
    case Delivery::kThread:
    case Delivery::kLate:
    // The thread is started even for kLate and kNever, because overdue completions still have to
    // arrive. Without any, it ends at once.
    case Delivery::kNever: {
      std::lock_guard<std::mutex> hold(mutex_);
      threads_.emplace_back(std::move(completions));
      break;
    }
    case Delivery::kHeld:
      // Overdue completions are held back too, since they run only after the release.
      waitUntilReleased();
      completions();
      break;
  }
}

// The wait gives up mutex_, so other calls can go on meanwhile. Once heldReleased_ is set nothing
// here clears it, and later calls pass straight through.
void FakeDesktop::waitUntilReleased() {
  std::unique_lock<std::mutex> hold(mutex_);
  ++heldCalls_;
  released_.wait_for(hold, std::chrono::minutes(1), [this] { return heldReleased_; });
  --heldCalls_;
}

void FakeDesktop::ReleaseHeldCalls() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    heldReleased_ = true;
  }
  released_.notify_all();
}

int FakeDesktop::HeldCalls() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return heldCalls_;
}

void FakeDesktop::requestPermissions() { record("requestPermissions"); }

void FakeDesktop::requestContent(ContentCompletion done) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    ++contentRequests_;
  }
  // The content is copied now, so a late delivery shows the desktop as it was when requested. An
  // error wins over contentNeither.
  ContentDelivery delivery;
  if (contentError)
    delivery.error = contentError;
  else if (!contentNeither)
    delivery.content = content;
  deliver(contentDelivery, lateContent_, [done = std::move(done), delivery] { done(delivery); });
}

void FakeDesktop::capture(const CaptureSource& source, const CaptureConfiguration& configuration,
                          CaptureCompletion done) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    captures_.push_back(configuration);
    captureSources_.push_back(source);
  }
  // The capture still goes ahead after the violation is noted.
  if (configuration.width < 2 || configuration.height < 2)
    violation("capture of an unsupported size");
  // Fixed at the time of the request, so a late picture keeps its old look. With a change count of
  // 2 and no pointer shown, the bytes run 2, 9, 16 and so on. Only the low eight bits reach a
  // pixel, so counts 256 apart look the same.
  const std::uint64_t pattern =
      changes[source.id] + (configuration.showsCursor && pointer.visible
                                ? 31 * pointer.x + 17 * pointer.y + pointer.shape
                                : 0);
  deliver(
      captureDelivery, lateCaptures_,
      [done = std::move(done), configuration, error = captureError, neither = captureNeither,
       pattern] {
        if (error) return done(CaptureDelivery{nullptr, error});
        if (neither) return done(CaptureDelivery{});
        // The picture lives only for the completion, like a reused shared-memory segment.
        const std::size_t stride = static_cast<std::size_t>(configuration.width) * 4;
        // Rows have no padding: a 2 by 2 picture has a stride of 8 and 16 bytes.
        std::vector<std::uint8_t> pixels(stride * static_cast<std::size_t>(configuration.height));
        for (std::size_t i = 0; i < pixels.size(); ++i)
          pixels[i] = static_cast<std::uint8_t>(i * 7 + pattern);
        const ImageView view{pixels.data(), configuration.width, configuration.height, stride};
        done(CaptureDelivery{&view, std::nullopt});
      });
}

std::optional<SourceLook> FakeDesktop::look(const CaptureSource& source, bool withPointer) {
  // Waits before reading the change count, so a stalled look reports the state after the release.
  if (lookDelivery == Delivery::kHeld) waitUntilReleased();
  if (!tracksChanges) return std::nullopt;
  SourceLook look;
  look.changes = changes[source.id];
  if (withPointer) look.pointer = pointer;
  return look;
}

std::optional<std::int32_t> FakeDesktop::frontmostApplication() {
  checkMainThread("FrontmostApplication");
  std::lock_guard<std::mutex> hold(mutex_);
  return frontmost;
}

// The event is logged even when the activation is refused; only `frontmost` then stays as it was.
void FakeDesktop::activateApplication(std::int32_t pid) {
  checkMainThread("ActivateApplication");
  record("activate " + std::to_string(pid));
  std::lock_guard<std::mutex> hold(mutex_);
  if (!refusesActivation.contains(pid)) frontmost = pid;
}

std::vector<ApplicationWindow> FakeDesktop::applicationWindows(std::int32_t pid) {
  auto it = windowsOfApplication.find(pid);
  return it == windowsOfApplication.end() ? std::vector<ApplicationWindow>{} : it->second;
}

void FakeDesktop::raiseAndFocusWindow(std::int32_t pid, std::uint64_t window) {
  record("raise " + std::to_string(pid) + " " + std::to_string(window));
  std::lock_guard<std::mutex> hold(mutex_);
  // When the focus is not taken, the earlier entry stays, and focusedWindow() goes on reporting
  // the previous window of that process.
  if (focusTakesEffect && !declining.contains(window)) focused_[pid] = window;
}

std::optional<std::uint64_t> FakeDesktop::focusedWindow(std::int32_t pid) {
  std::lock_guard<std::mutex> hold(mutex_);
  auto it = focused_.find(pid);
  if (it == focused_.end()) return std::nullopt;
  return it->second;
}

// Keeps the state of both buttons and checks each event against it. A second kLeftDown without a
// kLeftUp between is a fault, as is a drag with the left button up. Faulty events still update the
// state and still reach the log.
void FakeDesktop::postMouse(MouseEvent event, Point at) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    bool& left = leftDown_;
    bool& right = rightDown_;
    bool fault = false;
    switch (event) {
      case MouseEvent::kLeftDown:
        fault = left;
        left = true;
        break;
      case MouseEvent::kLeftUp:
        fault = !left;
        left = false;
        break;
      case MouseEvent::kRightDown:
        fault = right;
        right = true;
        break;
      case MouseEvent::kRightUp:
        fault = !right;
        right = false;
        break;
      case MouseEvent::kLeftDragged:
        fault = !left;
        break;
      case MouseEvent::kMoved:
        break;  // also legal while a drag holds the button
    }
    // Pushes directly, because violation() would lock the mutex_ already held here.
    if (fault) violations_.push_back("impossible mouse event: " + MouseText(event, at));
    if (!std::isfinite(at.x) || !std::isfinite(at.y))
      violations_.push_back("mouse event at a point that is not finite");
  }
  record(MouseText(event, at));
}

void FakeDesktop::postScroll(Point at, int lines) {
  record("scroll " + PointText(at) + " " + std::to_string(lines));
}

std::optional<LayoutKey> FakeDesktop::findLetterKey(char letter) {
  auto it = layout.find(letter);
  if (it == layout.end()) return std::nullopt;
  return LayoutKey{it->second};
}

void FakeDesktop::pressKey(Key key, Modifiers modifiers, KeyDestination destination) {
  record(KeyText(key, modifiers, destination));
}

// Logs the number of UTF-16 units, not the text: a single emoji outside the basic plane counts as
// 2.
void FakeDesktop::typeText(std::u16string_view units, KeyDestination destination) {
  if (units.empty()) violation("typed an empty text");
  record("text " + std::to_string(units.size()) + DestinationText(destination));
}

double FakeDesktop::uptime() {
  std::lock_guard<std::mutex> hold(mutex_);
  return now_;
}

// Moves the fake clock without sleeping. pause(0.05) logs "pause 50ms"; the log is rounded to
// whole milliseconds, while the clock gets the exact value.
void FakeDesktop::pause(double seconds) {
  record("pause " + number(std::round(seconds * 1000)) + "ms");
  advance(seconds);
}

// The loop lives on the worker's stack, so the constructor waits until its address is published.
// id_ is set under the same lock, which makes id() valid as soon as construction ends.
FakeMainThread::FakeMainThread() {
  worker_ = std::thread([this] {
    MainLoop loop;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      loop_ = &loop;
      id_ = std::this_thread::get_id();
    }
    ready_.notify_all();
    loop.run(3600, [] {});
  });
  std::unique_lock<std::mutex> hold(mutex_);
  ready_.wait(hold, [this] { return loop_ != nullptr; });
}

FakeMainThread::~FakeMainThread() {
  // Must come before the join, which returns only when run() has ended.
  loop_->terminate();
  worker_.join();
}

void FakeMainThread::runAndWait(const std::function<void()>& job) {
  // Checked only once watch() has supplied a lock. The job runs even after a violation.
  if (lock_ != nullptr && lock_->heldByCurrentThread()) {
    std::lock_guard<std::mutex> hold(mutex_);
    violations_.push_back("waited for the main thread while holding the pointer lock");
  }
  // mutex_ is already free here, so the job may itself call violations().
  loop_->runAndWait(job);
}

std::vector<std::string> FakeMainThread::violations() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return violations_;
}

}  // namespace orvelle::window_helper::testing
