// Starting the worker: at most one alive, launched from the runtime folder and never waited for.

#include <QLabel>

#include "connection_controller.h"

namespace orvelle::connection_app {

void ConnectionController::startWorker() {
  if (worker && worker->isRunning()) return;
  // A fresh status means a worker is alive and writing, perhaps one left by an earlier run.
  if (fresh(read("connection-status.json"))) return;
  if (!refreshRuntimeIdentity()) return;
  WorkerProcess launched = WorkerProcess::Launch(path("Tessaro").toStdString(), root.toStdString());
  if (!launched.launched()) status->setText("Could not start connection helper.");
  worker = std::move(launched);
}

}  // namespace orvelle::connection_app
