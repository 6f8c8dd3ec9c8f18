/*
 * Runs a child program with pipes on its standard input and output and talks to it one line at a
 * time. The constructor spawns it with an adjusted environment, exchange() pairs each request with
 * the next line read, and the destructor ends it by closing its input. The two measuring methods
 * read the child's /proc entries, so they depend on it still being there.
 */
#include "helper_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

extern char** environ;

namespace orvelle::bench {

HelperProcess::HelperProcess(const std::string& program, const std::string& display) {
  int toChild[2];
  int fromChild[2];
  // Close-on-exec keeps the child from inheriting the raw pipe ends; the dup2 copies on 0 and 1
  // lack the flag and survive. A child holding its own copy of the write end would never see its
  // input end.
  if (pipe2(toChild, O_CLOEXEC) != 0) return;
  if (pipe2(fromChild, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
  std::vector<std::string> environment;
  // On an X display, a Wayland session around the benchmark is not passed on; without one (the
  // Wayland benchmark) the compositor named in this process' environment is.
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "DISPLAY=", 8) == 0) continue;
    if (!display.empty() && std::strncmp(*entry, "WAYLAND_DISPLAY=", 16) == 0) continue;
    environment.emplace_back(*entry);
  }
  environment.push_back("DISPLAY=" + display);
  // Pointers are taken only once `environment` is complete, since a growing vector may move its
  // strings.
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string path = program;
  char* argv[] = {path.data(), nullptr};
  if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop the child's ends: with the reply pipe's write end still open here, read()
  // would not report end of file after the child exits.
  close(toChild[0]);
  close(fromChild[1]);
  in_ = toChild[1];
  out_ = fromChild[0];
}

// Closing the input comes before the wait, which blocks until the child exits.
HelperProcess::~HelperProcess() {
  if (in_ >= 0) close(in_);
  if (pid_ > 0) waitpid(pid_, nullptr, 0);
  if (out_ >= 0) close(out_);
}

bool HelperProcess::exchange(const std::string& request, std::string& reply) {
  const std::string line = request + "\n";
  for (std::size_t written = 0; written < line.size();) {
    const ssize_t n = write(in_, line.data() + written, line.size() - written);
    if (n <= 0) return false;
    written += static_cast<std::size_t>(n);
  }
  // Bytes already searched are not scanned again. Anything after the newline is kept for the next
  // call: "ab\ncd" gives the reply "ab" and leaves "cd".
  std::size_t searched = 0;
  for (;;) {
    const std::size_t end = buffered_.find('\n', searched);
    if (end != std::string::npos) {
      reply.assign(buffered_, 0, end);
      buffered_.erase(0, end + 1);
      return true;
    }
    searched = buffered_.size();
    char chunk[1 << 16];
    const ssize_t n = read(out_, chunk, sizeof chunk);
    if (n <= 0) return false;
    buffered_.append(chunk, static_cast<std::size_t>(n));
  }
}

// Adds up the first schedstat field, nanoseconds on the CPU, over the tasks listed at this moment:
// 2500000000 adds 2.5. A task that vanishes before its file is read adds nothing.
double HelperProcess::cpuSeconds() const {
  const std::string tasks = "/proc/" + std::to_string(pid_) + "/task";
  DIR* directory = opendir(tasks.c_str());
  if (directory == nullptr) return 0;
  double total = 0;
  while (const dirent* entry = readdir(directory)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream schedstat(tasks + "/" + entry->d_name + "/schedstat");
    unsigned long long onCpu = 0;
    if (schedstat >> onCpu) total += static_cast<double>(onCpu) * 1e-9;
  }
  closedir(directory);
  return total;
}

long long HelperProcess::peakResidentBytes() const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // The kernel reports kB, and atoll skips the padding and stops at the unit: "VmHWM:   5120 kB"
    // gives 5120 * 1024 = 5242880.
    if (line.rfind("VmHWM:", 0) == 0) return std::atoll(line.c_str() + 6) * 1024;
  }
  return 0;
}

}  // namespace orvelle::bench
