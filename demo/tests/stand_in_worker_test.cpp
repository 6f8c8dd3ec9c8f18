// The stand-in worker run as the app runs it: its own process, working folder = runtime folder.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "atomic_file.h"
#include "internet_time.h"
#include "json_io.h"
#include "poll_until.h"

// POSIX leaves it to the program to declare this; Spawn passes it on so that the child gets the
// test's environment.
extern char** environ;

namespace orvelle::demo {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// How long a wait for the stand-in may take: generous, for a loaded machine; what comes sooner
// ends the wait at once.
constexpr seconds kLimit{60};

// The instant of a UTC timestamp with milliseconds ("2024-05-01T12:00:00.250Z"), the only form the
// stand-in writes; nothing for any other text.
std::optional<InternetInstant> ParseUtcMillis(const std::string& text) {
  const auto instant = ParseInternetDateTime(text, FractionalSeconds::kRequired);
  // Formatting the instant again must give the same text, which refuses valid times written in
  // another form, such as with an offset in place of Z.
  if (!instant || FormatInternetDateTime(*instant) != text) return std::nullopt;
  return instant;
}

// Positive for a time still to come, negative for one that has passed.
double SecondsFromNow(InternetInstant time) {
  return std::chrono::duration<double>(time - InstantOf(std::chrono::system_clock::now())).count();
}

// Runs the real program in a temporary runtime folder of its own and judges it by exit statuses
// and by the files it leaves. Tests write settings or commands, then poll for the expected
// content, since the worker reacts in its own time. worker_ is the pid of a worker not yet reaped,
// or -1.
class StandInWorker : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "stand-in-worker.XXXXXX").string();
    // A fatal failure in SetUp makes the framework skip the test body, so no test runs without its
    // folder.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }

  void TearDown() override {
    // Still set when a test ends without waiting for the worker. It is killed and reaped before
    // the folder goes, so it cannot write there during the removal.
    if (worker_ > 0) {
      kill(worker_, SIGKILL);
      waitpid(worker_, nullptr, 0);
    }
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  // Starts the stand-in in the runtime folder; the pid, or -1.
  pid_t Spawn(const std::vector<std::string>& arguments) {
    // By convention the first element is the program itself; main skips it.
    std::vector<std::string> argv = {TESSARO_PATH};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // These point into the strings of argv, so argv must stay unchanged until the spawn is done.
    // The null pointer marks the end of the list.
    std::vector<char*> pointers;
    for (auto& a : argv) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The folder changes in the child alone; the test process keeps its own working folder.
    posix_spawn_file_actions_addchdir_np(&actions, folder_.c_str());
    // Descriptors 1 and 2 are standard output and error. Both are discarded, so tests cannot check
    // printed text.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // posix_spawn returns the error number itself; pid means something only when that is 0.
    int rc = posix_spawn(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
  }

  void StartWorker() {
    worker_ = Spawn({});
    ASSERT_GT(worker_, 0) << "could not start " << TESSARO_PATH;
  }

  // The exit status of pid once it exits within timeout; nothing when it does not exit normally
  // in time.
  static std::optional<int> WaitForExit(pid_t pid, Clock::duration timeout) {
    // The poll that sees the exit also reaps the child, so the same pid must not be waited for
    // again. A child ended by a signal gives nothing, which lets tests tell a proper exit from a
    // kill.
    int status = 0;
    if (!testing::PollUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeout,
                            milliseconds(10)) ||
        !WIFEXITED(status))
      return std::nullopt;
    return WEXITSTATUS(status);
  }

  std::optional<int> WaitForWorkerExit(Clock::duration timeout = kLimit) {
    auto status = WaitForExit(worker_, timeout);
    // The worker is reaped, so TearDown must no longer signal this pid. After a timeout the pid
    // stays, and TearDown ends the process.
    if (status) worker_ = -1;
    return status;
  }

  // Runs a one-shot command of the stand-in in the runtime folder; its exit status.
  std::optional<int> RunCommand(const std::vector<std::string>& arguments) {
    pid_t pid = Spawn(arguments);
    if (pid <= 0) return std::nullopt;
    auto status = WaitForExit(pid, kLimit);
    if (!status) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    return status;
  }

  // Replaces the file in one go, because a running worker may read it at the same moment.
  void WriteSettings(const nlohmann::json& settings) {
    ASSERT_TRUE(orvelle::WriteFileAtomically(folder_ / "connection-settings.json",
                                             orvelle::CompactJson(settings)));
  }

  // Complete settings, with the two switches that the tests vary. The name and server here appear
  // again in the expected status message and as the sender of chat messages.
  static nlohmann::json Settings(bool connect, bool run) {
    return {{"name", "Test computer"},
            {"gatewayServer", "gateway.example.com:8443"},
            {"connect", connect},
            {"run", run}};
  }

  std::optional<nlohmann::json> Read(const char* name) {
    return orvelle::ReadJsonObjectFile(folder_ / name, 1 << 20);
  }

  // The first content of the named JSON file within timeout that satisfies accept.
  std::optional<nlohmann::json> WaitForFile(
      const char* name, const std::function<bool(const nlohmann::json&)>& accept,
      Clock::duration timeout) {
    // Holds the content that accept approved. It is returned as it was read then, even if the
    // worker has written a newer version since.
    std::optional<nlohmann::json> found;
    const bool held = testing::PollUntil(
        [&] {
          found = Read(name);
          // A file that is not there yet or holds no JSON object counts as not accepted, and the
          // poll goes on.
          return found && accept(*found);
        },
        timeout, milliseconds(20));
    return held ? found : std::nullopt;
  }

  // The first connection status within timeout that satisfies accept.
  std::optional<nlohmann::json> WaitForStatus(
      const std::function<bool(const nlohmann::json&)>& accept, Clock::duration timeout) {
    return WaitForFile("connection-status.json", accept, timeout);
  }

  std::optional<nlohmann::json> WaitForState(const std::string& state) {
    // The default covers a status without "state", which then does not match.
    return WaitForStatus([&](const nlohmann::json& s) { return s.value("state", "") == state; },
                         kLimit);
  }

  // The first support state within timeout that satisfies accept.
  std::optional<nlohmann::json> WaitForSupport(
      const std::function<bool(const nlohmann::json&)>& accept, Clock::duration timeout = kLimit) {
    return WaitForFile("support/state.json", accept, timeout);
  }

  // A command file as the app writes it: whole under ".tmp", then renamed.
  void WriteCommand(const std::string& name, const nlohmann::json& command) {
    // The worker makes no promise to have created the folder, so the test does it before the first
    // command.
    fs::create_directories(folder_ / "support/commands");
    fs::path temporary = folder_ / "support/commands" / (name + ".tmp");
    ASSERT_TRUE(orvelle::WriteFileAtomically(temporary, orvelle::CompactJson(command)));
    // The rename makes the command visible under a name the worker takes in, and by then its
    // content is complete.
    fs::rename(temporary, folder_ / "support/commands" / (name + ".json"));
  }

  fs::path folder_;
  pid_t worker_ = -1;
};

// The state's transfer with that path, or null.
const nlohmann::json* TransferAt(const nlohmann::json& state, const std::string& path) {
  // The pointer leads into state, so the caller must keep that object alive while using it.
  for (const auto& transfer : state["transfers"])
    if (transfer["path"] == path) return &transfer;
  return nullptr;
}

// An absent transfer gives an empty text, so a poll that compares states just goes on.
std::string TransferState(const nlohmann::json& state, const std::string& path) {
  const nlohmann::json* transfer = TransferAt(state, path);
  return transfer ? transfer->value("state", "") : "";
}

// A status the app would show: updatedAt a current UTC time, message marked as the stand-in's.
void ExpectCurrentStandInStatus(const nlohmann::json& status) {
  // A failed ASSERT in a helper leaves the helper, not the calling test; here it guards the
  // conversions below.
  ASSERT_TRUE(status.contains("updatedAt") && status["updatedAt"].is_string()) << status;
  auto updatedAt = ParseUtcMillis(status["updatedAt"].get<std::string>());
  ASSERT_TRUE(updatedAt) << status;
  // Leaves three seconds in either direction for the time between the worker's write and this
  // check.
  EXPECT_LT(std::abs(SecondsFromNow(*updatedAt)), 3.0) << status;
  ASSERT_TRUE(status.contains("message") && status["message"].is_string()) << status;
  EXPECT_TRUE(status["message"].get<std::string>().starts_with("Stand-in worker")) << status;
}

TEST_F(StandInWorker, WritesDisconnectedStatusAndKeepsItCurrent) {
  StartWorker();
  auto first = WaitForState("disconnected");
  ASSERT_TRUE(first) << "no disconnected status";
  ExpectCurrentStandInStatus(*first);
  // Exactly three members: state, updatedAt and message.
  EXPECT_EQ(first->size(), 3u) << *first;

  std::string firstTime = (*first)["updatedAt"];
  // Waits for any other timestamp; the check after it then makes sure that the time moved forward
  // and not back.
  auto later = WaitForStatus(
      [&](const nlohmann::json& s) { return s.value("updatedAt", "") != firstTime; }, kLimit);
  ASSERT_TRUE(later) << "status not rewritten";
  ExpectCurrentStandInStatus(*later);
  EXPECT_GT(*ParseUtcMillis((*later)["updatedAt"]), *ParseUtcMillis(firstTime));
}

TEST_F(StandInWorker, ConnectsWithTheStoredSettingsAtStart) {
  // Written before the start, so the worker's first look at the settings already finds them.
  WriteSettings(Settings(true, true));
  StartWorker();
  auto status = WaitForState("connected");
  ASSERT_TRUE(status) << "no connected status";
  ExpectCurrentStandInStatus(*status);
  EXPECT_EQ((*status)["message"],
            "Stand-in worker: connected to gateway.example.com:8443 as Test computer");
}

// Takes one worker through disconnected, connected, disconnected and connected again, and waits
// for each state before the next change so that none is skipped.
TEST_F(StandInWorker, FollowsChangesOfConnectAndEndsViewingOnDisconnect) {
  WriteSettings(Settings(false, true));
  StartWorker();
  ASSERT_TRUE(WaitForState("disconnected"));

  WriteSettings(Settings(true, true));
  ASSERT_TRUE(WaitForState("connected")) << "connect true not followed";
  // A second process of the same program writes into the folder of the running worker.
  ASSERT_EQ(RunCommand({"--simulate-viewer", "viewers=1"}), 0);
  // The report must outlast the command while the worker is connected; otherwise its absence
  // further down would prove nothing.
  ASSERT_TRUE(Read("viewing-status.json"));

  WriteSettings(Settings(false, true));
  auto status = WaitForState("disconnected");
  ASSERT_TRUE(status) << "connect false not followed";
  EXPECT_EQ((*status)["message"], "Stand-in worker: disconnected");
  // Checked without a wait, so the worker has to remove the report before it writes the
  // disconnected status.
  EXPECT_FALSE(fs::exists(folder_ / "viewing-status.json"));

  WriteSettings(Settings(true, true));
  EXPECT_TRUE(WaitForState("connected")) << "reconnect not followed";
}

TEST_F(StandInWorker, ReportsAnErrorWhenAskedToConnectWithoutNameOrServer) {
  // The name is left out while connect is true.
  WriteSettings({{"gatewayServer", "gateway.example.com"}, {"connect", true}, {"run", true}});
  StartWorker();
  auto status = WaitForState("error");
  ASSERT_TRUE(status);
  ExpectCurrentStandInStatus(*status);
}

TEST_F(StandInWorker, ExitsWhenRunBecomesFalse) {
  WriteSettings(Settings(true, true));
  StartWorker();
  // Waiting for the connection shows that the worker was up, so the exit is an answer to the
  // changed settings and not to the first ones.
  ASSERT_TRUE(WaitForState("connected"));
  WriteSettings(Settings(false, false));
  EXPECT_EQ(WaitForWorkerExit(), 0);
}

TEST_F(StandInWorker, ExitsAtOnceWhenStartedWithRunFalse) {
  // Connect is true here, so run has to win over it.
  WriteSettings(Settings(true, false));
  StartWorker();
  EXPECT_EQ(WaitForWorkerExit(), 0);
}

TEST_F(StandInWorker, ExitsOnSigterm) {
  WriteSettings(Settings(true, true));
  StartWorker();
  // The signal handlers are installed before the worker loop writes any status. A signal sent
  // earlier could kill the process, and the wait would then return nothing in place of 0.
  ASSERT_TRUE(WaitForState("connected"));
  ASSERT_EQ(kill(worker_, SIGTERM), 0);
  EXPECT_EQ(WaitForWorkerExit(), 0);
}

// No worker runs here: the one-shot command writes the report itself.
TEST_F(StandInWorker, SimulatedViewerWritesViewingStatus) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    long viewers, controllers;
    std::vector<std::string> targets;
    double seconds;
  };
  // The first case shows the defaults, and the others change some of them. The made-up target
  // appears when somebody views and no target is named; with "viewers=0" the list stays empty.
  const Case cases[] = {
      {"defaults", {}, 1, 0, {"Full desktop (simulated viewer)"}, 60},
      {"one viewer controlling",
       {"viewers=1", "controllers=1", "--seconds", "30"},
       1,
       1,
       {"Full desktop (simulated viewer)"},
       30},
      {"named targets",
       {"viewers=2", "target=Display 1", "target=Terminal — notes"},
       2,
       0,
       {"Display 1", "Terminal — notes"},
       60},
      {"nobody viewing", {"viewers=0"}, 0, 0, {}, 60},
  };
  // The cases share one folder, so each command replaces the report of the case before.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = {"--simulate-viewer"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    ASSERT_EQ(RunCommand(arguments), 0);
    auto viewing = Read("viewing-status.json");
    ASSERT_TRUE(viewing);
    EXPECT_EQ((*viewing)["viewers"], c.viewers);
    EXPECT_EQ((*viewing)["controllers"], c.controllers);
    EXPECT_EQ((*viewing)["targets"], nlohmann::json(c.targets));
    ASSERT_TRUE((*viewing)["expiresAt"].is_string());
    auto expiresAt = ParseUtcMillis((*viewing)["expiresAt"]);
    ASSERT_TRUE(expiresAt) << *viewing;
    // The end time was counted from the moment of the command, so a little of the duration has
    // passed by now: 30 seconds may read as 29.9.
    EXPECT_NEAR(SecondsFromNow(*expiresAt), c.seconds, 3.0);
  }
}

TEST_F(StandInWorker, SimulatedViewerRefusesWhatItDoesNotUnderstand) {
  // Covers numbers that are negative, not numeric, empty or followed by other characters, an
  // option without its value, a zero duration, an empty target and an unknown option. A good
  // argument before a bad one does not save the call.
  const std::vector<std::string> cases[] = {
      {"viewers=-1"},     {"viewers=two"},     {"controllers="}, {"viewers=1", "--seconds"},
      {"--seconds", "0"}, {"--seconds", "5s"}, {"target="},      {"--viewers=1"},
  };
  for (const auto& arguments : cases) {
    std::vector<std::string> argv = {"--simulate-viewer"};
    std::string label;
    for (const auto& a : arguments) label += a + " ";
    SCOPED_TRACE(label);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    EXPECT_EQ(RunCommand(argv), 2);
    // The folder is new for this test and no case may write, so one report from any of them would
    // show here.
    EXPECT_FALSE(fs::exists(folder_ / "viewing-status.json"));
  }
}

// Follows one conversation from an empty state through requests, decisions and a cancel to a
// restart. The later steps use ids and counts from the earlier ones, so their order matters.
TEST_F(StandInWorker, KeepsTheConversationAndFollowsTheAppsCommands) {
  WriteSettings(Settings(true, true));
  StartWorker();
  // Any content will do: the point is that the worker writes the file before anything has
  // happened.
  auto empty = WaitForSupport([](const nlohmann::json&) { return true; });
  ASSERT_TRUE(empty) << "no support/state.json";
  EXPECT_EQ((*empty)["messages"], nlohmann::json::array());
  EXPECT_EQ((*empty)["transfers"], nlohmann::json::array());

  ASSERT_EQ(RunCommand({"--operator-message", "Hello, may I help?"}), 0);
  ASSERT_EQ(RunCommand({"--operator-request", "direction=upload", "path=/tmp/in.txt", "size=3000"}),
            0);
  ASSERT_EQ(RunCommand({"--operator-request", "direction=download", "path=/tmp/out.txt"}), 0);
  ASSERT_EQ(RunCommand({"--operator-request", "direction=browse", "path=/home"}), 0);
  // The message was posted before the three requests, and files are taken in by time of writing,
  // so it is there once all three transfers are.
  auto asked = WaitForSupport([](const nlohmann::json& s) { return s["transfers"].size() == 3; });
  ASSERT_TRUE(asked);
  ASSERT_EQ((*asked)["messages"].size(), 1u);
  EXPECT_EQ((*asked)["messages"][0]["from"], "Gateway");
  EXPECT_EQ((*asked)["messages"][0]["text"], "Hello, may I help?");
  EXPECT_TRUE((*asked)["messages"][0]["id"].is_string());
  EXPECT_EQ(TransferState(*asked, "/tmp/in.txt"), "pending");
  // The worker makes up these ids, so the test has to read them from the state before it can
  // decide on the transfers.
  const std::string upload = TransferAt(*asked, "/tmp/in.txt")->at("id");
  const std::string download = TransferAt(*asked, "/tmp/out.txt")->at("id");
  const std::string browse = TransferAt(*asked, "/home")->at("id");
  // The starting value for the check that the commands raise the counter.
  const std::int64_t notification = (*asked)["notification"];

  // One chat message, two requests allowed and one declined; the letters are just file names.
  WriteCommand("A", {{"action", "chat"}, {"text", "Yes please"}});
  WriteCommand("B", {{"action", "decision"}, {"id", upload}, {"allow", 1}});
  WriteCommand("C", {{"action", "decision"}, {"id", download}, {"allow", 0}});
  WriteCommand("D", {{"action", "decision"}, {"id", browse}, {"allow", 1}});
  // A command still being written is no command yet.
  fs::create_directories(folder_ / "support/commands");
  // Broken JSON under a name that is not taken in: if the worker read it all the same, the file
  // would be gone from the folder below.
  ASSERT_TRUE(orvelle::WriteFileAtomically(folder_ / "support/commands/E.tmp", "{\"act"));

  // Waits for the upload to finish, which takes 15 steps of 200 bytes, and for the chat reply as
  // the second message.
  auto done = WaitForSupport([](const nlohmann::json& s) {
    return TransferState(s, "/tmp/in.txt") == "done" && s["messages"].size() == 2;
  });
  ASSERT_TRUE(done) << *Read("support/state.json");
  // The person's messages carry the name from the settings, not a fixed one.
  EXPECT_EQ((*done)["messages"][1]["from"], "Test computer");
  EXPECT_EQ((*done)["messages"][1]["text"], "Yes please");
  EXPECT_EQ(TransferAt(*done, "/tmp/in.txt")->at("position"), 3000);
  EXPECT_EQ(TransferState(*done, "/tmp/out.txt"), "declined");
  EXPECT_EQ(TransferState(*done, "/home"), "allowed");  // browsing lasts until it is stopped
  EXPECT_GT((*done)["notification"].get<std::int64_t>(), notification);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder_ / "support/commands"))
    left.push_back(entry.path().filename().string());
  // Commands taken in are removed, and the unfinished one is left alone.
  EXPECT_EQ(left, std::vector<std::string>{"E.tmp"});

  // Works because browsing is still "allowed"; a cancel does not look at "allow".
  WriteCommand("F", {{"action", "cancel"}, {"id", browse}, {"allow", 0}});
  EXPECT_TRUE(WaitForSupport(
      [](const nlohmann::json& s) { return TransferState(s, "/home") == "cancelled"; }));

  // A restart keeps the conversation.
  ASSERT_EQ(kill(worker_, SIGTERM), 0);
  // The old worker has to be gone before the next one starts, or two would share the folder; this
  // also clears worker_ for the new pid.
  ASSERT_EQ(WaitForWorkerExit(), 0);
  StartWorker();
  // It does not matter whether the new worker is up yet, since the request waits in the inbox as a
  // file.
  ASSERT_EQ(RunCommand({"--operator-message", "Still there?"}), 0);
  // Two messages kept from before and the new one make three.
  auto kept = WaitForSupport([](const nlohmann::json& s) { return s["messages"].size() == 3; });
  ASSERT_TRUE(kept);
  EXPECT_EQ((*kept)["messages"][0]["text"], "Hello, may I help?");
}

TEST_F(StandInWorker, TheOperatorCommandsRefuseWhatTheyDoNotUnderstand) {
  // Covers missing, empty and surplus message texts, requests without a direction or a path, an
  // unknown direction, and sizes that are negative or end in a letter.
  const std::vector<std::string> cases[] = {
      {"--operator-message"},
      {"--operator-message", ""},
      {"--operator-message", "a", "b"},
      {"--operator-request", "path=/x"},
      {"--operator-request", "direction=upload"},
      {"--operator-request", "direction=sideways", "path=/x"},
      {"--operator-request", "direction=upload", "path=/x", "size=-1"},
      {"--operator-request", "direction=upload", "path=/x", "size=1k"},
  };
  for (const auto& arguments : cases) {
    std::string label;
    for (const auto& a : arguments) label += a + " ";
    SCOPED_TRACE(label);
    EXPECT_EQ(RunCommand(arguments), 2);
    // Posting a request creates this folder, so its absence shows that each case was refused
    // before anything was written.
    EXPECT_FALSE(fs::exists(folder_ / "support/operator"));
  }
}

}  // namespace

}  // namespace orvelle::demo
