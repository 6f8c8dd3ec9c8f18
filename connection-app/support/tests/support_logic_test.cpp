// The support channel's plain-data logic: command files, the chat text rule, the fingerprint, the
// message count and what the window shows.

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <file_text.h>
#include <gtest/gtest.h>
#include <json_io.h>

#include "support_commands.h"
#include "support_state.h"
#include "support_view.h"

namespace orvelle::connection_app {
namespace {

namespace fs = std::filesystem;
using orvelle::testing::FileText;

// Each test holds one as a local, so the folder and what is in it go when the test returns, also
// when an ASSERT_ line ends it early.
class TempFolder {
 public:
  TempFolder() {
    // mkdtemp replaces the six X's in place, so the pattern has to be a mutable string; path_
    // takes its own copy of the result before the pattern goes out of scope.
    std::string pattern = (fs::temp_directory_path() / "support-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ignored;
    // A test may stop while one of its folders is read-only, and nothing can be removed from a
    // folder without write permission. The owner's rights therefore come back first, entry by
    // entry, and remove_all follows.
    for (const auto& entry : fs::recursive_directory_iterator(path_, ignored))
      fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The order of a directory iterator is unspecified, so the names are sorted to let tests compare
// whole lists. A folder that is missing or cannot be opened gives an empty list, the same as an
// empty folder.
std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The limit applies after trimming and counts UTF-16 units, not bytes or characters. The astral
// character takes four bytes in UTF-8 but two units, so 3,998 + 2 = 4,000 still passes, 3,999 + 2
// = 4,001 does not, and 2,000 of them fill the limit exactly.
TEST(ChatText, TrimsAndKeepsOneToFourThousandUtf16Units) {
  const std::string astral = "\xF0\x9F\x98\x80";  // two units
  std::string astral2000;
  for (int i = 0; i < 2000; ++i) astral2000 += astral;
  struct Row {
    const char* name;
    std::string typed;
    std::optional<std::string> sent;
  } rows[] = {
      {"empty", "", std::nullopt},
      {"only spaces and line breaks", "  \n\t \r\n", std::nullopt},
      {"leading spaces and a trailing line break", "   hello\n", "hello"},
      {"one unit", "x", "x"},
      {"4,000 units", std::string(4000, 'a'), std::string(4000, 'a')},
      {"4,001 units", std::string(4001, 'a'), std::nullopt},
      {"4,000 units once trimmed", " " + std::string(4000, 'a') + "\n", std::string(4000, 'a')},
      {"3,998 units and an astral character", std::string(3998, 'a') + astral,
       std::string(3998, 'a') + astral},
      {"3,999 units and an astral character", std::string(3999, 'a') + astral, std::nullopt},
      {"2,000 astral characters", astral2000, astral2000},
      {"2,000 astral characters and one more unit", astral2000 + "a", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Both sides are optionals: a refused text has to come back as no value, and an empty string
    // would not match it.
    EXPECT_EQ(ChatText(row.typed), row.sent);
  }
}

// Allow and decline share the action "decision" and differ only in "allow"; the stop code changes
// the action to "cancel" and still carries "allow":0. The comparison is on the compact text, so a
// boolean true in place of the integer 1 would fail.
TEST(TransferCommand, TheDecisionCodeAloneDecidesWithIntegerAllow) {
  struct Row {
    const char* name;
    int code;
    const char* compact;
  } rows[] = {
      {"allow", kAllow, R"({"action":"decision","allow":1,"id":"t-1"})"},
      {"decline", kDecline, R"({"action":"decision","allow":0,"id":"t-1"})"},
      {"stop or cancel", kStop, R"({"action":"cancel","allow":0,"id":"t-1"})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(CompactJson(TransferCommand(row.code, "t-1")), row.compact);
  }
  // A quotation mark inside the message is escaped, so the text cannot end its JSON string early.
  EXPECT_EQ(CompactJson(ChatCommand("hi \"you\"")), R"({"action":"chat","text":"hi \"you\""})");
}

TEST(CommandFile, IsNamedByANewUpperCaseUuidAndHoldsCompactJson) {
  TempFolder temp;
  // Two levels are missing below the temporary folder, so the first write has to create the parent
  // as well as the folder itself.
  const fs::path folder = temp.path() / "support/commands";  // neither folder exists yet
  ASSERT_TRUE(WriteCommandFile(folder, ChatCommand("first")));
  ASSERT_TRUE(WriteCommandFile(folder, ChatCommand("second")));
  std::vector<std::string> names = Names(folder);
  // Exactly two entries means that the second command did not replace the first and that no
  // temporary file stayed beside them.
  ASSERT_EQ(names.size(), 2u);
  // The third group starts with 4 and the fourth with 8, 9, A or B, which is the form of a random
  // (version 4) UUID. Lower-case digits do not match.
  const std::regex uuid(
      "[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\.json");
  // The names are random, so their sorted order says nothing about which command was written
  // first; a set compares the contents without relying on order.
  std::set<std::string> texts;
  for (const std::string& name : names) {
    EXPECT_TRUE(std::regex_match(name, uuid)) << name;
    texts.insert(FileText(folder / name));
  }
  EXPECT_EQ(texts, (std::set<std::string>{R"({"action":"chat","text":"first"})",
                                          R"({"action":"chat","text":"second"})"}));
}

// A commands "folder" that is a file fails for everyone; a read-only folder only when the tests
// do not run as root.
TEST(CommandFile, AFailedWriteOrRenameLeavesNothingBehind) {
  TempFolder temp;
  // This path exists as a regular file, so neither a folder can be created there nor a file placed
  // below it.
  const fs::path notAFolder = temp.path() / "file";
  std::ofstream(notAFolder) << "x";
  EXPECT_FALSE(WriteCommandFile(notAFolder, ChatCommand("lost?")));
  // The list is exact: the blocking file is still there and the failed write added nothing next to
  // it.
  EXPECT_EQ(Names(temp.path()), std::vector<std::string>{"file"});

  const fs::path folder = temp.path() / "commands";
  fs::create_directories(folder);
  if (::geteuid() != 0) {
    // Read and execute still let the folder be listed, but without write permission no entry can
    // be created in it. Root ignores these bits, and the write would succeed.
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(WriteCommandFile(folder, ChatCommand("lost?")));
    // Write permission has to be back before the next step, which creates a folder in here.
    fs::permissions(folder, fs::perms::owner_all);
    EXPECT_TRUE(Names(folder).empty());
  }

  // A rename onto a folder that holds something fails; its ".tmp" goes too.
  fs::create_directories(folder / "FIXED.json/inside");
  // The third argument sets the file's base name in place of a random UUID, so the target is
  // certain to be the "FIXED.json" folder made above.
  EXPECT_FALSE(WriteCommandFile(folder, ChatCommand("lost?"), "FIXED"));
  EXPECT_EQ(Names(folder), std::vector<std::string>{"FIXED.json"});
}

// One thread writes 300 commands while another takes them away. A file must have its full content
// from the moment its ".json" name appears, and each write must produce a file of its own.
TEST(CommandFile, AReaderPollingTheFolderNeverSeesAPartialJson) {
  TempFolder temp;
  const fs::path folder = temp.path() / "commands";
  fs::create_directories(folder);
  const std::string text(4000, 'x');
  const std::string expected = CompactJson(ChatCommand(text));
  constexpr int kWrites = 300;
  // The writer sets this flag and the reader checks it. The counters are also atomic, and they are
  // compared only after the join, when the reader has finished.
  std::atomic<bool> done = false;
  std::atomic<int> partial = 0, seen = 0;
  // The reader takes files in as a worker does: read whole, then remove.
  std::thread reader([&] {
    // The order of the two conditions matters. Once done is seen as true, every write has
    // finished, so the listing taken after it is complete. Listing first could find the folder
    // empty, miss a last file written just then, and leave the loop with seen one short.
    while (!done || !Names(folder).empty()) {
      for (const std::string& name : Names(folder)) {
        // A name without ".json" may be a write still in progress, so it is left alone and not
        // counted.
        if (!name.ends_with(".json")) continue;
        // Comparing with the whole expected text catches an empty file as well as one cut short.
        if (FileText(folder / name) != expected) ++partial;
        ++seen;
        // Removing the file keeps the next pass from counting it twice, and lets the folder become
        // empty so that the loop can end.
        fs::remove(folder / name);
      }
    }
  });
  for (int i = 0; i < kWrites; ++i) ASSERT_TRUE(WriteCommandFile(folder, ChatCommand(text)));
  done = true;
  reader.join();
  EXPECT_EQ(partial, 0);
  // Fewer would mean that a write replaced an earlier file or that one was lost.
  EXPECT_EQ(seen, kWrites);
}

TEST(SupportFingerprint, FollowsContentNotSpellingOrKeyOrder) {
  // The base for all rows. "extra" stands for keys that the channel's own fields do not name;
  // changing a value inside it must still change the fingerprint, which therefore covers the whole
  // object and not just the messages and transfers.
  const std::string base =
      R"({"notification":1,"messages":[{"id":"m1","from":"Gateway","text":"hi"}],)"
      R"("transfers":[{"id":"t1","state":"pending","path":"/a"}],"extra":{"b":1,"a":2}})";
  // The text is parsed before the fingerprint is taken, so spacing is already gone by then. The
  // result is dereferenced unchecked: each row has to be a valid JSON object.
  auto fingerprint = [](const std::string& text) {
    return SupportFingerprint(*ParseJsonObject(text));
  };
  struct Row {
    const char* name;
    std::string text;
    bool same;
  } rows[] = {
      {"byte-identical", base, true},
      {"keys in another order at every level",
       R"({"extra":{"a":2,"b":1},"transfers":[{"path":"/a","state":"pending","id":"t1"}],)"
       R"("messages":[{"text":"hi","from":"Gateway","id":"m1"}],"notification":1})",
       true},
      {"indented", "{\n  " + base.substr(1), true},
      {"only notification changed",
       std::regex_replace(base, std::regex("\"notification\":1"), "\"notification\":2"), false},
      {"an unnamed key changed", std::regex_replace(base, std::regex("\"a\":2"), "\"a\":3"), false},
      {"a transfer removed",
       R"({"notification":1,"messages":[{"id":"m1","from":"Gateway","text":"hi"}],)"
       R"("transfers":[],"extra":{"b":1,"a":2}})",
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Both rows that expect a match and rows that expect a difference go through this line, so a
    // constant fingerprint would fail as surely as an unstable one.
    EXPECT_EQ(fingerprint(row.text) == fingerprint(base), row.same);
  }
}

// One badly typed value costs only itself and not the whole state. The text "12abc" gives 12 from
// its leading digits, the number 3.0 becomes the text "3", a size given as text counts as absent,
// and a numeric path becomes empty.
TEST(ReadSupportState, WrongTypesReadAsMissing) {
  SupportState state = ReadSupportState(*ParseJsonObject(
      R"({"notification":"12abc","messages":[{"id":5,"from":"Gateway"},"junk",{"text":"t"}],)"
      R"("transfers":[{"id":"a","position":3.0,"size":"9","path":7}]})"));
  EXPECT_EQ(state.notification, 12);
  // Of three entries only "junk" is dropped, because it is not an object. The object without an id
  // or a sender stays.
  ASSERT_EQ(state.messages.size(), 2u);
  EXPECT_FALSE(state.messages[0].id);
  EXPECT_EQ(state.messages[1].from, "");
  EXPECT_EQ(state.messages[1].text, "t");
  ASSERT_EQ(state.transfers.size(), 1u);
  EXPECT_EQ(state.transfers[0].position, "3");
  EXPECT_FALSE(state.transfers[0].size);
  EXPECT_EQ(state.transfers[0].path, "");
  // An object where the list should be gives no messages instead of an error.
  EXPECT_TRUE(ReadSupportState(*ParseJsonObject(R"({"messages":{}})")).messages.empty());
}

// Only messages whose sender is exactly "Gateway" and that have an id count: m1 and m4 here.
// "Person", the lower-case "gateway" and the one without an id are passed over.
TEST(NoteOperatorMessages, CountsUnreadGatewayMessagesAndNotesNewOnes) {
  SupportState state;
  state.messages = {{"m1", "Gateway", "a"},
                    {"m2", "Person", "b"},
                    {"m3", "gateway", "c"},
                    {std::nullopt, "Gateway", "no id"},
                    {"m4", "Gateway", "d"}};
  // The caller keeps both sets between calls. known decides whether a message is new, read whether
  // it is still unread, so a message can be old and unread at once, as in the second call.
  std::set<std::string> known, read;
  MessageCount first = NoteOperatorMessages(state, false, known, read);
  EXPECT_EQ(first.unread, 2);
  EXPECT_TRUE(first.anyNew);
  EXPECT_EQ(known, (std::set<std::string>{"m1", "m4"}));

  MessageCount again = NoteOperatorMessages(state, false, known, read);
  EXPECT_EQ(again.unread, 2);
  EXPECT_FALSE(again.anyNew);

  // The second argument says that the window is key. This call marks m1 and m4 as read, which
  // brings the count to 0.
  MessageCount whileKey = NoteOperatorMessages(state, true, known, read);
  EXPECT_EQ(whileKey.unread, 0);
  state.messages.push_back({"m5", "Gateway", "e"});
  MessageCount after = NoteOperatorMessages(state, false, known, read);
  EXPECT_EQ(after.unread, 1);  // read stays read once the window is no longer key
  EXPECT_TRUE(after.anyNew);

  // A count of zero leaves the brackets out altogether.
  EXPECT_EQ(SupportButtonTitle(0), "Chat & files");
  EXPECT_EQ(SupportButtonTitle(3), "Chat & files (3)");
}

// The empty line stands only between messages, not after the last. A line break inside a message
// stays as it is, and senders are not filtered: "Desk" appears although it has no id and would not
// be counted.
TEST(HistoryText, OneLinePerMessageWithAnEmptyLineBetween) {
  SupportState state;
  EXPECT_EQ(HistoryText(state), "");
  state.messages = {{"m1", "Gateway", "Hello"}, {std::nullopt, "Desk", "Hi\nthere"}};
  EXPECT_EQ(HistoryText(state), "Gateway: Hello\n\nDesk: Hi\nthere");
}

TEST(ShownPath, ShowsCharactersThatDisguiseAPathVisibly) {
  struct Row {
    const char* name;
    std::string path;
    std::string shown;
  } rows[] = {
      {"plain", "/home/desk/report.pdf", "/home/desk/report.pdf"},
      {"non-ASCII letters stay", "/home/d\xC3\xA9sk/\xE6\x96\x87",
       "/home/d\xC3\xA9sk/\xE6\x96\x87"},
      {"line break and tab", "/tmp/a\nb\tc", "/tmp/a\\u000Ab\\u0009c"},
      {"carriage return, delete, C1", "a\rb\x7F\xC2\x85", "a\\u000Db\\u007F\\u0085"},
      {"right-to-left override",
       "/tmp/invoice\xE2\x80\xAE"
       "fdp.exe",
       "/tmp/invoice\\u202Efdp.exe"},
      {"embeddings, overrides and isolates",
       "\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2"
       "\x81"
       "\xA9",
       "\\u202A\\u202B\\u202C\\u202D\\u2066\\u2067\\u2068\\u2069"},
      {"marks and separators", "\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C\xE2\x80\xA8\xE2\x80\xA9",
       "\\u200E\\u200F\\u061C\\u2028\\u2029"},
      // A path that spells an escape is told apart from one that holds the character.
      {"backslash", "/tmp/\\u202E", "/tmp/\\\\u202E"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ShownPath(row.path), row.shown);
  }
}

// Fills in what the layout tests do not vary: position 5 of size 10, the path "/p" and an empty
// last text, which becomes the third line of a band.
SupportTransfer Transfer(std::string id, std::string direction, std::string state) {
  return {std::move(id), std::move(direction), std::move(state), "5", "10", "/p", ""};
}

// Frames count upwards from the bottom edge, so the first transfer has the largest bottom. The
// height is 140 per transfer but at least 240: one transfer sits at 240 - 140 = 100, and three
// give 420 with bottoms 280, 140 and 0.
TEST(LayOutTransferRows, BandsOf140PointsWithTheFirstTransferOnTop) {
  struct Row {
    const char* name;
    int transfers;
    int height;
    std::vector<int> bottoms;
  } rows[] = {
      {"none", 0, 240, {}},
      {"one", 1, 240, {100}},
      {"two", 2, 280, {140, 0}},
      {"three", 3, 420, {280, 140, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SupportState state;
    for (int i = 0; i < row.transfers; ++i)
      state.transfers.push_back(Transfer("t" + std::to_string(i), "upload", "pending"));
    TransferRows laidOut = LayOutTransferRows(state);
    EXPECT_EQ(laidOut.width, 670);
    EXPECT_EQ(laidOut.height, row.height);
    ASSERT_EQ(laidOut.bands.size(), row.bottoms.size());
    for (std::size_t i = 0; i < row.bottoms.size(); ++i) {
      const TransferBand& band = laidOut.bands[i];
      // Within its 140 points a band has the buttons from 4 to 34 and the text from 40 to 130,
      // which leaves 10 free at the top.
      EXPECT_EQ(band.textFrame, (Frame{10, row.bottoms[i] + 40, 650, 90}));
      EXPECT_EQ(band.buttons[0].frame, (Frame{10, row.bottoms[i] + 4, 150, 30}));
      // The second button starts 10 points after the first: 10 + 150 + 10 = 170. Every transfer
      // here is pending, so each band has both buttons.
      EXPECT_EQ(band.buttons[1].frame, (Frame{170, row.bottoms[i] + 4, 150, 30}));
      EXPECT_EQ(band.buttons[0].id, "t" + std::to_string(i));
    }
  }
}

// The direction selects the wording and the state selects the buttons. States match exactly, so
// "Pending" is shown as written but offers nothing to click. A missing direction reads like a
// download, both in the text and in "Cancel transfer".
TEST(LayOutTransferRows, TextAndButtonsFollowStateAndDirection) {
  using Buttons = std::vector<std::pair<std::string, int>>;
  struct Row {
    const char* name;
    const char* direction;
    const char* state;
    const char* firstLine;
    Buttons buttons;
  } rows[] = {
      {"browse pending",
       "browse",
       "pending",
       "Browse folder and subfolders · pending · 5/10 bytes",
       {{"Allow browsing", 1}, {"Decline", 0}}},
      {"upload pending",
       "upload",
       "pending",
       "Receive from gateway · pending · 5/10 bytes",
       {{"Allow transfer", 1}, {"Decline", 0}}},
      {"download pending",
       "download",
       "pending",
       "Send to gateway · pending · 5/10 bytes",
       {{"Allow transfer", 1}, {"Decline", 0}}},
      {"browse allowed",
       "browse",
       "allowed",
       "Browse folder and subfolders · allowed · 5/10 bytes",
       {{"Stop browsing", 2}}},
      {"upload allowed",
       "upload",
       "allowed",
       "Receive from gateway · allowed · 5/10 bytes",
       {{"Cancel transfer", 2}}},
      {"missing direction allowed",
       "",
       "allowed",
       "Send to gateway · allowed · 5/10 bytes",
       {{"Cancel transfer", 2}}},
      {"done", "upload", "done", "Receive from gateway · done · 5/10 bytes", {}},
      {"declined browse",
       "browse",
       "declined",
       "Browse folder and subfolders · declined · 5/10 bytes",
       {}},
      {"state in other case",
       "upload",
       "Pending",
       "Receive from gateway · Pending · 5/10 bytes",
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SupportState state;
    state.transfers = {Transfer("t", row.direction, row.state)};
    // The result stays in a local because band refers into it.
    const TransferRows rows = LayOutTransferRows(state);
    const TransferBand& band = rows.bands.at(0);
    // There are three lines even when the last is empty, hence the line break at the end.
    EXPECT_EQ(band.text, std::string(row.firstLine) + "\n/p\n");
    Buttons buttons;
    for (const TransferButton& button : band.buttons)
      buttons.emplace_back(button.title, button.decisionCode);
    EXPECT_EQ(buttons, row.buttons);
  }
  // Unknown position and size each show as "?", the path goes through the same escaping as
  // ShownPath, and the last field becomes the third line.
  SupportState lacking;
  lacking.transfers = {{"t", "upload", "failed", std::nullopt, std::nullopt, "/a\nb", "Disk full"}};
  EXPECT_EQ(LayOutTransferRows(lacking).bands.at(0).text,
            "Receive from gateway · failed · ?/? bytes\n/a\\u000Ab\nDisk full");
}

}  // namespace
}  // namespace orvelle::connection_app
