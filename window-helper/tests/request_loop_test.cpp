// The reader loop over real streams, and the main loop that serves it.

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "helper_fixture.h"
#include "main_loop.h"
#include "poll_until.h"
#include "request_loop.h"

namespace orvelle::window_helper::testing {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;

class RequestLoopTest : public HelperTest {
 protected:
  // Serves `input` and gives the reply lines.
  std::vector<std::string> serve(const std::string& input) {
    std::FILE* in = ::fmemopen(const_cast<char*>(input.data()), input.size(), "r");
    char* written = nullptr;
    std::size_t size = 0;
    std::FILE* out = ::open_memstream(&written, &size);
    ServeRequests(helper, in, out);
    std::fclose(in);
    std::fclose(out);
    std::vector<std::string> lines;
    std::string all(written, size);
    std::free(written);
    for (std::size_t at = 0; at < all.size();) {
      const std::size_t end = all.find('\n', at);
      lines.push_back(all.substr(at, end - at));
      at = end + 1;
    }
    return lines;
  }
};

TEST_F(RequestLoopTest, EveryLineGetsOneReplyInOrderAndBadLinesDoNotStopTheLoop) {
  const std::string input =
      "{\"method\":\"releasePointer\"}\n"
      "\n"
      "[1]\n"
      "{\"method\":\"x\",\"s\":\"\xff\"}\n"
      "{\"method\":\"capture\",\"params\":{\"windowId\":\"nothing\"}}\n"
      "{\"method\":\"releasePointer\"}";  // the last line may lack its newline
  const std::vector<std::string> lines = serve(input);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "{\"result\":{}}");
  EXPECT_TRUE(json::parse(lines[1]).contains("error"));
  EXPECT_EQ(lines[2], "{\"error\":\"Invalid request.\"}");
  EXPECT_EQ(lines[3], "{\"error\":\"Invalid request.\"}");
  EXPECT_EQ(lines[4], "{\"error\":\"Selected window is no longer available. Refresh the list.\"}");
  EXPECT_EQ(lines[5], "{\"result\":{}}");
}

// A 100 MB line of nested arrays once took 3.9 GB and 17 s. A line above 16 MiB and nesting
// deeper than requests ever do are refused, and the lines after them are served as usual.
TEST_F(RequestLoopTest, LongLinesAndDeepNestingAreRefusedWithoutKeepingThem) {
  const std::string release = "{\"method\":\"releasePointer\"}\n";
  std::string longLine = "{\"method\":\"releasePointer\",\"pad\":\"";
  longLine.append((16 << 20) + 1, 'x');
  longLine += "\"}\n";
  std::string deep = std::string(1 << 20, '[') + std::string(1 << 20, ']') + "\n";
  const std::string nested33 =
      "{\"method\":\"releasePointer\",\"params\":{\"a\":" + std::string(31, '[') +
      std::string(31, ']') + "}}\n";
  const std::string nested32 =
      "{\"method\":\"releasePointer\",\"params\":{\"a\":" + std::string(30, '[') +
      std::string(30, ']') + "}}\n";
  const std::string nulAfterTheObject = std::string("{\"method\":\"releasePointer\"}\0junk\n", 33);
  const std::string bracketsInAString =
      "{\"method\":\"releasePointer\",\"s\":\"" + std::string(100, '[') + "\\\"\"}\n";
  struct rusage before, after;
  ::getrusage(RUSAGE_SELF, &before);
  const auto start = std::chrono::steady_clock::now();
  const std::vector<std::string> lines = serve(longLine + release + deep + nested33 + nested32 +
                                               bracketsInAString + nulAfterTheObject + release);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  ::getrusage(RUSAGE_SELF, &after);
  // The input itself is about 19 MB; the refused lines cost no tree and no second copy.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 200 * 1024) << "kilobytes grown";
  EXPECT_THAT(lines,
              ElementsAre("{\"error\":\"Invalid request.\"}", "{\"result\":{}}",
                          "{\"error\":\"Invalid request.\"}", "{\"error\":\"Invalid request.\"}",
                          "{\"result\":{}}", "{\"result\":{}}", "{\"error\":\"Invalid request.\"}",
                          "{\"result\":{}}"));
}

TEST_F(RequestLoopTest, TheEndOfInputReleasesAHeldButton) {
  const std::vector<std::string> lines = serve(
      "{\"method\":\"input\",\"params\":{\"action\":\"pointerDown\",\"windowId\":\"display:7\","
      "\"_pointerOwner\":\"A\",\"x\":0.25,\"y\":0.5}}\n");
  EXPECT_THAT(lines, ElementsAre("{\"result\":{}}"));
  EXPECT_THAT(desktop.events(),
              ElementsAre("moved 479.75,539.5", "leftDown 479.75,539.5", "leftUp 479.75,539.5"));
  EXPECT_FALSE(desktop.leftButtonDown());
}

TEST_F(RequestLoopTest, ALongLineIsReadWhole) {
  const std::string text(3 << 20, 'a');
  const std::vector<std::string> lines =
      serve("{\"method\":\"windows\",\"padding\":\"" + text + "\"}\n");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(json::parse(lines[0]).contains("result"));
}

TEST(MainLoop, RunsJobsOnItsThreadTicksAndEndsOnTerminate) {
  MainLoop* loop = nullptr;
  std::thread::id mainId;
  std::atomic<int> ticks = 0;
  std::mutex mutex;
  std::condition_variable started;
  std::thread main([&] {
    MainLoop own;
    {
      std::lock_guard<std::mutex> hold(mutex);
      loop = &own;
      mainId = std::this_thread::get_id();
    }
    started.notify_all();
    own.run(0.01, [&] { ++ticks; });
  });
  {
    std::unique_lock<std::mutex> hold(mutex);
    started.wait(hold, [&] { return loop != nullptr; });
  }
  std::thread::id ranOn;
  loop->runAndWait([&] {
    ranOn = std::this_thread::get_id();
    // A job that itself asks for the main thread runs at once instead of waiting for itself.
    loop->runAndWait([&] {});
  });
  EXPECT_EQ(ranOn, mainId);
  ::orvelle::testing::PollUntil([&] { return ticks >= 3; }, std::chrono::seconds(10));
  EXPECT_GE(ticks, 3);
  loop->terminate();
  main.join();
}

TEST(MainLoop, MayBeDestroyedAsSoonAsRunReturns) {
  // The program's main returns, and the loop dies, once Run ends; the reader that asked for the
  // termination is then still waking up inside Terminate. Repeated so that the interleaving where
  // it wakes late comes up (the sanitizer build reports any touch of the freed loop).
  for (int round = 0; round < 200; ++round) {
    std::atomic<MainLoop*> loop = nullptr;
    std::thread main([&] {
      auto own = std::make_unique<MainLoop>();
      loop = own.get();
      own->run(3600, [] {});
      own.reset();
    });
    while (loop == nullptr) std::this_thread::yield();
    loop.load()->terminate();
    main.join();
  }
}

}  // namespace
}  // namespace orvelle::window_helper::testing
