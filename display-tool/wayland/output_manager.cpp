// The output manager's heads are mirrored as plain data. A switch names every head, as the
// protocol demands: the switched one with its new mode, the others enabled or disabled as they
// are. A head that the compositor also shows as an output counts as enabled whatever the
// manager says: sway 1.7 reports its headless outputs as disabled and refuses a configuration
// that believes it.

#include "output_manager.h"

#include <algorithm>

#include "wlr-output-management-unstable-v1-client-protocol.h"

namespace orvelle::display_tool::wayland {

// Its address is the listener's data, so it lives behind a unique_ptr and stays put when the
// vector of modes grows.
struct OutputManager::ModeProxy {
  zwlr_output_mode_v1* proxy = nullptr;
  HeadMode mode;
};

// Pairs the protocol object of a head with its plain description. The events fill name, enabled,
// modes and current here one by one; the mode list and current index inside head are derived from
// them in describeDone.
struct OutputManager::HeadProxy {
  OutputManager* owner = nullptr;
  zwlr_output_head_v1* proxy = nullptr;
  Head head;
  std::vector<std::unique_ptr<ModeProxy>> modes;
  // Kept as the object the event named and turned into an index only once the description is
  // complete.
  zwlr_output_mode_v1* current = nullptr;
};

namespace {

// Limits both waits: for the first description in open and for the verdict in switchMode.
constexpr double kAnswerSeconds = 5;

template <typename Proxy>
void Release(Proxy* proxy, void (*release)(Proxy*)) {
  // The release requests exist from version 3; older objects are only forgotten.
  if (wl_proxy_get_version(reinterpret_cast<wl_proxy*>(proxy)) >= 3) {
    release(proxy);
  } else {
    wl_proxy_destroy(reinterpret_cast<wl_proxy*>(proxy));
  }
}

void ModeSize(void* data, zwlr_output_mode_v1*, std::int32_t width, std::int32_t height) {
  auto* mode = static_cast<OutputManager::ModeProxy*>(data);
  mode->mode.width = width;
  mode->mode.height = height;
}
void ModeRefresh(void* data, zwlr_output_mode_v1*, std::int32_t refresh) {
  static_cast<OutputManager::ModeProxy*>(data)->mode.refreshMilliHertz = refresh;
}
void ModePreferred(void* data, zwlr_output_mode_v1*) {
  static_cast<OutputManager::ModeProxy*>(data)->mode.preferred = true;
}
void ModeFinished(void*, zwlr_output_mode_v1*) {}
const zwlr_output_mode_v1_listener kModeListener = {ModeSize, ModeRefresh, ModePreferred,
                                                    ModeFinished};

// Valid only for head listeners, whose data addHead sets to the HeadProxy.
OutputManager::HeadProxy& HeadOf(void* data) {
  return *static_cast<OutputManager::HeadProxy*>(data);
}

void HeadName(void* data, zwlr_output_head_v1*, const char* name) { HeadOf(data).head.name = name; }
void HeadDescription(void*, zwlr_output_head_v1*, const char*) {}
void HeadPhysicalSize(void*, zwlr_output_head_v1*, std::int32_t, std::int32_t) {}
void HeadMode(void* data, zwlr_output_head_v1*, zwlr_output_mode_v1* mode) {
  HeadOf(data).owner->addMode(HeadOf(data), mode);
}
void HeadEnabled(void* data, zwlr_output_head_v1*, std::int32_t enabled) {
  HeadOf(data).head.enabled = enabled != 0;
}
void HeadCurrentMode(void* data, zwlr_output_head_v1*, zwlr_output_mode_v1* mode) {
  HeadOf(data).current = mode;
}
void HeadPosition(void*, zwlr_output_head_v1*, std::int32_t, std::int32_t) {}
void HeadTransform(void*, zwlr_output_head_v1*, std::int32_t) {}
void HeadScale(void*, zwlr_output_head_v1*, wl_fixed_t) {}
void HeadFinished(void*, zwlr_output_head_v1*) {}
// Shared by the make, model and serial number events, none of which is needed here.
void HeadText(void*, zwlr_output_head_v1*, const char*) {}
const zwlr_output_head_v1_listener kHeadListener = {
    HeadName,        HeadDescription, HeadPhysicalSize, HeadMode,  HeadEnabled,
    HeadCurrentMode, HeadPosition,    HeadTransform,    HeadScale, HeadFinished,
    HeadText,        HeadText,        HeadText};

void ManagerHead(void* data, zwlr_output_manager_v1*, zwlr_output_head_v1* head) {
  static_cast<OutputManager*>(data)->addHead(head);
}
// Ends a batch of events: only now do the heads and modes form a consistent picture, and the
// serial names that state.
void ManagerDone(void* data, zwlr_output_manager_v1*, std::uint32_t serial) {
  static_cast<OutputManager*>(data)->describeDone(serial);
}
void ManagerFinished(void*, zwlr_output_manager_v1*) {}
const zwlr_output_manager_v1_listener kManagerListener = {ManagerHead, ManagerDone,
                                                          ManagerFinished};

// Starts as kNone, which also remains when no verdict comes in time.
enum class Answer { kNone, kSucceeded, kRefused };

void ConfigurationSucceeded(void* data, zwlr_output_configuration_v1*) {
  *static_cast<Answer*>(data) = Answer::kSucceeded;
}
void ConfigurationRefused(void* data, zwlr_output_configuration_v1*) {
  *static_cast<Answer*>(data) = Answer::kRefused;
}
// The order is that of the protocol's events: succeeded, failed, cancelled. A cancelled
// configuration was not applied, so it counts as refused.
const zwlr_output_configuration_v1_listener kConfigurationListener = {
    ConfigurationSucceeded, ConfigurationRefused, ConfigurationRefused};

}  // namespace

// Returns only after the first complete description, so that head and switchMode have data to work
// on. The manager keeps a reference to the connection, which must therefore outlive it.
std::unique_ptr<OutputManager> OutputManager::open(orvelle::wayland::Connection& connection) {
  std::unique_ptr<OutputManager> manager(new OutputManager(connection));
  manager->manager_ =
      static_cast<zwlr_output_manager_v1*>(connection.bind(zwlr_output_manager_v1_interface, 3));
  if (manager->manager_ == nullptr) return nullptr;
  zwlr_output_manager_v1_add_listener(manager->manager_, &kManagerListener, manager.get());
  const bool described =
      connection.dispatchUntil([&] { return manager->serial_.has_value(); }, kAnswerSeconds);
  if (!described) return nullptr;
  return manager;
}

OutputManager::OutputManager(orvelle::wayland::Connection& connection) : connection_(connection) {}

OutputManager::~OutputManager() { releaseAll(); }

// Modes go before their head and heads before the manager. The entries are freed only after their
// proxies are gone, since the listeners point at them. With heads_ empty and manager_ null, a
// further call makes at most a round trip.
void OutputManager::releaseAll() {
  for (auto& head : heads_) {
    for (auto& mode : head->modes) Release(mode->proxy, zwlr_output_mode_v1_release);
    Release(head->proxy, zwlr_output_head_v1_release);
  }
  heads_.clear();
  if (manager_ != nullptr) {
    zwlr_output_manager_v1_stop(manager_);
    wl_proxy_destroy(reinterpret_cast<wl_proxy*>(manager_));
    manager_ = nullptr;
  }
  // Sends the requests queued above and waits until the compositor has handled them; a lost
  // connection is left alone.
  if (connection_.connected()) connection_.roundtrip();
}

void OutputManager::addHead(zwlr_output_head_v1* proxy) {
  auto head = std::make_unique<HeadProxy>();
  head->owner = this;
  head->proxy = proxy;
  // The head's properties arrive in later events, so the listener is attached at once, with the
  // heap address that stays valid when heads_ grows.
  zwlr_output_head_v1_add_listener(proxy, &kHeadListener, head.get());
  heads_.push_back(std::move(head));
}

// Called from within a head's event. The mode is still blank here; its size, refresh rate and
// preference follow in events of its own.
void OutputManager::addMode(HeadProxy& head, zwlr_output_mode_v1* proxy) {
  auto mode = std::make_unique<ModeProxy>();
  mode->proxy = proxy;
  zwlr_output_mode_v1_add_listener(proxy, &kModeListener, mode.get());
  head.modes.push_back(std::move(mode));
}

// Runs after each batch, the first and any later update, and rebuilds the plain mode lists from
// scratch so that old entries do not pile up. If current is the third proxy, currentMode becomes
// 2; if it matches none, currentMode stays empty.
void OutputManager::describeDone(std::uint32_t serial) {
  serial_ = serial;
  for (auto& head : heads_) {
    head->head.modes.clear();
    head->head.currentMode.reset();
    for (std::size_t index = 0; index < head->modes.size(); ++index) {
      // Pushed in the order of the proxies, so one index fits both lists. switchMode relies on
      // this.
      head->head.modes.push_back(head->modes[index]->mode);
      if (head->modes[index]->proxy == head->current) head->head.currentMode = index;
    }
  }
}

// The pointer is borrowed from this manager, and the mode list behind it is rebuilt by the next
// describeDone. If two heads share a name, the first is returned; an unknown name gives null.
const Head* OutputManager::head(const std::string& name) const {
  for (const auto& head : heads_) {
    if (head->head.name == name) return &head->head;
  }
  return nullptr;
}

// Gives true only when the compositor reports success. An unknown name returns false before
// anything is sent; a refusal, a lost connection or five seconds without a verdict also give
// false.
bool OutputManager::switchMode(const std::string& name, int width, int height) {
  const auto target = std::find_if(heads_.begin(), heads_.end(),
                                   [&](const auto& head) { return head->head.name == name; });
  if (target == heads_.end() || !serial_) return false;
  // The serial ties the request to the state last described; if the outputs have changed since,
  // the compositor can cancel it instead of applying it to a layout that no longer exists.
  zwlr_output_configuration_v1* configuration =
      zwlr_output_manager_v1_create_configuration(manager_, *serial_);
  // The listener writes to this local variable, so the configuration has to be destroyed before
  // the function returns.
  Answer answer = Answer::kNone;
  zwlr_output_configuration_v1_add_listener(configuration, &kConfigurationListener, &answer);
  // The configuration's end ends its head objects at the compositor; here they are forgotten.
  std::vector<zwlr_output_configuration_head_v1*> configuredHeads;
  for (const auto& head : heads_) {
    const bool shown =
        std::any_of(connection_.outputs().begin(), connection_.outputs().end(),
                    [&](const auto& output) { return output->name == head->head.name; });
    if (!head->head.enabled && !shown) {
      zwlr_output_configuration_v1_disable_head(configuration, head->proxy);
      continue;
    }
    zwlr_output_configuration_head_v1* configured =
        zwlr_output_configuration_v1_enable_head(configuration, head->proxy);
    configuredHeads.push_back(configured);
    // The other heads are enabled without further requests, which leaves their mode, position and
    // scale as they are.
    if (head.get() != target->get()) continue;
    if (const auto mode = ModeForSize(head->head, width, height)) {
      // The index was chosen in the plain list and is used in the list of proxies, which has the
      // same order.
      zwlr_output_configuration_head_v1_set_mode(configured, head->modes[*mode]->proxy);
    } else {
      // A refresh rate of 0 names no particular rate and leaves it to the compositor.
      zwlr_output_configuration_head_v1_set_custom_mode(configured, width, height, 0);
    }
  }
  zwlr_output_configuration_v1_apply(configuration);
  // The result of the wait is not needed: without a verdict, answer is still kNone and the
  // comparison at the end gives false.
  connection_.dispatchUntil([&] { return answer != Answer::kNone; }, kAnswerSeconds);
  zwlr_output_configuration_v1_destroy(configuration);
  for (auto* configured : configuredHeads) {
    wl_proxy_destroy(reinterpret_cast<wl_proxy*>(configured));
  }
  return answer == Answer::kSucceeded;
}

}  // namespace orvelle::display_tool::wayland
