// The operator's side of the support channel against the worker's own logic (demo_support): the
// requests the console leaves in the operator inbox are taken in as the stand-in does, and the
// person's decisions arrive as the app's commands would.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "file_text.h"
#include "operator_support.h"
#include "support_files.h"
#include "support_state.h"

namespace orvelle::demo {
namespace {

namespace fs = std::filesystem;
using testing::FileText;

void Put(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

fs::path NewFolder() {
  // mkdtemp fills in the X's in this buffer and returns a pointer into it; the path returned is a
  // copy made before the buffer goes.
  std::string pattern = (fs::temp_directory_path() / "console-support-XXXXXX").string();
  return mkdtemp(pattern.data());
}

// One temporary folder holds the state both sides share and, under files, what stands for the
// computer's own files. No worker runs by itself: what support leaves in the inbox stays there
// until a test calls Worker, directly or through Decide or Ask, so a test can set the order in
// which console, person and worker act.
class OperatorSupportTest : public ::testing::Test {
 protected:
  OperatorSupportTest() { fs::create_directories(files); }
  ~OperatorSupportTest() override { fs::remove_all(folder); }

  // One pass of the worker: the operator's requests and the person's commands, then the file.
  void Worker(const std::vector<nlohmann::json>& commands = {}) {
    // The state is read afresh and written back whole, so a pass builds on the one before and two
    // passes must not overlap. Requests are taken in before commands, which lets a decision in the
    // same pass find a request that has just arrived.
    nlohmann::json state = LoadSupportState(folder);
    for (const nlohmann::json& request : TakeInOperatorRequests(folder))
      ApplyOperatorRequest(state, request);
    for (const nlohmann::json& command : commands) ApplyCommand(state, command, "Desk");
    AdvanceTransfers(state);
    // ASSERT_TRUE leaves the function with a plain return, so Worker has to stay void.
    ASSERT_TRUE(WriteSupportState(folder, state));
  }
  void Decide(const std::string& id, int allow) {
    // allow is 1 to allow and 0 to decline. This is a full pass, so it also takes in whatever
    // waits in the inbox.
    Worker({{{"action", "decision"}, {"id", id}, {"allow", allow}}});
  }
  nlohmann::json Transfer(const std::string& id) {
    // Reads through the console's own state(), so the tests see what the page would. An unknown id
    // gives a null value; its fields then read as null and the expectation fails without a crash.
    const nlohmann::json state = support.state();
    for (const nlohmann::json& transfer : state["result"]["transfers"])
      if (transfer["id"] == id) return transfer;
    return nullptr;
  }
  // A request as the page makes it; its id, once the worker has taken it in.
  std::string Ask(const nlohmann::json& params) {
    nlohmann::json reply = support.request(params);
    EXPECT_TRUE(reply.contains("result")) << reply.dump();
    Worker();
    return reply["result"].value("id", "");
  }

  // Members are set up in this order and before the constructor's body: files and support are
  // built from folder, so it must stay first.
  const fs::path folder = NewFolder();
  const fs::path files = folder / "files";
  const OperatorSupport support{folder};
};

TEST_F(OperatorSupportTest, AnUploadWaitsForConsentAndNeverReplacesAFile) {
  // The length is given because the text holds a zero byte: 6 + 1 + 5 + 1 = 13. Without it the
  // string would end after "driver".
  const std::string bytes("driver\0bytes\n", 13);
  const std::string id = Ask(
      {{"direction", "upload"}, {"path", (files / "driver.deb").string()}, {"size", bytes.size()}});
  EXPECT_EQ(Transfer(id)["state"], "pending");
  EXPECT_EQ(Transfer(id)["size"], bytes.size());
  EXPECT_EQ(support.receive(id, bytes)["error"],
            "The person at the computer has not allowed this request (it is pending).");
  EXPECT_FALSE(fs::exists(files / "driver.deb"));

  Decide(id, 1);
  // 5 bytes against the 13 allowed. The refusal does not use up the consent, as the full content
  // is accepted next.
  EXPECT_EQ(support.receive(id, "short")["error"],
            "The file's size is not the one the person allowed.");
  EXPECT_TRUE(support.receive(id, bytes).contains("result"));
  EXPECT_EQ(FileText(files / "driver.deb"), bytes);
  // receive writes the file but only reports the end to the inbox; the transfer turns "done" when
  // a pass takes that report in.
  Worker();
  EXPECT_EQ(Transfer(id)["state"], "done");
  EXPECT_EQ(Transfer(id)["position"], bytes.size());
  // Done is done: the same bytes again are refused and the file stays.
  EXPECT_TRUE(support.receive(id, bytes).contains("error"));

  Put(files / "kept.txt", "the person's own");
  // Size 3 fits "new", so the refusal below comes from the file already there and not from the
  // size check.
  const std::string again =
      Ask({{"direction", "upload"}, {"path", (files / "kept.txt").string()}, {"size", 3}});
  Decide(again, 1);
  EXPECT_EQ(support.receive(again, "new")["error"],
            "A file of that name already exists on the computer; it was left as it is.");
  EXPECT_EQ(FileText(files / "kept.txt"), "the person's own");
  Worker();
  // The refusal was reported too, so the transfer ends with the same text instead of staying
  // allowed.
  EXPECT_EQ(Transfer(again)["state"], "failed");
  EXPECT_EQ(Transfer(again)["error"],
            "A file of that name already exists on the computer; it was left as it is.");
}

TEST_F(OperatorSupportTest, DeclinedOrCancelledRequestsMoveNothing) {
  Put(files / "report.pdf", "report");
  const std::string upload =
      Ask({{"direction", "upload"}, {"path", (files / "declined.txt").string()}, {"size", 2}});
  const std::string download =
      Ask({{"direction", "download"}, {"path", (files / "report.pdf").string()}});
  const std::string browse = Ask({{"direction", "browse"}, {"path", files.string()}});
  Decide(upload, 0);
  Decide(download, 0);
  Decide(browse, 1);
  Worker({{{"action", "cancel"}, {"id", browse}, {"allow", 0}}});

  // "no" has the 2 bytes asked for, which leaves the declined state as the reason.
  EXPECT_EQ(support.receive(upload, "no")["error"],
            "The person at the computer has not allowed this request (it is declined).");
  EXPECT_FALSE(fs::exists(files / "declined.txt"));
  std::string name, error;
  EXPECT_FALSE(support.send(download, name, error));
  EXPECT_EQ(error, "The person at the computer has not allowed this request (it is declined).");
  EXPECT_EQ(support.browse({{"id", browse}})["error"],
            "The person at the computer has not allowed this request (it is cancelled).");
  // An id the worker never had, and one of the other direction.
  EXPECT_EQ(support.receive("00000000-0000-4000-8000-000000000000", "")["error"],
            "There is no such request.");
  // The upload is declined, yet the answer is not about its state: a request of another direction
  // counts as not found.
  EXPECT_EQ(support.browse({{"id", upload}})["error"], "There is no such request.");
}

// A page reloaded after the person allowed an upload has lost its file; it may give the request up.
TEST_F(OperatorSupportTest, TheOperatorMayGiveUpAnAllowedUpload) {
  const fs::path target = files / "lost.txt";
  const std::string id = Ask({{"direction", "upload"}, {"path", target.string()}, {"size", 4}});
  EXPECT_EQ(support.cancel({{"id", id}})["error"],
            "The person at the computer has not allowed this request (it is pending).");
  Decide(id, 1);
  EXPECT_TRUE(support.cancel({{"id", id}}).contains("result"));
  Worker();
  EXPECT_EQ(Transfer(id)["state"], "cancelled");
  EXPECT_EQ(support.receive(id, "lost")["error"],
            "The person at the computer has not allowed this request (it is cancelled).");
  EXPECT_FALSE(fs::exists(target));
  const std::string browse = Ask({{"direction", "browse"}, {"path", files.string()}});
  Decide(browse, 1);
  EXPECT_EQ(support.cancel({{"id", browse}})["error"], "There is no such request.");
}

// A cancel that comes while the bytes are written: whichever of the two wins, the file is there
// exactly when the transfer says "done", and no temporary is left.
TEST_F(OperatorSupportTest, ACancelDuringTheWriteKeepsFileAndStateInStep) {
  // Exactly the limit, 64 * 1024 * 1024 = 67,108,864 bytes: the largest upload accepted, and so
  // the longest write for the cancel to fall into.
  const std::string bytes(kMovedFileLimit, 'b');
  const fs::path target = files / "large.bin";
  const std::string id =
      Ask({{"direction", "upload"}, {"path", target.string()}, {"size", bytes.size()}});
  Decide(id, 1);
  // The person presses Cancel as soon as the temporary appears.
  std::thread person([&] {
    // If nothing appears within 30 s the loop ends and the cancel is sent anyway, so the join
    // below is not left waiting.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      std::error_code ignored;
      // files starts empty here, so the first entry is the temporary or already the finished file.
      // A folder that cannot be opened counts as empty and is tried again.
      if (std::distance(fs::directory_iterator(files, ignored), fs::directory_iterator()) > 0)
        break;
    }
    Worker({{{"action", "cancel"}, {"id", id}}});
  });
  const nlohmann::json reply = support.receive(id, bytes);
  // The thread's pass must be over before the next one starts, since each writes the whole state
  // file and one could undo the other. The pass after it takes in a report that came too late for
  // the thread's.
  person.join();
  Worker();
  const nlohmann::json transfer = Transfer(id);
  if (transfer["state"] == "done") {
    EXPECT_TRUE(reply.contains("result")) << reply.dump();
    EXPECT_EQ(fs::file_size(target), bytes.size());
  } else {
    EXPECT_EQ(transfer["state"], "cancelled");
    EXPECT_EQ(reply["error"],
              "The person at the computer cancelled the transfer while it was written; nothing "
              "was kept.");
    EXPECT_FALSE(fs::exists(target));
  }
  // The comparison counts as 1 or 0: one entry, the file itself, after "done", and an empty folder
  // after a cancel.
  EXPECT_EQ(std::distance(fs::directory_iterator(files), fs::directory_iterator()),
            transfer["state"] == "done");
}

// The console looks at the state last just before the file gets its name; a cancel the worker
// takes in after that came too late, and the state says where the bytes are.
TEST_F(OperatorSupportTest, ACancelTooLateForTheWriteEndsDone) {
  const fs::path target = files / "notes.txt";
  const std::string id = Ask({{"direction", "upload"}, {"path", target.string()}, {"size", 5}});
  Decide(id, 1);
  ASSERT_TRUE(support.receive(id, "notes").contains("result"));
  // The app's cancel and the console's report reach the worker in the same pass.
  nlohmann::json state = LoadSupportState(folder);
  // Worker would apply the console's report first, and the cancel would find a finished transfer.
  // The pass is written out here to put the cancel first, so the report meets a cancelled
  // transfer.
  EXPECT_TRUE(ApplyCommand(state, {{"action", "cancel"}, {"id", id}}, "Desk"));
  for (const nlohmann::json& request : TakeInOperatorRequests(folder))
    ApplyOperatorRequest(state, request);
  ASSERT_TRUE(WriteSupportState(folder, state));
  EXPECT_EQ(Transfer(id)["state"], "done");
  EXPECT_EQ(Transfer(id)["position"], 5);
  EXPECT_EQ(FileText(target), "notes");
}

TEST_F(OperatorSupportTest, ADownloadTellsItsSizeOnlyOnceAllowed) {
  Put(files / "report.pdf", "a report of 25 bytes.....");
  const std::string id =
      Ask({{"direction", "download"}, {"path", (files / "report.pdf").string()}});
  EXPECT_EQ(Transfer(id)["size"], 0);
  Decide(id, 1);
  std::string name, error;
  auto bytes = support.send(id, name, error);
  ASSERT_TRUE(bytes) << error;
  EXPECT_EQ(*bytes, "a report of 25 bytes.....");
  EXPECT_EQ(name, "report.pdf");
  Worker();
  EXPECT_EQ(Transfer(id)["state"], "done");
  EXPECT_EQ(Transfer(id)["size"], 25);
  EXPECT_EQ(Transfer(id)["position"], 25);

  // Asking for a file that does not exist is no error yet; it shows at send, whose text is also
  // reported and becomes the transfer's error.
  const std::string missing = Ask({{"direction", "download"}, {"path", (files / "gone").string()}});
  Decide(missing, 1);
  EXPECT_FALSE(support.send(missing, name, error));
  Worker();
  EXPECT_EQ(Transfer(missing)["state"], "failed");
  EXPECT_EQ(Transfer(missing)["error"], error);
}

TEST_F(OperatorSupportTest, BrowsingStaysInsideTheAllowedFolder) {
  fs::create_directories(files / "shared/sub");
  fs::create_directories(files / "private");
  Put(files / "shared/a.txt", "abc");
  Put(files / "private/secret.txt", "no");
  // The link lies inside the allowed folder but leads to its neighbour, so only resolving it
  // reveals that it goes outside.
  fs::create_directory_symlink(files / "private", files / "shared/way-out");
  const std::string id = Ask({{"direction", "browse"}, {"path", (files / "shared").string()}});
  EXPECT_EQ(support.browse({{"id", id}})["error"],
            "The person at the computer has not allowed this request (it is pending).");
  Decide(id, 1);

  nlohmann::json listing = support.browse({{"id", id}});
  ASSERT_TRUE(listing.contains("result")) << listing.dump();
  // Whole arrays are compared, so the order counts as well. The link is listed as a link of size
  // 0, with nothing about the folder behind it.
  EXPECT_EQ(listing["result"]["entries"],
            nlohmann::json::parse(R"([{"name":"a.txt","kind":"file","size":3},
                                      {"name":"sub","kind":"folder","size":0},
                                      {"name":"way-out","kind":"link","size":0}])"));
  EXPECT_TRUE(
      support.browse({{"id", id}, {"path", (files / "shared/sub").string()}}).contains("result"));
  struct Row {
    const char* name;
    fs::path path;
  };
  // "shared-not" begins with the allowed folder's text, so comparing paths as plain strings would
  // let it in. A missing folder gets the same answer as one outside.
  const Row outside[] = {
      {"parent", files},
      {"dot-dot", files / "shared/../private"},
      {"through a link", files / "shared/way-out"},
      {"sibling with the same prefix", files / "shared-not"},
      {"missing", files / "shared/none"},
  };
  // Made so that this row is refused for where it lies and not for being missing.
  fs::create_directories(files / "shared-not");
  for (const Row& row : outside) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(support.browse({{"id", id}, {"path", row.path.string()}})["error"],
              "That folder is not inside the allowed one.");
  }
}

TEST_F(OperatorSupportTest, ChatAndRequestsAreCheckedBeforeTheyReachTheWorker) {
  EXPECT_TRUE(support.chat({{"text", "  Hello there\n"}}).contains("result"));
  Worker();
  auto messages = support.state()["result"]["messages"];
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["from"], "Gateway");
  EXPECT_EQ(messages[0]["text"], "Hello there");

  struct Row {
    const char* name;
    nlohmann::json reply;
    const char* error;
  };
  // The replies are made while the table is built, before the next pass, so a refused entry that
  // still reached the inbox would show up in the counts at the end.
  const Row rows[] = {
      {"blank chat", support.chat({{"text", " \n\t"}}), "Type a message first."},
      {"long chat", support.chat({{"text", std::string(4001, 'x')}}),
       "A message holds at most 4,000 characters."},
      {"relative path", support.request({{"direction", "browse"}, {"path", "home/me"}}),
       "Give the full path on the computer, starting with /."},
      {"unknown direction", support.request({{"direction", "move"}, {"path", "/tmp"}}),
       "Choose browse, download or upload."},
      {"upload without size", support.request({{"direction", "upload"}, {"path", "/tmp/a"}}),
       "Choose a file of at most 64 MB to send."},
      {"upload too large",
       support.request(
           {{"direction", "upload"}, {"path", "/tmp/a"}, {"size", kMovedFileLimit + 1}}),
       "Choose a file of at most 64 MB to send."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.reply, nlohmann::json({{"error", row.error}}));
  }
  EXPECT_TRUE(support.chat({{"text", std::string(4000, 'x')}}).contains("result"));
  Worker();
  // The greeting and the 4,000 characters; none of the refused entries left a message or a
  // transfer.
  EXPECT_EQ(support.state()["result"]["messages"].size(), 2u);
  EXPECT_TRUE(support.state()["result"]["transfers"].empty());
}

// Calls the worker's functions on a state in memory, with no files. The transfers keep the order
// they were added in: 0 is MINE, 1 the one AddTransferRequest made, 2 is LATE.
TEST(OperatorMovedTransfers, OnlyTheirOperatorReportsOnThemAndOnlyWhileAllowed) {
  nlohmann::json state = EmptySupportState();
  ASSERT_TRUE(ApplyOperatorRequest(state, {{"action", "request"},
                                           {"id", "MINE"},
                                           {"direction", "upload"},
                                           {"path", "/tmp/a"},
                                           {"size", 10},
                                           {"movedBy", "operator"}}));
  // One id never names two requests.
  EXPECT_FALSE(ApplyOperatorRequest(
      state, {{"action", "request"}, {"id", "MINE"}, {"direction", "browse"}, {"path", "/tmp"}}));
  // Added with no "movedBy" given, so the operator's report on it is refused even once it is
  // allowed, and AdvanceTransfers moves it instead.
  const std::string pretended = AddTransferRequest(state, "upload", "/tmp/b", 10);
  const nlohmann::json progress = {{"action", "progress"}, {"position", 4}};
  auto report = [&](const std::string& id) {
    nlohmann::json request = progress;
    request["id"] = id;
    return ApplyOperatorRequest(state, request);
  };
  EXPECT_FALSE(report("MINE"));  // still pending
  // c_str() makes both list entries const char*, as the braced list needs a single type.
  for (const std::string id : {"MINE", pretended.c_str()})
    ASSERT_TRUE(ApplyCommand(state, {{"action", "decision"}, {"id", id}, {"allow", 1}}, "Desk"));
  EXPECT_FALSE(report(pretended));

  // The stand-in pretends only for the other one.
  EXPECT_TRUE(AdvanceTransfers(state));
  EXPECT_EQ(state["transfers"][0]["position"], 0);
  EXPECT_NE(state["transfers"][1]["position"], 0);
  EXPECT_TRUE(report("MINE"));
  EXPECT_EQ(state["transfers"][0]["position"], 4);
  EXPECT_FALSE(report("MINE"));  // nothing new
  EXPECT_TRUE(ApplyOperatorRequest(
      state, {{"action", "progress"}, {"id", "MINE"}, {"position", 99}, {"state", "done"}}));
  // The reported 99 is held to the size, 10.
  EXPECT_EQ(state["transfers"][0]["position"], 10);
  EXPECT_EQ(state["transfers"][0]["state"], "done");
  EXPECT_FALSE(
      ApplyOperatorRequest(state, {{"action", "progress"}, {"id", "MINE"}, {"state", "failed"}}));

  // After a cancel only the end of a write already under way is taken: "done".
  ASSERT_TRUE(ApplyOperatorRequest(state, {{"action", "request"},
                                           {"id", "LATE"},
                                           {"direction", "upload"},
                                           {"path", "/tmp/c"},
                                           {"size", 10},
                                           {"movedBy", "operator"}}));
  ASSERT_TRUE(ApplyCommand(state, {{"action", "decision"}, {"id", "LATE"}, {"allow", 1}}, "Desk"));
  ASSERT_TRUE(ApplyCommand(state, {{"action", "cancel"}, {"id", "LATE"}}, "Desk"));
  for (const char* refused : {"failed", ""}) {
    SCOPED_TRACE(refused);
    EXPECT_FALSE(ApplyOperatorRequest(
        state, {{"action", "progress"}, {"id", "LATE"}, {"position", 1}, {"state", refused}}));
  }
  EXPECT_EQ(state["transfers"][2]["state"], "cancelled");
  EXPECT_TRUE(ApplyOperatorRequest(
      state, {{"action", "progress"}, {"id", "LATE"}, {"position", 10}, {"state", "done"}}));
  EXPECT_EQ(state["transfers"][2]["state"], "done");
}

}  // namespace
}  // namespace orvelle::demo
