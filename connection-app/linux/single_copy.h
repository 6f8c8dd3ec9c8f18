#pragma once
// One copy of the app per runtime folder, as a desktop hands a second launch to the running copy.
// The first copy takes an exclusive flock on ".connection-app.lock" in the runtime folder and
// keeps it for the life of its process: the kernel releases it on any exit, a crash included, so
// no stale lock outlives the app. The running copy also holds ".connection-app.wake", a FIFO,
// open for reading; a later copy that finds the lock taken writes one byte into it, which asks the
// running copy to show its main window, and exits.

#include <string>

namespace orvelle::connection_app {

class SingleCopy {
 public:
  enum class Claim {
    kOwned,          // this process is the one copy for the folder
    kHeldElsewhere,  // a running copy holds the folder; this one should hand over and exit
    kUnavailable,    // no lock can be made there (folder missing or read-only): run regardless
  };

  // Claims the runtime folder for this process. The descriptors are closed on exec, so the
  // worker that the app launches never holds the lock.
  explicit SingleCopy(const std::string& root);
  ~SingleCopy();
  SingleCopy(const SingleCopy&) = delete;
  SingleCopy& operator=(const SingleCopy&) = delete;

  Claim claim() const { return claim_; }
  // Readable when a later copy asked to be shown; -1 when there is no FIFO to watch.
  int wakeDescriptor() const { return wake_; }
  // Reads the pending requests, so that the descriptor is readable again only for a new one.
  void takeWakeRequests() const;
  // Asks the running copy to show its main window. False when none could be told.
  bool wakeRunningCopy() const;

 private:
  Claim claim_ = Claim::kUnavailable;
  int lock_ = -1;
  int wake_ = -1;
};

}  // namespace orvelle::connection_app
