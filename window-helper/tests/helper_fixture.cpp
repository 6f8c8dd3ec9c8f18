/*
 * Runs request lines through a helper that is wired to fakes and hands back the routed result or
 * the reply parsed as JSON. The constructor fills the desktop and sets the limits before a test
 * body sends anything. The encoders turn a picture into bytes that depend on its pixels, and
 * record each call under a mutex. Teardown first releases held calls and then reports the
 * violations that the fakes collected.
 */
#include "helper_fixture.h"

#include <cstdio>

#include "json_io.h"

namespace orvelle::window_helper::testing {

Encoders FakeEncoders::asEncoders() {
  return Encoders{
      [this](const ImageView& image, double factor) {
        char call[32];
        std::snprintf(call, sizeof call, "jpeg %g", factor);
        return output(image, jpegSize(factor), call);
      },
      [this](const ImageView& image) { return output(image, pngSize(), "png"); },
  };
}

std::vector<std::string> FakeEncoders::calls() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return calls_;
}

std::optional<std::vector<std::uint8_t>> FakeEncoders::output(const ImageView& image,
                                                              std::optional<std::size_t> size,
                                                              std::string call) {
  std::uint32_t sum = 0;
  for (int y = 0; y < image.height; ++y) {
    // Rows start stride bytes apart but only width * 4 bytes of each are summed, so padding does
    // not change the checksum.
    const std::uint8_t* row = image.pixels + static_cast<std::size_t>(y) * image.stride;
    for (int x = 0; x < image.width * 4; ++x) sum = sum * 31 + row[x];
  }
  {
    std::lock_guard<std::mutex> hold(mutex_);
    calls_.push_back(std::move(call));
  }
  // A missing size is a failed encoding; by now the pixels were read and the call recorded all the
  // same.
  if (!size) return std::nullopt;
  std::vector<std::uint8_t> bytes(*size, 'x');
  // The sum is stored lowest byte first, and a size below 4 keeps only the bytes that fit.
  for (std::size_t i = 0; i < 4 && i < *size; ++i)
    bytes[i] = static_cast<std::uint8_t>(sum >> (8 * i));
  return bytes;
}

Content StandardContent() {
  Content content;
  content.displays = {{7, {0, 0, 1920, 1080}}, {3, {1920, 0, 1280, 1024}}};
  content.windows = {
      {100, 0, {100, 50, 800, 600}, "notes.txt", OwningApplication{42, "Editor"}},
      {101, 0, {300, 200, 400, 300}, std::nullopt, OwningApplication{42, "Editor"}},
      {200, 25, {0, 0, 1920, 24}, "Menu", OwningApplication{9, "Panel"}},
      {300, 0, {500, 500, 20, 40}, "tiny", OwningApplication{55, "Tool"}},
      {301, 0, {600, 600, 21, 21}, "small", OwningApplication{55, std::nullopt}},
      {400, 0, {10, 10, 300, 300}, "orphan", std::nullopt},
  };
  return content;
}

HelperTest::HelperTest() {
  desktop.content = StandardContent();
  desktop.mainThread = mainThread.id();
  // The members are built before this body runs, so the lock inside helper already exists.
  mainThread.watch(&helper.pointer.lock);
  setLimits(kLongLimit);
}

void HelperTest::setLimits(double seconds) {
  helper.contentTimeout = seconds;
  helper.captureTimeout = seconds;
}

void HelperTest::TearDown() {
  // A test that stopped early must not leave the helper's platform thread stalled in a call.
  desktop.ReleaseHeldCalls();
  EXPECT_THAT(desktop.violations(), ::testing::IsEmpty());
  EXPECT_THAT(mainThread.violations(), ::testing::IsEmpty());
}

Routed HelperTest::route(const nlohmann::json& request) {
  return RouteLine(helper, CompactJson(request) + "\n");
}

nlohmann::json HelperTest::answerLine(std::string_view line) {
  const ReplyLine reply = FormatReply(RouteLine(helper, line).reply);
  // This is only a view, so reply stays in a local until the parsing is done.
  const std::string_view text = reply.text();
  EXPECT_TRUE(text.ends_with('\n'));
  EXPECT_EQ(text.find('\n'), text.size() - 1) << "one line per reply";
  return nlohmann::json::parse(text);
}

nlohmann::json HelperTest::answer(const nlohmann::json& request) {
  return answerLine(CompactJson(request) + "\n");
}

}  // namespace orvelle::window_helper::testing
