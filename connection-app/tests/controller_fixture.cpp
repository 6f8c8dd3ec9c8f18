/*
 * Builds a throwaway runtime folder for each test and runs a controller in it whose alerts, system
 * services and background work are replaced by scripted ones. The constructor makes the folder and
 * a minimal bundle; a test then writes its settings, status or worker script and calls
 * MakeController, which may be repeated. Worker scripts leave their traces in log files in that
 * folder, which the tests read back. The destructor ends the worker, then the controller, and
 * deletes the folder last.
 */
#include "controller_fixture.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fstream>
#include <sstream>

#include <atomic_file.h>
#include <file_text.h>
#include <internet_time.h>
#include <json_io.h>
#include <poll_until.h>
#include <QCoreApplication>

namespace orvelle::connection_app {

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  return orvelle::testing::PollUntil(
      [&] {
        // The condition is tested before events are processed, so a round in which it already
        // holds runs none.
        if (condition()) return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return false;
      },
      timeout, std::chrono::milliseconds(10));
}

ControllerTest::ControllerTest() {
  // mkdtemp replaces the six X characters in place, so it needs this writable string and not a
  // temporary.
  std::string pattern = (std::filesystem::temp_directory_path() / "connection-app-XXXXXX").string();
  temp_ = ::mkdtemp(pattern.data());
  runtime = temp_;
  bundle = QString::fromStdString((runtime / "VelmarGatewayConnection.app").string());
  std::filesystem::create_directories(runtime / "VelmarGatewayConnection.app/Contents");
  WriteInfoPlist("<key>CFBundleVersion</key><string>7</string>");
}

ControllerTest::~ControllerTest() {
  // The worker's pid is known only through the controller, so the worker has to be killed before
  // the controller is reset.
  KillWorker();
  controller.reset();
  std::error_code ignored;
  // A test may have taken away permissions on the folder, and without them its entries could not
  // be removed. Errors go to ignored because a destructor must not throw.
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(temp_, ignored);
}

// Workers outlive the controller by design; a test must not leave its own behind. The worker
// leads its own process group, so this also ends a child of a script worker that would otherwise
// finish its step (a status written late) after the test moved on.
void ControllerTest::KillWorker() {
  // The pid is used only while the worker counts as running, since the number of a reaped process
  // can be given to another one.
  if (controller && controller->worker && controller->worker->isRunning()) {
    ::kill(-controller->worker->pid(), SIGKILL);
    ::waitpid(controller->worker->pid(), nullptr, 0);
  }
}

void ControllerTest::MakeController() {
  KillWorker();
  // This destroys the previous controller together with its fakes, so services and background
  // dangle until they are set again below.
  controller = std::make_unique<ConnectionController>(bundle);
  auto fakeServices = std::make_unique<FakeSystemServices>();
  fakeServices->autostart = runtime / "config" / "autostart";
  // The raw pointer is taken before the move, which leaves fakeServices empty.
  services = fakeServices.get();
  controller->services = std::move(fakeServices);
  auto fakeBackground = std::make_unique<FakeBackgroundWork>();
  background = fakeBackground.get();
  controller->background = std::move(fakeBackground);
  // With answers holding only 1, the first alert gets 1 and the next gets 0. Neither list is
  // cleared here, so both carry over to a later controller.
  controller->answerAlert = [this](const Alert& alert) {
    alerts.push_back(alert);
    if (answers.empty()) return 0;
    int answer = answers.front();
    answers.pop_front();
    return answer;
  };
}

void ControllerTest::MakeControllerWithWindows() {
  MakeController();
  controller->buildWindows();
}

void ControllerTest::Write(const std::string& name, const std::string& content, mode_t mode) const {
  std::filesystem::create_directories(File(name).parent_path());
  // A failed ASSERT leaves only this function: the test is marked as failed but its caller goes
  // on.
  ASSERT_TRUE(orvelle::WriteFileAtomically(File(name), content, mode)) << name;
}

const char* Describe(HostileFile kind) {
  switch (kind) {
    case HostileFile::kFifo:
      return "FIFO";
    case HostileFile::kLinkToDevZero:
      return "link to /dev/zero";
    case HostileFile::kOneGibibyte:
      return "1 GiB file";
  }
  return "";
}

void ControllerTest::WriteHostile(const std::string& name, HostileFile kind) const {
  std::filesystem::create_directories(File(name).parent_path());
  // mkfifo and create_symlink fail on an existing name, and the ofstream below would follow an old
  // link instead of creating a file.
  std::filesystem::remove(File(name));
  switch (kind) {
    case HostileFile::kFifo:
      // Opening a FIFO for reading in blocking mode waits for a writer, and none is started here.
      ASSERT_EQ(::mkfifo(File(name).c_str(), 0644), 0) << name;
      break;
    case HostileFile::kLinkToDevZero:
      std::filesystem::create_symlink("/dev/zero", File(name));
      break;
    case HostileFile::kOneGibibyte:
      std::ofstream(File(name)).close();
      // Extends the empty file to 1,073,741,824 bytes without writing data, so it takes little
      // disk space where sparse files are supported.
      std::filesystem::resize_file(File(name), std::uintmax_t{1} << 30);
      break;
  }
}

std::optional<std::string> ControllerTest::Contents(const std::string& name) const {
  // exists follows links, so a dangling link counts as a missing file.
  if (!std::filesystem::exists(File(name))) return std::nullopt;
  return orvelle::testing::FileText(File(name));
}

std::optional<nlohmann::json> ControllerTest::Json(const std::string& name) const {
  return orvelle::ReadJsonObjectFile(File(name), 1 << 20);
}

void ControllerTest::WriteInfoPlist(const std::string& entries) const {
  Write("VelmarGatewayConnection.app/Contents/Info.plist",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\"><dict>" +
            entries + "</dict></plist>\n");
}

void ControllerTest::WriteStatus(nlohmann::json fields, double ageSeconds) const {
  // Fractions are kept: 2.5 gives a time two and a half seconds ago, and a negative age gives one
  // in the future.
  auto age = std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::duration<double>(ageSeconds));
  // Replaces any updatedAt the caller put in fields, which is this function's own copy.
  fields["updatedAt"] = FormatInternetDateTime(InstantOf(std::chrono::system_clock::now() - age));
  Write("connection-status.json", fields.dump());
}

// The run number is the line count of starts.log, so it continues across controllers in one test.
// With writes {3, -1}, run 1 writes three rounds, run 2 writes forever, and run 3 finds an empty
// field and falls back to the last entry, so the list must not be empty. With writes 3 and linger
// 2, rounds 0 to 2 write, 3 and 4 only sleep, and round 5 exits. The message lands inside a quoted
// printf format, so it must not contain quotes, percent signs or backslashes.
void ControllerTest::WriteWorker(const ScriptWorker& worker) const {
  std::ostringstream writes;
  for (int w : worker.writes) writes << w << ' ';
  std::ostringstream script;
  script << "#!/bin/sh\n"
         // The trap comes first: a logged start then promises a logged termination.
         << "trap 'echo $$ >> terminated.log; exit 0' TERM\n"
         << "echo $$ >> starts.log\n"
         << "run=$(wc -l < starts.log)\n"
         << "writes=$(echo '" << writes.str() << "' | cut -d' ' -f$run)\n"
         << "[ -z \"$writes\" ] && writes=" << worker.writes.back() << "\n"
         << "linger=" << worker.lingerRounds << "\n"
         << "i=0\n"
         << "while :; do\n"
         << "  if [ \"$writes\" -lt 0 ] || [ $i -lt \"$writes\" ]; then\n"
         << "    at=$(date -u -d '-" << worker.ageSeconds << " seconds' +%Y-%m-%dT%H:%M:%S.%3NZ)\n"
         << "    printf '{\"state\":\"connected\",\"message\":\"" << worker.message
         << "\",\"updatedAt\":\"%s\"}' \"$at\" > .status.tmp\n"
         << "    mv .status.tmp connection-status.json\n"
         << "  elif [ \"$linger\" -ge 0 ] && [ $i -ge $((writes + linger)) ]; then\n"
         << "    exit 0\n"
         << "  fi\n"
         << "  i=$((i + 1))\n"
         << "  sleep 0.1\n"
         << "done\n";
  Write("Tessaro", script.str(), 0755);
}

// A file that does not exist gives an empty list, so Starts() is 0 before the first start.
std::vector<std::string> ControllerTest::Lines(const std::string& name) const {
  std::vector<std::string> lines;
  std::ifstream in(File(name));
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace orvelle::connection_app
