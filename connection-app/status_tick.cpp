// The repeating tick: everything the user sees about the connection follows from the worker's two
// status files at the time of the tick (status_view.h); nothing is remembered between ticks.

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QWidget>

#include "connection_controller.h"
#include "json_values.h"
#include "sharing_colours.h"
#include "shown_as_written.h"
#include "status_item.h"
#include "status_view.h"

namespace orvelle::connection_app {

namespace {

void SetBackground(QWidget* panel, const QColor& colour) {
  QPalette palette = panel->palette();
  palette.setColor(QPalette::Window, colour);
  panel->setPalette(palette);
}

QColor PanelColour(SharingColour colour) {
  switch (colour) {
    case SharingColour::kControlled:
      return ControlledColour();
    case SharingColour::kViewed:
      return ViewedColour();
    case SharingColour::kNormal:
      break;
  }
  return QApplication::palette().color(QPalette::Window);
}

}  // namespace

void ConnectionController::tick(QObject*) {
  if (worker) worker->isRunning();  // reaps a worker that has exited
  refreshServiceStatus();
  const StatusView view = DeriveStatusView(
      read("connection-status.json"), [this] { return read("viewing-status.json"); }, clock());
  showStatus(view);
  refreshSupport();
  if (!view.fresh && !terminating) startWorker();
}

void ConnectionController::showStatus(const StatusView& view) {
  const QString text = TextFromUtf8(view.statusText);
  status->setText(text);
  statusMenu->setText(ShownAsWritten(text));
  item->setToolTip(ToolTipAsWritten(text));
  if (!item->hasImage()) item->setTitle(TextFromUtf8(view.title));
  disconnectButton->setEnabled(view.disconnectEnabled);
  sharingHeading->setText(TextFromUtf8(view.heading));
  sharingDetail->setText(TextFromUtf8(view.detail));
  SetBackground(sharingPanel, PanelColour(view.colour));
}

}  // namespace orvelle::connection_app
