// The real alert box, answered from outside the way a person would: Escape and the window's close
// button must choose "Cancel" wherever the alert has one, and the first button otherwise.

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include "controller_fixture.h"

namespace orvelle::connection_app {

namespace {

using namespace std::chrono_literals;

class AlertTest : public ControllerTest {
 protected:
  AlertTest() {
    MakeController();
    controller->answerAlert = nullptr;  // the real, modal box
  }

  // Runs the alert and, once its box is open, dismisses it. A box that stays open is ended after a
  // deadline so that the test fails instead of hanging.
  int RunAndDismiss(const Alert& alert, const std::function<void(QMessageBox*)>& dismiss) {
    bool dismissed = false;
    timedOut = false;
    auto deadline = std::chrono::steady_clock::now() + 10s;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      if (!dismissed) {
        dismissed = true;
        dismiss(box);
      } else if (std::chrono::steady_clock::now() > deadline) {
        timedOut = true;
        box->done(-1);
      }
    });
    poll.start();
    return controller->runAlert(alert);
  }

  bool timedOut = false;
};

TEST_F(AlertTest, EscapeAndClosingChooseCancelWhereThereIsOne) {
  struct Row {
    const char* label;
    QStringList buttons;
    int expected;
  };
  const Row rows[] = {
      {"Cancel first", {"Cancel", "Quit"}, 0},
      {"Cancel second, after the default", {"Install and restart", "Cancel"}, 1},
      {"no Cancel: the only button", {"OK"}, 0},
  };
  const std::pair<const char*, std::function<void(QMessageBox*)>> ways[] = {
      {"Escape", [](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); }},
      {"close button", [](QMessageBox* box) { box->close(); }},
  };
  for (const Row& row : rows) {
    for (const auto& [way, dismiss] : ways) {
      SCOPED_TRACE(std::string(row.label) + ", " + way);
      const int answer = RunAndDismiss({"Message", "Informative", row.buttons}, dismiss);
      EXPECT_FALSE(timedOut);
      EXPECT_EQ(answer, row.expected);
    }
  }
}

TEST_F(AlertTest, ReturnChoosesTheFirstButton) {
  const int answer = RunAndDismiss({"Message", "Informative", {"Install and restart", "Cancel"}},
                                   [](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Return); });
  EXPECT_FALSE(timedOut);
  EXPECT_EQ(answer, 0);
}

}  // namespace

}  // namespace orvelle::connection_app
