// What one tick shows for each combination of connection and viewing status.

#include <sys/resource.h>

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QTextDocument>
#include <QWidget>

#include "controller_fixture.h"
#include "internet_time.h"
#include "sharing_colours.h"
#include "status_item.h"

namespace orvelle::connection_app {

namespace {

using namespace std::chrono_literals;

// Writes connection and viewing status files, runs a tick and compares what the window, the menu
// item and the tray item then show. A table covers the combinations: each row clears both files,
// writes its own and is checked against the same controller, so a display left over from the
// previous row would be noticed. The remaining tests look at when a tick starts the worker, at
// unreadable files, at messages that resemble markup or shortcuts, and at the tray title when an
// icon is present. A sleeping worker is set up first, so that start attempts do not disturb the
// status line.
enum class Colour { kNormal, kViewed, kControlled };

// One row of the table. An absent connection or viewing value means that the file is not written
// at all, which differs from a file with missing fields.
struct TickCase {
  const char* label;
  std::optional<nlohmann::json> connection;  // written with updatedAt `age` seconds ago
  // Seconds; a negative age puts updatedAt in the future.
  double age;
  // Kept as raw text and not as JSON, so that a row can hold a file that does not parse.
  std::optional<std::string> viewing;  // viewing-status.json text
  QString statusText;                  // status line, first menu item and tooltip
  bool connectedMark;                  // ● in the fallback title, else ○
  // Does not follow connectedMark: a fresh file with the state "connecting", or with no state,
  // enables the button too. It is off for "error", "disconnected" and a missing or outdated file.
  bool disconnectEnabled;
  QString heading;
  QString detail;
  Colour colour;
};

// The list of targets stays a JSON array because its elements are plain strings; nlohmann builds
// an object only when every element is itself a pair that starts with a string. The panel joins
// the two names as "A, B".
std::string Viewing(int viewers, int controllers, const std::string& expiresAt) {
  return nlohmann::json{{"viewers", viewers},
                        {"controllers", controllers},
                        {"targets", {"A", "B"}},
                        {"expiresAt", expiresAt}}
      .dump();
}

std::vector<TickCase> TickCases() {
  // All expiry times derive from this one moment, when the table is built. The whole loop
  // therefore has to finish within 30 s, or the rows meant to be unexpired would lapse.
  const auto now = std::chrono::system_clock::now();
  const std::string ahead = FormatInternetDateTime(InstantOf(now + 30s)),
                    past = FormatInternetDateTime(InstantOf(now - 1s));
  // The same moment as ahead, but without a fraction. Its row expects no viewers, since an expiry
  // in that form is not accepted.
  const std::string aheadWhole =
      FormatInternetDateTime(InstantOf(now + 30s), FractionalSeconds::kForbidden);
  const nlohmann::json connected = {{"state", "connected"}, {"message", "Connected to gw"}};
  // Shown when the status file is missing and also when its updatedAt is 7 s off in either
  // direction; 1 s old is still fresh.
  const QString gone = "Starting connection helper…";
  // The message with a second line, expected when the connection is up but the viewing file is
  // missing, malformed, expired or reports no viewers.
  const QString idle = "Connected to gw\nNo active viewers.";
  // Some rows fix which value wins. Viewers are ignored unless the state is "connected", so
  // "connecting" with 2 viewers still shows "Disconnected". Zero viewers with 1 controller counts
  // as nobody watching. A missing or non-text message becomes "Disconnected" in the status line
  // while the heading, which follows the state, says "Connected".
  return {
      {"no status file", std::nullopt, 0, std::nullopt, gone, false, false, "Disconnected", gone,
       Colour::kNormal},
      {"connected, no viewing file", connected, 1, std::nullopt, "Connected to gw", true, true,
       "Connected", idle, Colour::kNormal},
      {"error", nlohmann::json{{"state", "error"}, {"message", "Refused"}}, 1, std::nullopt,
       "Refused", false, false, "Disconnected", "Refused", Colour::kNormal},
      {"disconnected", nlohmann::json{{"state", "disconnected"}, {"message", "Idle"}}, 1,
       std::nullopt, "Idle", false, false, "Disconnected", "Idle", Colour::kNormal},
      {"another state", nlohmann::json{{"state", "connecting"}, {"message", "Dialling"}}, 1,
       Viewing(2, 1, ahead), "Dialling", false, true, "Disconnected", "Dialling", Colour::kNormal},
      {"no state", nlohmann::json{{"message", "Hello"}}, 1, std::nullopt, "Hello", false, true,
       "Disconnected", "Hello", Colour::kNormal},
      {"no message", nlohmann::json{{"state", "connected"}}, 1, std::nullopt, "Disconnected", true,
       true, "Connected", "Disconnected\nNo active viewers.", Colour::kNormal},
      {"message not a string", nlohmann::json{{"state", "connected"}, {"message", 5}}, 1,
       std::nullopt, "Disconnected", true, true, "Connected", "Disconnected\nNo active viewers.",
       Colour::kNormal},
      {"7 s old", connected, 7, Viewing(2, 1, ahead), gone, false, false, "Disconnected", gone,
       Colour::kNormal},
      {"7 s ahead", connected, -7, std::nullopt, gone, false, false, "Disconnected", gone,
       Colour::kNormal},
      {"viewed", connected, 1, Viewing(2, 0, ahead), "Connected to gw", true, true, "Being viewed",
       "2 viewer(s) · 0 controller(s)\nA, B", Colour::kViewed},
      {"controlled", connected, 1, Viewing(2, 1, ahead), "Connected to gw", true, true,
       "Being controlled", "2 viewer(s) · 1 controller(s)\nA, B", Colour::kControlled},
      {"expiry without fraction", connected, 1, Viewing(2, 1, aheadWhole), "Connected to gw", true,
       true, "Connected", idle, Colour::kNormal},
      {"expiry in the year 9999", connected, 1, Viewing(2, 0, "9999-12-31T23:59:59.999Z"),
       "Connected to gw", true, true, "Being viewed", "2 viewer(s) · 0 controller(s)\nA, B",
       Colour::kViewed},
      {"expiry passed", connected, 1, Viewing(2, 1, past), "Connected to gw", true, true,
       "Connected", idle, Colour::kNormal},
      {"no viewers", connected, 1, Viewing(0, 1, ahead), "Connected to gw", true, true, "Connected",
       idle, Colour::kNormal},
      {"viewing file malformed", connected, 1, "{\"viewers\":", "Connected to gw", true, true,
       "Connected", idle, Colour::kNormal},
      {"viewing without controllers or targets", connected, 1,
       nlohmann::json{{"viewers", 3}, {"expiresAt", ahead}}.dump(), "Connected to gw", true, true,
       "Being viewed", "3 viewer(s) · 0 controller(s)\n", Colour::kViewed},
  };
}

class StatusTickTest : public ControllerTest {
 protected:
  StatusTickTest() {
    WriteSleepingWorker();  // start attempts find it running and leave the status line alone
    MakeControllerWithWindows();
  }
  QColor PanelColour() const { return controller->sharingPanel->palette().color(QPalette::Window); }
};

TEST_F(StatusTickTest, DerivesEveryDisplayFromTheTwoFiles) {
  // The application's own window colour. Rows that expect it come after viewed and controlled
  // ones, so the panel must be set back and not merely coloured.
  const QColor normal = QApplication::palette().color(QPalette::Window);
  for (const TickCase& row : TickCases()) {
    SCOPED_TRACE(row.label);
    // Without this a row that writes no file would be judged by the one before it.
    std::filesystem::remove(File("connection-status.json"));
    std::filesystem::remove(File("viewing-status.json"));
    if (row.connection) WriteStatus(*row.connection, row.age);
    if (row.viewing) Write("viewing-status.json", *row.viewing);
    controller->tick();
    EXPECT_EQ(controller->status->text(), row.statusText);
    EXPECT_EQ(controller->statusMenu->text(), row.statusText);
    EXPECT_EQ(controller->item->toolTip(), row.statusText);
    // No icon is set up here, so the title falls back to text and carries the mark.
    EXPECT_EQ(controller->item->title(),
              row.connectedMark ? "Orvelle Remote Control ●" : "Orvelle Remote Control ○");
    EXPECT_EQ(controller->disconnectButton->isEnabled(), row.disconnectEnabled);
    EXPECT_EQ(controller->sharingHeading->text(), row.heading);
    EXPECT_EQ(controller->sharingDetail->text(), row.detail);
    EXPECT_EQ(PanelColour(), row.colour == Colour::kControlled ? ControlledColour()
                             : row.colour == Colour::kViewed   ? ViewedColour()
                                                               : normal);
  }
}

TEST_F(StatusTickTest, AStaleStatusMakesAStartAttemptAndAFreshOneDoesNot) {
  // The fresh file has to be tried first: once the 8 s old one has led to a start, the worker is
  // set and its absence could no longer be checked.
  WriteStatus({{"state", "connected"}, {"message", "up"}}, 1);
  controller->tick();
  EXPECT_FALSE(controller->worker);
  WriteStatus({{"state", "connected"}, {"message", "up"}}, 8);
  controller->tick();
  ASSERT_TRUE(controller->worker);
  EXPECT_TRUE(controller->worker->launched());
}

// A status file that is a FIFO once stopped the tick for good, a link to /dev/zero grew memory
// without end and a huge file was read whole on every tick. Each reads as absent, at once.
TEST_F(StatusTickTest, HostileStatusFilesReadAsAbsentWithoutStallingTheTick) {
  const nlohmann::json connected = {{"state", "connected"}, {"message", "Connected to gw"}};
  for (const char* name : {"connection-status.json", "viewing-status.json"}) {
    for (HostileFile kind : kHostileFiles) {
      SCOPED_TRACE(std::string(name) + " as " + Describe(kind));
      // A good connection file is written first and then one of the two files is made unreadable.
      // When that is the viewing file, the connection must still show.
      WriteStatus(connected, 1);
      WriteHostile(name, kind);
      struct rusage before, after;
      ::getrusage(RUSAGE_SELF, &before);
      const auto start = std::chrono::steady_clock::now();
      controller->tick();
      EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
      ::getrusage(RUSAGE_SELF, &after);
      // On Linux ru_maxrss is the peak resident size in kilobytes, so the limit is 262144 kB or
      // 256 MiB. The peak never falls, and the difference is what this tick added to it.
      EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 256 * 1024) << "kilobytes grown";
      const bool statusReadable = std::string(name) == "viewing-status.json";
      EXPECT_EQ(controller->status->text(),
                statusReadable ? "Connected to gw" : "Starting connection helper…");
      EXPECT_EQ(controller->sharingHeading->text(), statusReadable ? "Connected" : "Disconnected");
      // Leaves nothing behind for the next kind of file, or for the passes that test the other
      // name.
      std::filesystem::remove(File(name));
    }
  }
}

TEST_F(StatusTickTest, NoStartAttemptOnceTerminating) {
  // No status file is written, which would otherwise be a reason to start the worker, so the flag
  // alone holds it back.
  controller->terminating = true;
  controller->tick();
  EXPECT_FALSE(controller->worker);
}

TEST_F(StatusTickTest, TheWorkersTextShowsAsWritten) {
  // Each message passes Qt's own test for rich text, as asserted below, so each would be drawn as
  // markup wherever Qt is left to guess the format.
  for (const QString message : {"R&D <b>gateway</b>", "&lt;b&gt; is not a tag, <i>this</i> is",
                                "<!DOCTYPE html><p>x", "  <a href=\"x\">link</a> & more"}) {
    SCOPED_TRACE(message.toStdString());
    WriteStatus({{"state", "connected"}, {"message", message.toStdString()}}, 1);
    controller->tick();
    // Neither a shortcut marker in the menu nor markup in the labels and the tray's tooltip.
    EXPECT_EQ(QKeySequence::mnemonic(controller->statusMenu->text()), QKeySequence());
    // A single & in a menu text marks a shortcut, so it is doubled there: "R&D" becomes "R&&D".
    // Undoing that must give the message back unchanged.
    EXPECT_EQ(controller->statusMenu->text().replace("&&", "&"), message);
    EXPECT_EQ(controller->status->textFormat(), Qt::PlainText);
    EXPECT_EQ(controller->sharingDetail->textFormat(), Qt::PlainText);
    EXPECT_EQ(controller->sharingDetail->text(), message + "\nNo active viewers.");
    EXPECT_TRUE(Qt::mightBeRichText(message)) << "a message that would show as markup";
    EXPECT_FALSE(Qt::mightBeRichText(controller->item->toolTip()));
    // A tooltip has no format setting and Qt guesses from the text, so U+2060, the invisible word
    // joiner, is put in to defeat the guess. Ordinary messages get none, as the table compares
    // their tooltips exactly.
    EXPECT_EQ(controller->item->toolTip().remove(QChar(0x2060)), message);
  }
}

TEST_F(StatusTickTest, ATabInTheMessageStaysInTheMenuItemsText) {
  WriteStatus({{"state", "connected"}, {"message", "R&D\tgateway\tport 443"}}, 1);
  controller->tick();
  // A menu item's text after a tab is drawn in the shortcut column, apart from the rest.
  EXPECT_EQ(controller->statusMenu->text(), "R&&D gateway port 443");
  // Only the menu needs the tabs turned into spaces and the & doubled; the plain label shows the
  // message as received.
  EXPECT_EQ(controller->status->text(), "R&D\tgateway\tport 443");
}

TEST_F(StatusTickTest, AnIconKeepsTheTitleEmpty) {
  std::filesystem::create_directories(File("VelmarGatewayConnection.app/Contents/Resources"));
  std::filesystem::copy_file(ICON_FILE,
                             File("VelmarGatewayConnection.app/Contents/Resources/AppIcon.png"));
  // The fixture's controller was built before the icon file existed, so a new one is made to pick
  // it up.
  MakeControllerWithWindows();
  ASSERT_TRUE(controller->item->hasImage());
  EXPECT_EQ(controller->item->title(), "");
  WriteStatus({{"state", "connected"}, {"message", "up"}}, 1);
  controller->tick();
  // Checked again after a connected tick, because that is when the text title would gain its mark.
  // The status is still available in the tooltip.
  EXPECT_EQ(controller->item->title(), "");
  EXPECT_EQ(controller->item->toolTip(), "up");
}

}  // namespace

}  // namespace orvelle::connection_app
