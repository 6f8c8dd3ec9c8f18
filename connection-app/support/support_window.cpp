// The chat and files window: built once by the first showSupport, redrawn from the support state
// only when its fingerprint changes.

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

#include "connection_controller.h"
#include "support_state.h"
#include "support_view.h"
#include "widget_layout.h"

namespace orvelle::connection_app {

namespace {

constexpr int kWidth = 720, kHeight = 640;

}  // namespace

void ConnectionController::buildSupportWindow() {
  // The window has no parent, so the holder owns it and supportWindow is just a plain pointer to
  // it, which showSupport tests to see whether to build. CustomizeWindowHint drops the default
  // title bar controls, leaving those listed: there is no maximize button, in keeping with the
  // fixed size.
  supportWindowHolder_ = std::make_unique<QWidget>(
      nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint);
  supportWindow = supportWindowHolder_.get();
  supportWindow->setWindowTitle("Chat & files · Orvelle Remote Control");
  supportWindow->setFixedSize(kWidth, kHeight);
  const int h = kHeight;

  // Frames count from the bottom edge, and h lets Place turn them into Qt's downward coordinates:
  // y 606 with height 24 in a window of 640 ends up 10 from the top.
  Place(new QLabel("Chat with the gateway operator", supportWindow), {16, 606, 680, 24}, h);
  chatHistory = Place(new QPlainTextEdit(supportWindow), {16, 350, 688, 250}, h);
  chatHistory->setReadOnly(true);
  chatHistory->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  chatHistory->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  SetFont(chatHistory, 13);
  chatInput = Place(new QLineEdit(supportWindow), {16, 307, 590, 32}, h);
  // Enter and the Send button both lead to sendChat, which ignores its argument, so the same
  // length check and clearing apply to both.
  QObject::connect(chatInput, &QLineEdit::returnPressed, this, [this] { sendChat(chatInput); });
  auto* send = Place(new QPushButton("Send", supportWindow), {615, 307, 88, 32}, h);
  QObject::connect(send, &QPushButton::clicked, this, [this, send] { sendChat(send); });
  Place(WrappingLabel("File transfers · Check the exact path before allowing. Existing files are "
                      "never overwritten.",
                      supportWindow),
        {16, 260, 688, 40}, h);

  auto* rowsView = Place(new QScrollArea(supportWindow), {16, 16, 688, 240}, h);
  rowsView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  rowsView->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // setWidget hands this widget to the scroll area, which doesn't resize it by default. It fills
  // the viewport at first, and rebuildSupport sets its size from then on.
  transferRows = new QWidget;
  transferRows->resize(rowsView->maximumViewportSize());
  rowsView->setWidget(transferRows);

  chatInput->setFocus();  // the person can type at once when the window opens

  // The available area leaves out task bars and docks. Its centre is in desktop coordinates, so a
  // second screen's offset is kept when half the window's size is taken off.
  QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  supportWindow->move(screen.center() - supportWindow->rect().center());
}

void ConnectionController::rebuildSupport(const std::optional<nlohmann::json>& object) {
  const SupportState state = ReadSupportState(object);

  // The history is replaced, and scrolled to its end, only when its text changed, so that a
  // person reading back is not thrown to the end by a change elsewhere.
  QString history = QString::fromStdString(HistoryText(state));
  // Setting the text anew would also drop a selection, so a mere change in transfer progress must
  // not reach this block.
  if (history != shownHistory_) {
    shownHistory_ = history;
    chatHistory->setPlainText(history);
    chatHistory->moveCursor(QTextCursor::End);
    chatHistory->ensureCursorVisible();
  }

  // findChildren returns a list of its own, so deleting while looping is sound. It must hold
  // direct children only: a deleted widget takes its own children along, and a recursive list
  // would then contain dangling pointers.
  for (QWidget* child : transferRows->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    delete child;
  const TransferRows rows = LayOutTransferRows(state);
  // Place needs the same rows.height that the frames were laid out for; with another height the
  // bands would shift against the widget's top edge.
  transferRows->resize(rows.width, rows.height);
  for (const TransferBand& band : rows.bands) {
    QLabel* text = Place(WrappingLabel(QString::fromStdString(band.text), transferRows),
                         band.textFrame, rows.height);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);  // so the path can be copied
    // Qt keeps a child hidden when it is added to a parent that is already visible, as it is on a
    // refresh of an open window, so labels and buttons are shown explicitly.
    text->show();
    for (const TransferButton& spec : band.buttons) {
      auto* button = Place(new QPushButton(QString::fromStdString(spec.title), transferRows),
                           spec.frame, rows.height);
      // The tag and the object name are how decideTransfer learns which decision was clicked and
      // for which transfer, so both must be set before the button can be used.
      button->setProperty("tag", spec.decisionCode);
      button->setObjectName(QString::fromStdString(spec.id));
      // The pointer is captured by value, so each button reports itself. The connection ends when
      // the next rebuild deletes the button, so the lambda never runs with a stale pointer.
      QObject::connect(button, &QPushButton::clicked, this,
                       [this, button] { decideTransfer(button); });
      button->show();
    }
  }
}

}  // namespace orvelle::connection_app
