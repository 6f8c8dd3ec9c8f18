// The support channel through the controller, under the offscreen platform: the refresh with its
// count and alerts, the rebuilds that only a changed fingerprint causes, the window's rows and
// buttons, the chat field and the chat preferences.

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include <json_io.h>

#include "controller_fixture.h"

namespace orvelle::connection_app {
namespace {

namespace fs = std::filesystem;

// Each inner pair starts with a string, so the JSON library reads the outer braces as an object
// and not as an array of arrays.
nlohmann::json Message(const std::string& id, const std::string& from, const std::string& text) {
  return {{"id", id}, {"from", from}, {"text", text}};
}

// The number fixes both id and text, so Operator(1) in two states is the same message, "m1", and
// only a number not used before makes a new one.
nlohmann::json Operator(int n) {
  return Message("m" + std::to_string(n), "Gateway", "Message " + std::to_string(n));
}

// Position and size are written as JSON integers, which a row later shows as "0/1024 bytes".
nlohmann::json Transfer(const std::string& id, const std::string& direction,
                        const std::string& state, const std::string& path = "/tmp/file.txt") {
  return {{"id", id},      {"direction", direction}, {"state", state},
          {"position", 0}, {"size", 1024},           {"path", path}};
}

// Empty vectors become empty lists, not null. Passing another notification number changes the
// fingerprint even when messages and transfers stay the same.
nlohmann::json State(std::vector<nlohmann::json> messages,
                     std::vector<nlohmann::json> transfers = {}, int notification = 0) {
  return {{"notification", notification}, {"messages", messages}, {"transfers", transfers}};
}

// Counts the paint events of one window's widgets. Qt paints every widget of a window that is
// due in one pass, so once a marker widget marked afterwards has been painted, whatever else was
// going to be painted has been too: settle() waits for that, and the count leaves the marker out.
class PaintCounter : public QObject {
 public:
  PaintCounter(QWidget* window, QWidget* marker) : window_(window), marker_(marker) {
    // A filter on the application sees the events of all widgets, including those a rebuild
    // creates later, which a filter on single widgets would miss.
    qApp->installEventFilter(this);
  }
  ~PaintCounter() override { qApp->removeEventFilter(this); }
  // The flag is cleared before the update is requested, so an earlier paint of the marker cannot
  // end the wait. Tests read paints only after this returns true; before that, paints that are due
  // may still be waiting in the event loop.
  bool settle() {
    markerPainted_ = false;
    marker_->update();
    return WaitFor([&] { return markerPainted_; });
  }
  int paints = 0;  // of every widget in the window but the marker

 protected:
  // Returns false on every path, so the event still reaches its widget and counting does not alter
  // what is painted. Widgets of other windows, such as the main one, are left out by the
  // comparison with window_.
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (event->type() != QEvent::Paint || !widget || widget->window() != window_) return false;
    if (widget == marker_)
      markerPainted_ = true;
    else if (widget != window_)  // the window paints beneath the marker too
      ++paints;
    return false;
  }

 private:
  QWidget* window_;
  QWidget* marker_;
  bool markerPainted_ = false;
};

// Each test starts with a controller whose windows are made. Tests write the state file, let the
// controller read it, and then look at its widgets or at the command files it wrote.
class SupportTest : public ControllerTest {
 protected:
  SupportTest() { MakeControllerWithWindows(); }

  // Writes the file and no more. The controller shows the new state only after a refresh, a tick
  // or the opening of the window.
  void WriteState(const nlohmann::json& state) { Write("support/state.json", state.dump()); }
  // Qt takes a single "&" in a button's text as the mark of a shortcut key, so the button holds
  // "Chat && files" where the person sees one "&".
  QString ButtonTitle() const { return controller->supportButton->text(); }
  // A missing folder gives an empty list, so tests may delete it to start counting afresh. The
  // order is unspecified: with more than one command, compare a set or the count.
  std::vector<nlohmann::json> Commands() const {
    std::vector<nlohmann::json> commands;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(runtime / "support/commands", ignored))
      commands.push_back(*ReadJsonObjectFile(entry.path(), 1 << 20));
    return commands;
  }
  // Returns null when no row has such a button. A rebuild replaces the buttons, so a pointer from
  // here is good only until the state changes, and has to be looked up again after that.
  QPushButton* RowButton(const QString& title) const {
    for (QPushButton* button : controller->transferRows->findChildren<QPushButton*>())
      if (button->text() == title) return button;
    return nullptr;
  }
  // Activation arrives through the event loop, hence the wait. Opening also reads the state, so a
  // test that writes the file first finds its rows without a refresh of its own.
  void OpenWindow() {
    controller->showSupport();
    ASSERT_TRUE(WaitFor([&] { return controller->supportWindow->isActiveWindow(); }));
  }
};

TEST_F(SupportTest, RefreshCountsOperatorMessagesAndAlertsOncePerRefresh) {
  // An empty title means that the title is not checked. It is left empty in the rows where the
  // window pops up, because the window may become active at its own time and so end the count.
  struct Row {
    const char* name;
    std::optional<nlohmann::json> first, second;  // the state at each refresh; none: unusable
    bool popup, sound;
    QString title;  // after the second refresh
    int sounds;
    bool popsUp;
  } rows[] = {
      {"the first refresh only counts", State({Operator(1), Operator(2), Operator(3)}),
       State({Operator(1), Operator(2), Operator(3)}), true, true, "Chat && files (3)", 0, false},
      {"one new message", State({Operator(1)}), State({Operator(1), Operator(2)}), true, true, "",
       1, true},
      {"two new in one tick", State({Operator(1)}), State({Operator(1), Operator(2), Operator(3)}),
       true, true, "", 1, true},
      {"sound only", State({}), State({Operator(1)}), false, true, "Chat && files (1)", 1, false},
      {"popup only", State({}), State({Operator(1)}), true, false, "", 0, true},
      {"not from Gateway", State({}),
       State({Message("p1", "Desk", "hi"), Message("p2", "gateway", "hi"),
              Message("p3", "Gateway ", "hi")}),
       true, true, "Chat && files", 0, false},
      {"settings off", State({}), State({Operator(1), Operator(2)}), false, false,
       "Chat && files (2)", 0, false},
      {"an unusable file changes nothing", State({Operator(1), Operator(2)}), std::nullopt, true,
       true, "Chat && files (2)", 0, false},
      // No state was read, so the first usable one still counts as the first.
      {"an unusable file first", std::nullopt, State({Operator(1)}), true, true,
       "Chat && files (1)", 0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // What was known and whether a first state was read belong to the controller, so each row
    // needs a new one.
    MakeControllerWithWindows();
    // Both boxes are set in every row, so none depends on a choice left over from the row before.
    controller->chatPopup->setChecked(row.popup);
    controller->chatSound->setChecked(row.sound);
    // No state means a file cut off in the middle of its list, which does not parse. The refresh
    // then keeps the previous count and makes no alert.
    for (const auto& state : {row.first, row.second}) {
      if (state)
        WriteState(*state);
      else
        Write("support/state.json", R"({"messages":[)");
      controller->refreshSupport();
    }
    if (!row.title.isEmpty()) {
      EXPECT_EQ(ButtonTitle(), row.title);
    }
    EXPECT_EQ(services->soundsPlayed, row.sounds);
    // The window pointer can still be null when nothing has opened the window, so it is checked
    // before its visibility.
    EXPECT_EQ(controller->supportWindow && controller->supportWindow->isVisible(), row.popsUp);
  }
}

TEST_F(SupportTest, ThePopupComesToTheFrontAndTheCountGoesOnceTheWindowIsKey) {
  // The first refresh sets the starting point: message 1 is counted without an alert, and only
  // message 2 below brings up the window.
  WriteState(State({Operator(1)}));
  controller->refreshSupport();
  WriteState(State({Operator(1), Operator(2)}, {}, 5));
  controller->refreshSupport();
  ASSERT_TRUE(controller->supportWindow);
  EXPECT_TRUE(controller->supportWindow->isVisible());
  EXPECT_EQ(controller->supportNotification, 5);
  EXPECT_EQ(controller->chatHistory->toPlainText(), "Gateway: Message 1\n\nGateway: Message 2");
  ASSERT_TRUE(WaitFor([&] { return controller->supportWindow->isActiveWindow(); }));
  // This refresh runs with the window active, so it marks both messages as read and the number
  // leaves the title.
  controller->refreshSupport();
  EXPECT_EQ(ButtonTitle(), "Chat && files");
  // One sound in three refreshes: the first is silent, the second brings message 2, and the third
  // finds nothing new.
  EXPECT_EQ(services->soundsPlayed, 1);

  // Read stays read after the window closes; a newer message counts again.
  controller->supportWindow->close();
  // Activating the main window makes sure that the focus has left the support window; while that
  // is active, message 3 would be read at once.
  controller->window->activateWindow();
  ASSERT_TRUE(WaitFor([&] { return !controller->supportWindow->isActiveWindow(); }));
  // Without this, message 3 would open the window again and could be read before the title is
  // checked.
  controller->chatPopup->setChecked(false);
  WriteState(State({Operator(1), Operator(2), Operator(3)}));
  controller->refreshSupport();
  EXPECT_EQ(ButtonTitle(), "Chat && files (1)");
  EXPECT_FALSE(controller->supportWindow->isVisible());
  // The closed window still follows the state, and reopening shows the same one.
  EXPECT_EQ(controller->chatHistory->toPlainText().count("Gateway:"), 3);
  // Kept to show that closing only hides the window: the same object comes back.
  QWidget* same = controller->supportWindow;
  OpenWindow();
  EXPECT_EQ(controller->supportWindow, same);
}

TEST_F(SupportTest, OnlyAChangedFingerprintRebuildsOrRepaints) {
  const std::string text =
      R"({"notification":1,"messages":[{"id":"m1","from":"Gateway","text":"hi"}],)"
      R"("transfers":[{"id":"t1","direction":"upload","state":"pending","position":0,"size":9,"path":"/a"}]})";
  Write("support/state.json", text);
  OpenWindow();
  // A QPointer turns null when its object is destroyed, so it shows whether a rebuild has replaced
  // the button.
  QPointer<QPushButton> allow = RowButton("Allow transfer");
  ASSERT_TRUE(allow);
  // A blinking cursor in the chat field would paint on its own.
  const int flashTime = QApplication::cursorFlashTime();
  QApplication::setCursorFlashTime(0);
  // The counter keeps this plain pointer through all rows, so the marker must be a label that a
  // rebuild leaves in place.
  QLabel* marker = controller->supportWindow->findChild<QLabel*>();
  PaintCounter counter(controller->supportWindow, marker);
  ASSERT_TRUE(counter.settle());  // the window's first paint is not what this counts

  // Each row is compared with the state the row before it left. The last changes nothing that a
  // transfer row shows, and still has to rebuild, because the fingerprint and not the visible text
  // decides.
  struct Row {
    const char* name;
    std::string text;
    bool rebuilds;
  } rows[] = {
      {"byte-identical rewrite", text, false},
      {"keys in another order",
       R"({"transfers":[{"path":"/a","size":9,"position":0,"state":"pending","direction":"upload","id":"t1"}],)"
       R"("messages":[{"text":"hi","from":"Gateway","id":"m1"}],"notification":1})",
       false},
      {"only notification changed",
       R"({"notification":2,"messages":[{"id":"m1","from":"Gateway","text":"hi"}],)"
       R"("transfers":[{"id":"t1","direction":"upload","state":"pending","position":0,"size":9,"path":"/a"}]})",
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Write("support/state.json", row.text);
    counter.paints = 0;
    // Several ticks in a row: a state already shown must stay untouched however often it is read
    // again.
    for (int i = 0; i < 3; ++i) controller->tick();
    // Painting happens later in the event loop, so the count means nothing until this has
    // returned.
    ASSERT_TRUE(counter.settle());
    EXPECT_EQ(allow.isNull(), row.rebuilds);
    EXPECT_EQ(counter.paints > 0, row.rebuilds);
    // After a rebuild the old pointer is null; the next row would need the button that exists now.
    allow = RowButton("Allow transfer");
  }
  QApplication::setCursorFlashTime(flashTime);
}

TEST_F(SupportTest, TransferBandsAndTheirButtons) {
  // The window opens before any state is written, so the rows below come from refreshes of an open
  // window, each replacing the rows of the one before.
  OpenWindow();
  struct Row {
    const char* name;
    std::vector<nlohmann::json> transfers;
    QSize size;
    std::vector<QString> titles;  // top band first
  } rows[] = {
      {"none", {}, {670, 240}, {}},
      {"one pending upload",
       {Transfer("a", "upload", "pending")},
       {670, 240},
       {"Allow transfer", "Decline"}},
      {"browse pending above a running download",
       {Transfer("a", "browse", "pending"), Transfer("b", "download", "allowed")},
       {670, 280},
       {"Allow browsing", "Decline", "Cancel transfer"}},
      {"allowed browse and a finished upload",
       {Transfer("a", "browse", "allowed"), Transfer("b", "upload", "done")},
       {670, 280},
       {"Stop browsing"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WriteState(State({}, row.transfers));
    controller->refreshSupport();
    EXPECT_EQ(controller->transferRows->size(), row.size);
    auto labels = controller->transferRows->findChildren<QLabel*>();
    // An exact number also shows that the labels of the previous row are gone and not merely
    // covered.
    ASSERT_EQ(labels.size(), static_cast<qsizetype>(row.transfers.size()));
    // Child order need not be the order on screen, so the labels are sorted by their position from
    // the top.
    std::sort(labels.begin(), labels.end(), [](QLabel* a, QLabel* b) { return a->y() < b->y(); });
    for (int i = 0; i < labels.size(); ++i) {
      // Qt counts y downwards while the layout counts upwards. With two transfers the height is
      // 280 and the first text frame ends at 140 + 130 = 270, so its label starts at 280 - 270 =
      // 10; the second starts at 280 - 130 = 150.
      EXPECT_EQ(labels[i]->geometry(), QRect(10, 10 + 140 * i, 650, 90));
      EXPECT_TRUE(labels[i]->text().contains(QString::fromStdString(row.transfers[i]["state"])));
    }
    auto buttons = controller->transferRows->findChildren<QPushButton*>();
    std::sort(buttons.begin(), buttons.end(), [](QPushButton* a, QPushButton* b) {
      // Comparing y before x puts the top band first and, within a band, the left button before
      // the right.
      return std::pair(a->y(), a->x()) < std::pair(b->y(), b->x());
    });
    std::vector<QString> titles;
    for (QPushButton* button : buttons) titles.push_back(button->text());
    EXPECT_EQ(titles, row.titles);
    if (!buttons.empty()) {
      // The first button reaches 34 points above the bottom of its 140-point band, so from the top
      // it starts at 140 - 34 = 106.
      EXPECT_EQ(buttons[0]->geometry(), QRect(10, 106, 150, 30));
    }
  }
}

// A click writes its command and disables that button only. It does not change the state itself:
// new buttons come when the file has changed and a refresh reads it.
TEST_F(SupportTest, AClickedButtonAloneIsDisabledUntilARebuild) {
  WriteState(State({}, {Transfer("t-1", "upload", "pending")}));
  OpenWindow();
  QPushButton* allow = RowButton("Allow transfer");
  QPushButton* decline = RowButton("Decline");
  ASSERT_TRUE(allow && decline);
  QTest::mouseClick(allow, Qt::LeftButton);
  EXPECT_FALSE(allow->isEnabled());
  EXPECT_TRUE(decline->isEnabled());
  // Both pointers stay usable after this only because nothing is rebuilt.
  controller->refreshSupport();  // the state is unchanged: no rebuild
  EXPECT_FALSE(allow->isEnabled());
  QTest::mouseClick(decline, Qt::LeftButton);
  // Command files have random names, so the two decisions can be listed in either order.
  std::set<std::string> commands;
  for (const auto& command : Commands()) commands.insert(command.dump());
  EXPECT_EQ(commands, (std::set<std::string>{R"({"action":"decision","allow":1,"id":"t-1"})",
                                             R"({"action":"decision","allow":0,"id":"t-1"})"}));

  // The worker moved it on: the rebuild offers "Cancel transfer", enabled.
  WriteState(State({}, {Transfer("t-1", "upload", "allowed")}));
  controller->refreshSupport();
  // The earlier two pointers belong to rows that have been replaced and must not be used from here
  // on.
  QPushButton* cancel = RowButton("Cancel transfer");
  ASSERT_TRUE(cancel);
  EXPECT_TRUE(cancel->isEnabled());
  // Clears the two decisions, so that the one file found next is sure to come from this click.
  fs::remove_all(runtime / "support/commands");
  QTest::mouseClick(cancel, Qt::LeftButton);
  ASSERT_EQ(Commands().size(), 1u);
  EXPECT_EQ(Commands()[0].dump(), R"({"action":"cancel","allow":0,"id":"t-1"})");

  // A pending one again brings back both buttons enabled.
  WriteState(State({}, {Transfer("t-1", "upload", "pending")}, 1));
  controller->refreshSupport();
  EXPECT_TRUE(RowButton("Allow transfer")->isEnabled());
}

TEST_F(SupportTest, ARowShowsThePathCharacterForCharacter) {
  // The path holds a right-to-left override and a line break. Shown raw, the first would reverse
  // the end of the name and the second would make one path look like two lines.
  WriteState(State({}, {Transfer("t", "download", "pending",
                                 "/home/desk/invoice\xE2\x80\xAE"
                                 "fdp.exe\n/etc/passwd")}));
  OpenWindow();
  auto labels = controller->transferRows->findChildren<QLabel*>();
  ASSERT_EQ(labels.size(), 1);
  // The only real line breaks are those between the three parts; the last part is empty here.
  EXPECT_EQ(labels[0]->text(),
            "Send to gateway · pending · 0/1024 bytes\n"
            "/home/desk/invoice\\u202Efdp.exe\\u000A/etc/passwd\n");
  EXPECT_TRUE(labels[0]->textInteractionFlags() & Qt::TextSelectableByMouse);
}

// The history and the transfer rows follow the state separately: a rebuild of the rows must not
// move a history that the person is reading.
TEST_F(SupportTest, TheHistoryScrollsToItsEndOnlyWhenItChanged) {
  std::vector<nlohmann::json> messages;
  // Enough messages to overflow the field, since without a scroll range the test would show
  // nothing.
  for (int i = 1; i <= 40; ++i) messages.push_back(Operator(i));
  WriteState(State(messages));
  OpenWindow();
  QScrollBar* bar = controller->chatHistory->verticalScrollBar();
  // The range is known only once the text has been laid out, so the test waits for a non-zero
  // maximum before it trusts the position.
  ASSERT_TRUE(WaitFor([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }));
  bar->setValue(0);  // the person reads back

  // The messages are the same while the transfer and the notification are new, so the fingerprint
  // changes but the history text does not.
  WriteState(State(messages, {Transfer("t", "upload", "pending")}, 7));
  controller->refreshSupport();
  // Lets a scroll that was queued take effect before the position is checked.
  QCoreApplication::processEvents();
  EXPECT_EQ(bar->value(), 0);

  messages.push_back(Operator(41));
  WriteState(State(messages, {Transfer("t", "upload", "pending")}, 8));
  controller->refreshSupport();
  EXPECT_TRUE(WaitFor([&] { return bar->value() == bar->maximum(); }));
}

// Equal minimum and maximum sizes mean that the window cannot be resized, so fixed positions
// suffice. Across, the history leaves the same margin on both sides: 16 + 688 + 16 = 720.
TEST_F(SupportTest, TheWindowsLayout) {
  OpenWindow();
  QWidget* window = controller->supportWindow;
  EXPECT_EQ(window->windowTitle(), "Chat & files · Orvelle Remote Control");
  EXPECT_EQ(window->minimumSize(), QSize(720, 640));
  EXPECT_EQ(window->maximumSize(), QSize(720, 640));
  EXPECT_TRUE(controller->chatHistory->isReadOnly());
  EXPECT_EQ(controller->chatHistory->geometry(), QRect(16, 40, 688, 250));
  EXPECT_EQ(controller->chatInput->geometry(), QRect(16, 301, 590, 32));
  std::vector<QString> labels;
  // The labels are found by their text, so the test does not depend on the order in which they
  // were created.
  for (QLabel* label : window->findChildren<QLabel*>()) labels.push_back(label->text());
  EXPECT_NE(std::find(labels.begin(), labels.end(), "Chat with the gateway operator"),
            labels.end());
  EXPECT_NE(std::find(labels.begin(), labels.end(),
                      "File transfers · Check the exact path before allowing. Existing files are "
                      "never overwritten."),
            labels.end());
}

// The field is emptied only after the command file has been written. A text that is refused, or
// that could not be written, stays exactly as typed, spaces included, so that the person can
// change it or send it again.
TEST_F(SupportTest, SendingChatTrimsWritesAndEmptiesTheFieldOnlyOnceWritten) {
  OpenWindow();
  QLineEdit* input = controller->chatInput;
  // The limit is the one ChatText keeps: 3,999 letters and one astral character make 4,001 units
  // and are refused. U+2028, a line separator, is trimmed like an ordinary line break.
  struct Row {
    const char* name;
    QString typed;
    std::optional<std::string> sent;  // none: nothing written and the field keeps the text
  } rows[] = {
      {"spaces and line breaks only", "  \u2028 \t", std::nullopt},
      {"trimmed", "   Hello there\n", "Hello there"},
      {"4,000 units", QString(4000, 'a'), std::string(4000, 'a')},
      {"4,001 units", QString(4001, 'a'), std::nullopt},
      {"astral counts two", QString(3999, 'a') + QString::fromUcs4(U"\U0001F600"), std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts without commands, so the count after the key press belongs to that row
    // alone.
    fs::remove_all(runtime / "support/commands");
    input->setText(row.typed);
    QTest::keyClick(input, Qt::Key_Return);
    std::vector<nlohmann::json> commands = Commands();
    if (row.sent) {
      ASSERT_EQ(commands.size(), 1u);
      EXPECT_EQ(commands[0], (nlohmann::json{{"action", "chat"}, {"text", *row.sent}}));
      EXPECT_EQ(input->text(), "");
    } else {
      EXPECT_TRUE(commands.empty());
      EXPECT_EQ(input->text(), row.typed);
    }
  }

  // "Send" does the same, and two quick messages are two files.
  fs::remove_all(runtime / "support/commands");
  QPushButton* send = nullptr;
  // The row buttons are children of the same window, so only the full title tells "Send" apart.
  for (QPushButton* button : controller->supportWindow->findChildren<QPushButton*>())
    if (button->text() == "Send") send = button;
  ASSERT_TRUE(send);
  input->setText("one");
  QTest::mouseClick(send, Qt::LeftButton);
  // The text is the same on purpose: equal messages must not be merged or replace one another. The
  // field has to be filled again because the first click emptied it.
  input->setText("one");
  QTest::mouseClick(send, Qt::LeftButton);
  EXPECT_EQ(Commands().size(), 2u);

  // The commands folder cannot be written: the message stays in the field to be sent again.
  fs::remove_all(runtime / "support/commands");
  // A file now stands where the folder belongs, so the write fails for every user, root included.
  Write("support/commands", "not a folder");
  input->setText("Are you there?");
  QTest::keyClick(input, Qt::Key_Return);
  EXPECT_EQ(input->text(), "Are you there?");
  if (::geteuid() != 0) {
    // The file has to go before a folder of the same name can be created.
    fs::remove(runtime / "support/commands");
    fs::create_directories(runtime / "support/commands");
    fs::permissions(runtime / "support/commands", fs::perms::owner_read | fs::perms::owner_exec);
    // The field still holds the text from the failed attempt, so pressing Return alone tries
    // again.
    QTest::keyClick(input, Qt::Key_Return);
    EXPECT_EQ(input->text(), "Are you there?");
    // The owner's rights return before the folder is looked into and before later clean-up has to
    // remove it.
    fs::permissions(runtime / "support/commands", fs::perms::owner_all);
    EXPECT_TRUE(fs::is_empty(runtime / "support/commands"));
  }
}

// Each choice has two boxes, one of them on the panel, and a click on either has to change the
// other and rewrite the file. Reading accepts integers and booleans; writing uses 0 and 1. A
// missing file, a missing key or a file that is not an object leaves both choices on.
TEST_F(SupportTest, TheFourCheckBoxesStayInStepAndAreWrittenAsIntegers) {
  struct Row {
    const char* name;
    std::optional<std::string> file;
    bool popup, sound;
  } rows[] = {
      {"no file", std::nullopt, true, true},
      {"integers", R"({"autoPopup":0,"sound":1})", false, true},
      {"booleans", R"({"autoPopup":true,"sound":false})", true, false},
      {"keys missing", R"({})", true, true},
      {"not an object", R"([0,0])", true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The row before may have left a file behind, and the "no file" row needs there to be none.
    fs::remove(File("chat-notifications.json"));
    if (row.file) Write("chat-notifications.json", *row.file);
    // The file is read when the controller is made, so it has to be in place before this call.
    MakeControllerWithWindows();
    EXPECT_EQ(controller->chatPopup->isChecked(), row.popup);
    EXPECT_EQ(controller->chatSound->isChecked(), row.sound);
    EXPECT_EQ(controller->panelChatPopup->isChecked(), row.popup);
    EXPECT_EQ(controller->panelChatSound->isChecked(), row.sound);
  }

  fs::remove(File("chat-notifications.json"));
  MakeControllerWithWindows();
  // click() acts as a person's click would. The first one is on the panel and the next on the
  // other pair, so both directions are covered.
  controller->panelChatPopup->click();
  EXPECT_FALSE(controller->chatPopup->isChecked());
  // The file holds both choices after each click, so "sound" is written although only the popup
  // was changed.
  EXPECT_EQ(Contents("chat-notifications.json"), R"({"autoPopup":0,"sound":1})");
  controller->chatSound->click();
  EXPECT_FALSE(controller->panelChatSound->isChecked());
  EXPECT_EQ(Contents("chat-notifications.json"), R"({"autoPopup":0,"sound":0})");
  // Both choices are turned on again from the panel, although the sound was turned off in the
  // other pair: either box may undo what its partner did.
  controller->panelChatPopup->click();
  controller->panelChatSound->click();
  EXPECT_TRUE(controller->chatPopup->isChecked() && controller->chatSound->isChecked());
  EXPECT_EQ(Contents("chat-notifications.json"), R"({"autoPopup":1,"sound":1})");
}

}  // namespace
}  // namespace orvelle::connection_app
