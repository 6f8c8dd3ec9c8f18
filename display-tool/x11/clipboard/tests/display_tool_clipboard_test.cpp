// The clipboard methods of the real VelmarDisplaySettings, run from outside the way its caller
// runs it, against a private X server with xclip as the other application.

#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "base64.h"
#include "clipboard_fixture.h"

namespace orvelle::display_tool::testing {
namespace {

using nlohmann::json;
using orvelle::testing::RunProcess;

class DisplayToolClipboardTest : public ClipboardTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(ORVELLE_DISPLAY_TOOL))
        << ORVELLE_DISPLAY_TOOL << " is not built";
    ClipboardTest::SetUp();
  }

  // Nothing the tool started may outlive the server.
  void TearDown() override {
    const std::string gone = display();
    ClipboardTest::TearDown();
    for (const char* name : {"clipboard-owner", "clipboard-count"}) {
      EXPECT_TRUE(PollUntil([&] { return ProcessesOnDisplay(name, gone).empty(); }))
          << name << " outlived the X server";
    }
  }

  json run(const json& request) {
    auto result = RunProcess({ORVELLE_DISPLAY_TOOL}, request.dump(), environment(), 20);
    EXPECT_EQ(result.status, 0) << "the tool did not exit on its own";
    EXPECT_EQ(result.err, "");
    json reply = json::parse(result.out, nullptr, false);
    EXPECT_TRUE(reply.is_object()) << result.out;
    // An empty object stands in for a broken reply, so that the checks after it fail cleanly.
    return reply.is_object() ? reply : json::object();
  }

  std::int64_t sequence() {
    json reply = run({{"method", "clipboardSequence"}});
    EXPECT_TRUE(reply.contains("sequence")) << reply.dump();
    return reply.value("sequence", std::int64_t{-1});
  }

  json writeImage(const std::string& mimeType, const std::string& path) {
    const std::string bytes = FileText(path);
    return run({{"method", "clipboard"},
                {"params",
                 {{"mimeType", mimeType},
                  {"data", Base64Encode({reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                         bytes.size()})}}}});
  }

  // The image of a clipboardRead reply, saved as a file.
  std::string savedImage(const json& reply, const std::string& name) {
    EXPECT_EQ(reply.value("mimeType", ""), "image/png") << reply.dump().substr(0, 200);
    auto bytes = Base64DecodeStrict(reply.value("data", ""));
    EXPECT_TRUE(bytes);
    const std::string path = tempPath(name);
    WriteFile(path, bytes ? std::string(bytes->begin(), bytes->end()) : "");
    return path;
  }

  bool offers(const std::string& target) {
    auto targets = xclipTargets();
    return std::find(targets.begin(), targets.end(), target) != targets.end();
  }
};

const char* kNonAscii = "Grüße – “quoted” · 日本語 😀";

TEST_F(DisplayToolClipboardTest, NonAsciiTextTravelsBothWays) {
  EXPECT_EQ(
      run({{"method", "clipboard"}, {"params", {{"mimeType", "text/plain"}, {"text", kNonAscii}}}}),
      json::object());
  EXPECT_EQ(xclipPaste("UTF8_STRING"), kNonAscii);

  xclipCopyText(std::string("xclip: ") + kNonAscii);
  EXPECT_EQ(run({{"method", "clipboardRead"}}),
            json({{"mimeType", "text/plain"}, {"text", std::string("xclip: ") + kNonAscii}}));
}

TEST_F(DisplayToolClipboardTest, ReadTextIsLimitedTo100000CodeUnits) {
  std::string euros;  // one code unit in three bytes: the longest text that is accepted
  for (int i = 0; i < 100'000; ++i) euros += "€";
  xclipCopyText(euros);
  EXPECT_EQ(run({{"method", "clipboardRead"}}),
            json({{"mimeType", "text/plain"}, {"text", euros}}));
  for (const std::string& tooLong : {euros + "€", std::string(10'000'000, 'x')}) {
    SCOPED_TRACE(tooLong.size());
    xclipCopyText(tooLong);
    EXPECT_EQ(run({{"method", "clipboardRead"}}),
              json({{"error", "Remote clipboard text exceeds 100,000 characters."}}));
  }
}

TEST_F(DisplayToolClipboardTest, MegabytePngTravelsBothWays) {
  const std::string png = makeNoisePng("noise.png", 600, 600);
  ASSERT_GT(std::filesystem::file_size(png), 1'000'000u);
  const std::string signature = pixelSignature(png);

  EXPECT_EQ(writeImage("image/png", png), json::object());
  const std::string pasted = tempPath("pasted.png");
  WriteFile(pasted, xclipPaste("image/png"));
  EXPECT_EQ(pixelSignature(pasted), signature);

  xclipCopy(png, "image/png");
  json reply = run({{"method", "clipboardRead"}});
  EXPECT_EQ(reply.value("width", 0), 600);
  EXPECT_EQ(reply.value("height", 0), 600);
  EXPECT_EQ(pixelSignature(savedImage(reply, "read.png")), signature);
}

TEST_F(DisplayToolClipboardTest, PngDeclaredAsJpegIsOfferedAsPngAndTiff) {
  const std::string png = makeNoisePng("small.png", 40, 30);
  EXPECT_EQ(writeImage("image/jpeg", png), json::object());
  EXPECT_TRUE(offers("image/png"));
  EXPECT_TRUE(offers("image/tiff"));
  EXPECT_FALSE(offers("image/jpeg"));
  const std::string tiff = tempPath("pasted.tiff");
  WriteFile(tiff, xclipPaste("image/tiff"));
  EXPECT_EQ(pixelSignature(tiff), pixelSignature(png));
}

TEST_F(DisplayToolClipboardTest, TiffOnlyImageIsReadAsPng) {
  const std::string tiff = tempPath("only.tiff");
  ASSERT_EQ(RunProcess({"convert", makeNoisePng("source.png", 70, 50), "TIFF:" + tiff}).status, 0);
  xclipCopy(tiff, "image/tiff");
  json reply = run({{"method", "clipboardRead"}});
  EXPECT_EQ(reply.value("width", 0), 70);
  EXPECT_EQ(reply.value("height", 0), 50);
  EXPECT_EQ(pixelSignature(savedImage(reply, "read.png")), pixelSignature(tiff));
}

TEST_F(DisplayToolClipboardTest, SequenceChangesWithEveryCopyAndOnlyThen) {
  const json write = {{"method", "clipboard"},
                      {"params", {{"mimeType", "text/plain"}, {"text", "written"}}}};
  const struct {
    const char* name;
    std::function<void()> change;
  } changes[] = {
      {"xclip copies", [&] { xclipCopyText("same"); }},
      {"xclip copies the same again", [&] { xclipCopyText("same"); }},
      {"the tool writes", [&] { EXPECT_EQ(run(write), json::object()); }},
      {"the tool writes the same again", [&] { EXPECT_EQ(run(write), json::object()); }},
  };
  std::int64_t before = sequence();
  for (const auto& row : changes) {
    SCOPED_TRACE(row.name);
    row.change();
    const std::int64_t after = sequence();
    EXPECT_NE(after, before);
    EXPECT_EQ(sequence(), after) << "the next run without a change";
    before = after;
  }
}

TEST_F(DisplayToolClipboardTest, ReadWaitsForACopyAfterTheSequence) {
  xclipCopyText("before");
  const std::int64_t current = sequence();  // the observer runs from here on
  json reply;
  std::thread reader([&] {
    reply = run({{"method", "clipboardRead"}, {"params", {{"afterSequence", current}}}});
  });
  // The tool sleeps only between its checks for a change, so once it sleeps it has seen the
  // clipboard unchanged; an owner of the test's own takes the clipboard at once, well within the
  // tool's wait of about 2 seconds.
  const bool waiting = PollUntil([&] {
    for (pid_t tool : ProcessesOnDisplay(ProcessName(ORVELLE_DISPLAY_TOOL), display()))
      if (FileText("/proc/" + std::to_string(tool) + "/wchan").find("nanosleep") !=
          std::string::npos)
        return true;
    return false;
  });
  std::optional<SingleTargetOwner> copy;
  if (waiting) copy.emplace(display(), "UTF8_STRING", "copied during the wait");
  reader.join();
  ASSERT_TRUE(waiting) << "the tool never went to sleep in its wait for a change";
  ASSERT_TRUE(copy->ok());
  EXPECT_EQ(reply, json({{"mimeType", "text/plain"}, {"text", "copied during the wait"}}));
}

TEST_F(DisplayToolClipboardTest, ReadWithoutACopyReportsIt) {
  xclipCopyText("unchanged");
  const std::int64_t current = sequence();
  EXPECT_EQ(run({{"method", "clipboardRead"}, {"params", {{"afterSequence", current}}}}),
            json({{"error", "The application did not copy a selection."}}));
}

TEST_F(DisplayToolClipboardTest, RunsStartingTogetherShareOneObserver) {
  std::vector<std::int64_t> sequences(6);
  std::vector<std::thread> runs;
  for (auto& value : sequences) runs.emplace_back([&] { value = sequence(); });
  for (auto& run : runs) run.join();
  for (std::int64_t value : sequences) EXPECT_EQ(value, sequences.front());
  // An observer that lost the start to another ends on its own, perhaps only after the runs.
  const auto observers = [&] { return ProcessesOnDisplay("clipboard-count", display()).size(); };
  EXPECT_TRUE(PollUntil([&] { return observers() == 1; })) << observers() << " observers";
}

// The owner of a written 4 MB image kept 37 MB resident for as long as it owned the clipboard: the
// request's Base64 text, its decoded bytes and the allocator's freed memory, copied at the fork.
// It keeps little more than the PNG and TIFF data it serves now, and serves them whole.
TEST_F(DisplayToolClipboardTest, TheOwnerOfALargeImageKeepsOnlyWhatItServes) {
  const std::string png = makeNoisePng("noise.png", 1180, 1180);
  ASSERT_GT(std::filesystem::file_size(png), 4'000'000u);
  ASSERT_LE(std::filesystem::file_size(png), 4'194'304u);
  EXPECT_EQ(writeImage("image/png", png), json::object());
  const std::vector<pid_t> owners = ProcessesOnDisplay("clipboard-owner", display());
  ASSERT_EQ(owners.size(), 1u);
  std::ifstream status("/proc/" + std::to_string(owners[0]) + "/status");
  long residentKilobytes = -1;
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) residentKilobytes = std::stol(line.substr(6));
  }
  // PNG and TIFF of noise, about 4.2 MB each, and the program.
  EXPECT_GT(residentKilobytes, 0);
  EXPECT_LT(residentKilobytes, 24 * 1024);
  const std::string pasted = tempPath("pasted.png");
  WriteFile(pasted, xclipPaste("image/png"));
  EXPECT_EQ(pixelSignature(pasted), pixelSignature(png));
}

// An owner that never answers once cost four waits of 2 s, and one that sends a byte every 1.5 s
// kept the tool running for hours. Each read ends within a few seconds, also after the wait for a
// change, with the reply for a clipboard that gave nothing.
TEST_F(DisplayToolClipboardTest, SilentAndTricklingOwnersAreGivenUpWithinSeconds) {
  const struct {
    const char* name;
    OwnerPace pace;
    bool afterSequence;
  } rows[] = {
      {"silent", OwnerPace::kSilent, false},
      {"trickling", OwnerPace::kTrickle, false},
      {"trickling, after a change", OwnerPace::kTrickle, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::int64_t before = sequence();
    SingleTargetOwner owner(display(), "UTF8_STRING", "slow text", row.pace);
    ASSERT_TRUE(owner.ok());
    json params = json::object();
    if (row.afterSequence) params["afterSequence"] = before;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run({{"method", "clipboardRead"}, {"params", params}}),
              json({{"error", "The remote clipboard contains no supported text or image."}}));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
  }
}

// Refusing a text in the middle of its INCR transfer once left the owner waiting for a reader that
// had gone, and its next reader waited and got nothing. The tool takes the rest of the transfer
// to its end without keeping it.
TEST_F(DisplayToolClipboardTest, ATooLongTextIsRefusedAndItsTransferStillEnds) {
  {
    SCOPED_TRACE("owner that announces no size");
    SingleTargetOwner owner(display(), "UTF8_STRING", std::string(400'000, 'a'), OwnerPace::kIncr);
    ASSERT_TRUE(owner.ok());
    EXPECT_EQ(run({{"method", "clipboardRead"}}),
              json({{"error", "Remote clipboard text exceeds 100,000 characters."}}));
    EXPECT_TRUE(PollUntil([&] { return owner.finishedTransfers() == 1; }));
  }
  {
    SCOPED_TRACE("xclip");
    const std::string text(1'000'000, 'x');
    xclipCopyText(text);
    EXPECT_EQ(run({{"method", "clipboardRead"}}),
              json({{"error", "Remote clipboard text exceeds 100,000 characters."}}));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(xclipPaste("UTF8_STRING"), text);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 6s);
  }
}

// A transfer cut by the read's end once stayed where it was: the owner's next chunk waited in a
// property that nobody would read again. The tool still answers soon after its limit, and the
// owner's transfer is taken to its end unread.
TEST_F(DisplayToolClipboardTest, ATransferCutByTheReadsEndIsStillTakenToItsEnd) {
  SingleTargetOwner owner(display(), "UTF8_STRING", std::string(200'000, 'a'),
                          OwnerPace::kLateIncr);
  ASSERT_TRUE(owner.ok());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run({{"method", "clipboardRead"}}),
            json({{"error", "The remote clipboard contains no supported text or image."}}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
  EXPECT_TRUE(PollUntil([&] { return owner.finishedTransfers() == 1; }));
}

}  // namespace
}  // namespace orvelle::display_tool::testing
