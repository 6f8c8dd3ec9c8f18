// Every modal alert of the app goes through runAlert, so that the tick never fires inside one
// (Qt timers would otherwise keep firing in the alert's nested event loop).

#include <vector>

#include <QMessageBox>
#include <QPushButton>

#include "connection_controller.h"

namespace orvelle::connection_app {

int ConnectionController::runAlert(const Alert& alert) {
  const bool ticking = tickTimer.isActive();
  tickTimer.stop();
  int answer = 0;
  if (answerAlert) {
    answer = answerAlert(alert);
  } else {
    // A child of the main window, and above the windows that stay on top, so that the sharing
    // panel never covers its buttons.
    QMessageBox box(QMessageBox::Warning, "Orvelle Remote Control", alert.messageText,
                    QMessageBox::NoButton, window, Qt::Dialog | Qt::WindowStaysOnTopHint);
    box.setInformativeText(alert.informativeText);
    std::vector<QPushButton*> buttons;
    // One role for all keeps the buttons in the order given.
    for (const QString& title : alert.buttons)
      buttons.push_back(box.addButton(title, QMessageBox::ActionRole));
    if (!buttons.empty()) {
      box.setDefaultButton(buttons.front());
      // Escape and the window's close button must never choose an action the alert offers a
      // way out of: they answer "Cancel" where there is one.
      const qsizetype cancel = alert.buttons.indexOf("Cancel");
      box.setEscapeButton(buttons[cancel >= 0 ? cancel : 0]);
    }
    box.exec();
    for (std::size_t i = 0; i < buttons.size(); ++i)
      if (box.clickedButton() == buttons[i]) answer = static_cast<int>(i);
  }
  if (ticking) tickTimer.start();
  return answer;
}

}  // namespace orvelle::connection_app
