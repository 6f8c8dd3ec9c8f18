// Typing as the worker asks for it: one "text" request of 1000 characters that the keyboard layout
// has, answered by VelmarWindowHelper over its standard streams, side by side with another helper
// binary (an earlier build) on the same private Xvfb. An xterm running `cat` writes what it
// receives to a file, which tells whether every character arrived. See README.md.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "helper_process.h"
#include "x_server.h"

namespace orvelle::bench {
namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  int runs = 7;
  std::string helper = ORVELLE_WINDOW_HELPER;
  std::string baseline;
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every printable ASCII character in turn (Shift on about half of them), ending in a line break
// so that `cat` writes the line out.
std::string LayoutText() {
  std::string text;
  for (int i = 0; text.size() < 999; ++i) text += static_cast<char>(' ' + i % 95);
  return text + "\n";
}

// The xterm's window as the helper lists it.
std::string TerminalId(HelperProcess& helper) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string reply;
    if (!helper.exchange(R"({"method":"windows"})", reply)) return {};
    const auto listing = nlohmann::json::parse(reply, nullptr, false);
    if (listing.contains("result")) {
      for (const auto& entry : listing["result"]["windows"]) {
        const std::string title = entry.value("title", "");
        if (title.find("typing-target") != std::string::npos) return entry["id"];
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return {};
}

// Seconds from writing the request to reading its reply; none when the helper failed or the text
// did not reach the terminal whole within a few seconds.
std::optional<double> TypeOnce(HelperProcess& helper, const std::string& id,
                               const std::string& text, const std::string& received) {
  const std::size_t before = ReadFile(received).size();
  const std::string request =
      nlohmann::json{{"method", "input"},
                     {"params", {{"action", "text"}, {"windowId", id}, {"text", text}}}}
          .dump();
  std::string reply;
  const auto start = Clock::now();
  if (!helper.exchange(request, reply)) return std::nullopt;
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (reply != R"({"result":{}})") {
    std::fprintf(stderr, "typing failed: %s\n", reply.c_str());
    return std::nullopt;
  }
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < deadline) {
    const std::string all = ReadFile(received);
    if (all.size() >= before + text.size()) {
      if (all.compare(before, text.size(), text) == 0) return seconds;
      std::fprintf(stderr, "the terminal received something else: %s\n", all.c_str() + before);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::fprintf(stderr, "the text did not arrive whole\n");
  return std::nullopt;
}

int Run(const Options& options) {
  testing::XServerOptions serverOptions;
  serverOptions.width = 1280;
  serverOptions.height = 800;
  serverOptions.windowManager = true;
  testing::XServer server(serverOptions);
  if (!server.ok()) {
    std::fprintf(stderr, "no X server: %s\n", server.error().c_str());
    return 2;
  }
  char directory[] = "/tmp/typing-bench-XXXXXX";
  if (mkdtemp(directory) == nullptr) return 2;
  const std::string received = std::string(directory) + "/received.txt";
  // Canonical mode without echo: cat sees each line once, exactly as typed.
  const pid_t terminal =
      testing::StartProcess({"xterm", "-title", "typing-target", "-geometry", "100x20+50+50", "-e",
                             "sh", "-c", "stty -echo; exec cat > " + received},
                            {"DISPLAY=" + server.display()});

  struct Contender {
    const char* name;
    std::unique_ptr<HelperProcess> process;
    std::string id;
    std::vector<double> times;
  };
  std::vector<Contender> contenders;
  contenders.push_back(
      {"helper", std::make_unique<HelperProcess>(options.helper, server.display()), {}, {}});
  if (!options.baseline.empty()) {
    contenders.push_back(
        {"baseline", std::make_unique<HelperProcess>(options.baseline, server.display()), {}, {}});
  }
  const std::string text = LayoutText();
  bool ok = terminal > 0;
  for (Contender& contender : contenders) {
    contender.id = ok ? TerminalId(*contender.process) : "";
    ok = ok && !contender.id.empty() && TypeOnce(*contender.process, contender.id, text, received);
  }
  for (int run = 0; ok && run < options.runs; ++run) {
    for (Contender& contender : contenders) {
      const auto seconds = TypeOnce(*contender.process, contender.id, text, received);
      if (!seconds) ok = false;
      if (seconds) contender.times.push_back(*seconds);
    }
  }
  testing::StopProcess(terminal);
  std::remove(received.c_str());
  std::remove(directory);
  if (!ok) {
    std::fprintf(stderr, "the measurement failed\n");
    return 2;
  }
  std::printf(
      "typing benchmark: 1000 layout characters in one \"text\" request, %d runs, medians\n",
      options.runs);
  for (const Contender& contender : contenders) {
    std::printf("  %-9s %8.1f ms (%s)\n", contender.name, Median(contender.times) * 1e3,
                contender.name == std::string("helper") ? options.helper.c_str()
                                                        : options.baseline.c_str());
  }
  if (contenders.size() < 2) return 0;
  const double ratio = Median(contenders[0].times) / Median(contenders[1].times);
  const bool met = ratio <= 0.2;
  std::printf("  %-58s %8.3f x (limit 0.200) %s\n", "helper / baseline", ratio,
              met ? "met" : "MISSED");
  return met ? 0 : 1;
}

}  // namespace
}  // namespace orvelle::bench

int main(int argc, char** argv) {
  orvelle::bench::Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "--runs") {
      options.runs = std::max(1, std::atoi(argv[i + 1]));
    } else if (name == "--helper") {
      options.helper = argv[i + 1];
    } else if (name == "--baseline") {
      options.baseline = argv[i + 1];
    } else {
      std::fprintf(stderr, "usage: %s [--runs N] [--helper PROGRAM] [--baseline PROGRAM]\n",
                   argv[0]);
      return 2;
    }
  }
  return orvelle::bench::Run(options);
}
