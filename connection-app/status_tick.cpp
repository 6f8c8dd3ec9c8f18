// The repeating tick: everything the user sees about the connection follows from the worker's two
// status files at the time of the tick; nothing is remembered between ticks.

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QWidget>

#include "connection_controller.h"
#include "internet_time.h"
#include "json_values.h"
#include "sharing_colours.h"
#include "shown_as_written.h"
#include "status_item.h"

namespace orvelle::connection_app {

namespace {

void SetBackground(QWidget* panel, const QColor& colour) {
  QPalette palette = panel->palette();
  palette.setColor(QPalette::Window, colour);
  panel->setPalette(palette);
}

// A count as the viewing file wrote it: its JSON text when it is a number, else the count read.
QString CountText(const std::optional<nlohmann::json>& viewing, const char* key) {
  auto it = viewing->find(key);
  if (it != viewing->end() && it->is_number()) return QString::fromStdString(it->dump());
  return QString::number(IntegerMember(viewing, key));
}

// The names being viewed; entries that are not strings are left out.
QString TargetsText(const std::optional<nlohmann::json>& viewing) {
  QStringList names;
  auto it = viewing->find("targets");
  if (it != viewing->end() && it->is_array())
    for (const auto& target : *it)
      if (target.is_string()) names << QString::fromStdString(target.get<std::string>());
  return names.join(", ");
}

}  // namespace

void ConnectionController::tick(QObject*) {
  if (worker) worker->isRunning();  // reaps a worker that has exited
  refreshServiceStatus();

  std::optional<nlohmann::json> connection = read("connection-status.json");
  const bool isFresh = fresh(connection);
  std::optional<QString> state = isFresh ? StringMember(connection, "state") : std::nullopt;
  const bool connected = state == QString("connected");

  QString text = isFresh ? StringMember(connection, "message").value_or("Disconnected")
                         : QString("Starting connection helper…");
  status->setText(text);
  statusMenu->setText(ShownAsWritten(text));
  item->setToolTip(text);
  if (!item->hasImage())
    item->setTitle(connected ? "Orvelle Remote Control ●" : "Orvelle Remote Control ○");
  disconnectButton->setEnabled(isFresh && state != QString("disconnected") &&
                               state != QString("error"));

  std::optional<nlohmann::json> viewing = nlohmann::json::object();
  if (connected) viewing = read("viewing-status.json").value_or(nlohmann::json::object());
  const long long viewers = IntegerMember(viewing, "viewers");
  const long long controllers = IntegerMember(viewing, "controllers");
  std::optional<QString> expiresText = StringMember(viewing, "expiresAt");
  auto expiresAt =
      expiresText ? ParseInternetDateTime(expiresText->toStdString(), FractionalSeconds::kRequired)
                  : std::nullopt;
  const bool sharing = connected && viewers > 0 && expiresAt && *expiresAt > InstantOf(clock());
  const bool controlled = sharing && controllers > 0;

  sharingHeading->setText(!connected   ? "Disconnected"
                          : !sharing   ? "Connected"
                          : controlled ? "Being controlled"
                                       : "Being viewed");
  if (!connected)
    sharingDetail->setText(text);
  else if (!sharing)
    sharingDetail->setText(text + "\nNo active viewers.");
  else
    sharingDetail->setText(QString("%1 viewer(s) · %2 controller(s)\n%3")
                               .arg(CountText(viewing, "viewers"),
                                    CountText(viewing, "controllers"), TargetsText(viewing)));
  SetBackground(sharingPanel, controlled ? ControlledColour()
                              : sharing  ? ViewedColour()
                                         : QApplication::palette().color(QPalette::Window));

  refreshSupport();
  if (!isFresh && !terminating) startWorker();
}

}  // namespace orvelle::connection_app
