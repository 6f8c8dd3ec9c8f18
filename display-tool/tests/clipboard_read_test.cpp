/*
 * Sends clipboardSequence and clipboardRead requests through a ToolHarness and compares the JSON
 * replies with the expected ones. A test first puts text, images or a change count on the
 * harness's clipboard and then runs the request; the image tests decode the Base64 PNG in the
 * reply and compare its samples with the source. The waiting tests also compare the recorded
 * pauses and the number of times the change count was read, so the exact polling pattern is pinned
 * here. The clipboard has to be set up before the request, because the call runs it to its end;
 * afterPause is the way to change the clipboard midway.
 */
#include <cstring>

#include <gtest/gtest.h>
#include <tiffio.h>

#include "base64.h"
#include "test_images.h"
#include "tool_harness.h"

namespace orvelle::display_tool::testing {
namespace {

using std::chrono::milliseconds;

// The default is an empty object, so a plain Read(tool) carries no afterSequence and does not
// wait.
nlohmann::json Read(ToolHarness& tool, nlohmann::json params = nlohmann::json::object()) {
  return tool.run({{"method", "clipboardRead"}, {"params", params}});
}

// The image in a read reply, decoded again.
Image ReplyImage(const nlohmann::json& reply) {
  EXPECT_EQ(reply["mimeType"], "image/png");
  auto png = Base64DecodeStrict(reply["data"].get<std::string>());
  EXPECT_TRUE(png);
  // The signature is checked on its own because DecodeImage also takes TIFF: a TIFF passed through
  // without re-encoding would still decode below.
  EXPECT_EQ(Bytes(png->begin(), png->begin() + 4), (Bytes{0x89, 'P', 'N', 'G'}));
  auto image = DecodeImage(*png, {16384, 64'000'000});
  EXPECT_TRUE(image);
  // ASSERT macros need a function returning void, so a failed decode is recorded above and an
  // empty image goes back to the caller.
  return image ? *image : Image{};
}

TEST(ClipboardSequence, GivesTheChangeCount) {
  ToolHarness tool;
  tool.clipboard.setCount(41);
  EXPECT_EQ(tool.run({{"method", "clipboardSequence"}}), (nlohmann::json{{"sequence", 41}}));
  // A copy raises the count by one, from 41 to 42; the tests below rely on this.
  tool.clipboard.copyText("x");
  EXPECT_EQ(tool.run({{"method", "clipboardSequence"}}), (nlohmann::json{{"sequence", 42}}));
}

// A clipboard that cannot be reached gives the same message as one with nothing readable on it, so
// a caller cannot tell the two apart.
TEST(ClipboardSequence, AnUnreachableClipboardIsOneErrorReply) {
  ToolHarness tool;
  tool.clipboard.disconnect();
  EXPECT_EQ(tool.run({{"method", "clipboardSequence"}}),
            Error("The remote clipboard contains no supported text or image."));
}

TEST(ClipboardReadWait, WithoutAfterSequenceReadsAtOnce) {
  ToolHarness tool;
  tool.clipboard.copyText("now");
  EXPECT_EQ(Read(tool), (nlohmann::json{{"mimeType", "text/plain"}, {"text", "now"}}));
  // Without afterSequence there is nothing to compare with, so the change count is not read even
  // once.
  EXPECT_EQ(tool.clipboard.countReads(), 0);
  EXPECT_TRUE(tool.pauses.empty());
}

TEST(ClipboardReadWait, ACountThatAlreadyDiffersReadsAtOnce) {
  ToolHarness tool;
  tool.clipboard.copyText("copied");
  // One less than the current count is what a caller would have noted just before this copy.
  // count() itself must not add to countReads(), or the 2 expected below would be 3.
  auto reply = Read(tool, {{"afterSequence", tool.clipboard.count() - 1}});
  EXPECT_EQ(reply["text"], "copied");
  EXPECT_EQ(tool.clipboard.countReads(), 2);  // the check, then the one after the wait
  EXPECT_TRUE(tool.pauses.empty());
}

TEST(ClipboardReadWait, NoCopyGivesUpAfterFortyChecksFiftyMillisecondsApart) {
  ToolHarness tool;
  tool.clipboard.copyText("old");
  auto reply = Read(tool, {{"afterSequence", tool.clipboard.count()}});
  EXPECT_EQ(reply, Error("The application did not copy a selection."));
  // 40 pauses of 50 ms make a wait of 2 seconds in total.
  EXPECT_EQ(tool.pauses, std::vector<milliseconds>(40, milliseconds(50)));
  // One read before each of the 40 pauses, then a last one after the wait, which still finds the
  // old count and so leads to the error.
  EXPECT_EQ(tool.clipboard.countReads(), 41);
}

// With a copy after pause 3, checks 1 to 3 see the old count, check 4 sees the new one and the
// read after the wait makes 5. A copy after pause 39 is seen by check 40, giving 41 reads; one
// after pause 40 also gives 41, since the loop is over and the last read finds it.
TEST(ClipboardReadWait, ACopyDuringTheWaitEndsItAtTheNextCheck) {
  for (std::size_t copyAfter : {1u, 3u, 39u, 40u}) {
    SCOPED_TRACE(copyAfter);
    ToolHarness tool;
    std::int64_t before = tool.clipboard.count();
    // The hook gets the number of pauses so far, so the copy lands between two checks. It must be
    // set before Read, which does not return until the wait is over.
    tool.afterPause = [&](std::size_t pauses) {
      if (pauses == copyAfter) tool.clipboard.copyText("fresh");
    };
    EXPECT_EQ(Read(tool, {{"afterSequence", before}})["text"], "fresh");
    // After the 40th pause only the final check remains, and it sees the copy.
    std::size_t checks = copyAfter < 40 ? copyAfter + 1 : 40;
    EXPECT_EQ(tool.pauses.size(), copyAfter);
    EXPECT_EQ(tool.clipboard.countReads(), int(checks) + 1);
  }
}

// The fraction 5.9 must become 5 and wait; rounding would make it 6, which differs from the count
// and would read at once. A string, null or true is not converted to a matching number, so those
// rows read at once too.
TEST(ClipboardReadWait, AfterSequenceIsTakenAsAnInteger) {
  struct Row {
    const char* name;
    nlohmann::json afterSequence;
    bool waits;  // equal to the count 5 once taken as an integer
  } rows[] = {
      {"integer", 5, true},
      {"fraction cut off", 5.9, true},
      {"other integer", 6, false},
      {"negative", -5, false},
      {"huge", 18446744073709551615ull, false},
      {"string is no number", "5", false},
      {"null", nullptr, false},
      {"true", true, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ToolHarness tool;
    tool.clipboard.setCount(5);
    tool.clipboard.copyText("t");
    // The copy moved the count on to 6. Putting it back to 5 lets the rows 5 and 5.9 match it,
    // while the text stays there for the rows that read at once.
    tool.clipboard.setCount(5);
    auto reply = Read(tool, {{"afterSequence", row.afterSequence}});
    if (row.waits) {
      EXPECT_EQ(reply, Error("The application did not copy a selection."));
    } else {
      EXPECT_EQ(reply["text"], "t");
      EXPECT_TRUE(tool.pauses.empty());
    }
  }
}

TEST(ClipboardReadWait, ACountThatCannotBeReadEndsTheWaitWithOneError) {
  ToolHarness tool;
  tool.clipboard.disconnect();
  EXPECT_EQ(Read(tool, {{"afterSequence", 1}}),
            Error("The remote clipboard contains no supported text or image."));
  // The first failed count ends the request; it is not retried for the 40 checks.
  EXPECT_TRUE(tool.pauses.empty());
}

// The two sources have different widths, 5 and 6, so the width in the reply shows which one was
// used. In the last row both are present and 5 proves that the PNG was taken.
TEST(ClipboardReadImage, AnImageWinsOverTextAndComesBackAsPng) {
  struct Row {
    const char* name;
    std::optional<Bytes> png, tiff;
    std::uint32_t expectedWidth;
  } rows[] = {
      {"PNG", PngOf(PatternImage(5, 3, 4)), std::nullopt, 5},
      {"TIFF re-encoded", std::nullopt, TiffOf(PatternImage(6, 2, 3)), 6},
      {"PNG before TIFF", PngOf(PatternImage(5, 3, 4)), TiffOf(PatternImage(6, 2, 3)), 5},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ToolHarness tool;
    tool.clipboard.copyImages(row.png, row.tiff);
    auto reply = Read(tool);
    // An error reply has none of the members that ReplyImage reads, so the row must stop here.
    ASSERT_FALSE(reply.contains("error")) << reply;
    Image image = ReplyImage(reply);
    EXPECT_EQ(reply["width"], row.expectedWidth);
    EXPECT_EQ(reply["height"], image.height);
    EXPECT_EQ(image.width, row.expectedWidth);
    // The pattern is built with three channels whatever the source had. This works as long as
    // PatternImage gives a pixel the same colour with three channels as with four.
    Image source = PatternImage(image.width, image.height, 3);
    for (std::size_t p = 0; p < std::size_t{image.width} * image.height; ++p) {
      for (int c = 0; c < 3; ++c) {
        // The two strides differ: the decoded image may carry alpha, the pattern does not. ASSERT
        // stops at the first wrong sample instead of reporting thousands.
        ASSERT_EQ(image.pixels[p * image.channels + c], source.pixels[p * 3 + c]);
      }
    }
  }
}

// The largest difference between two images' samples; -1 when their shapes differ.
int WorstDifference(const Image& expected, const StoredPng& stored) {
  // Only the total number of bytes is compared, so 7 x 5 and 5 x 7 would look alike. The caller
  // checks width, height, colour type and bit depth itself.
  if (stored.samples.size() != expected.pixels.size()) return -1;
  int worst = 0;
  // The step is one sample: 1 byte at 8 bits, 2 bytes at 16.
  for (std::size_t i = 0; i < expected.pixels.size(); i += expected.bitDepth / 8) {
    int a = expected.pixels[i], b = stored.samples[i];
    // A 16-bit sample has to be compared whole: 0x0100 and 0x00FF differ by 1, but their bytes
    // differ by 1 and 255. Both buffers must therefore hold the same byte order. memcpy avoids an
    // unaligned read from the byte vector.
    if (expected.bitDepth == 16) {
      std::uint16_t x, y;
      std::memcpy(&x, &expected.pixels[i], 2);
      std::memcpy(&y, &stored.samples[i], 2);
      a = x, b = y;
    }
    worst = std::max(worst, std::abs(a - b));
  }
  return worst;
}

TEST(ClipboardReadImage, KeepsTheSourcesChannelsAndSampleSize) {
  // These are the colour type codes of the PNG format, where 2 marks colour and 4 marks alpha;
  // RGBA is thus 2 + 4 = 6.
  constexpr std::uint8_t kGrey = 0, kRgb = 2, kGreyAlpha = 4, kRgba = 6;
  // Alpha of 255 or 128 only: premultiplied colour then comes back within 1.
  Image halfTransparent = PatternImage(7, 5, 4);
  // Sample p * 4 + 3 is the alpha of pixel p. At alpha 128, one step of premultiplied colour is
  // worth 255 / 128, about 2, in straight colour, so rounding to the nearest step costs about 1. A
  // lower alpha would need a larger tolerance.
  for (std::size_t p = 0; p < 7 * 5; ++p) halfTransparent.pixels[p * 4 + 3] = p % 2 ? 128 : 255;
  const std::vector<std::uint8_t> palette = {255, 0, 0, 0, 128, 255, 10, 20, 30};
  Image fromPalette{6, 4, 3, 8, {}};
  // Pixel p takes palette entry p % 3: pixel 5 takes entry 2, bytes 6 to 8, which is 10, 20, 30.
  // The expected image matches only while PalettePng hands out its entries in the same order.
  for (std::size_t p = 0; p < 6 * 4; ++p) {
    fromPalette.pixels.insert(fromPalette.pixels.end(), &palette[p % 3 * 3],
                              &palette[p % 3 * 3 + 3]);
  }
  Image withTransparentValue{16, 3, 2, 8, {}};
  // The grey values run from 0 to 47, so 9 occurs once and exactly one pixel becomes transparent.
  // The 9 must agree with the one passed to GreyPngWithTransparentValue below.
  for (std::size_t p = 0; p < 16 * 3; ++p) {
    withTransparentValue.pixels.insert(withTransparentValue.pixels.end(),
                                       {std::uint8_t(p), std::uint8_t(p == 9 ? 0 : 255)});
  }
  struct Row {
    const char* name;
    // An empty pair of braces in a row means no such format on the clipboard, not a format with
    // zero bytes.
    std::optional<Bytes> png, tiff;
    Image expected;
    std::uint8_t colourType;
    int tolerance;
  } rows[] = {
      {"PNG grey", SpngOf(PatternImage(7, 5, 1)), {}, PatternImage(7, 5, 1), kGrey, 0},
      {"PNG grey 16-bit",
       SpngOf(PatternImage(7, 5, 1, 16)),
       {},
       PatternImage(7, 5, 1, 16),
       kGrey,
       0},
      {"PNG grey and alpha",
       SpngOf(PatternImage(7, 5, 2)),
       {},
       PatternImage(7, 5, 2),
       kGreyAlpha,
       0},
      {"PNG grey and alpha 16-bit",
       SpngOf(PatternImage(7, 5, 2, 16)),
       {},
       PatternImage(7, 5, 2, 16),
       kGreyAlpha,
       0},
      {"PNG RGB", SpngOf(PatternImage(7, 5, 3)), {}, PatternImage(7, 5, 3), kRgb, 0},
      {"PNG RGB 16-bit", SpngOf(PatternImage(7, 5, 3, 16)), {}, PatternImage(7, 5, 3, 16), kRgb, 0},
      {"PNG RGBA", SpngOf(PatternImage(7, 5, 4)), {}, PatternImage(7, 5, 4), kRgba, 0},
      {"PNG RGBA 16-bit",
       SpngOf(PatternImage(7, 5, 4, 16)),
       {},
       PatternImage(7, 5, 4, 16),
       kRgba,
       0},
      {"PNG grey 1-bit becomes 8-bit grey",
       BlackPng(9, 2),
       {},
       Image{9, 2, 1, 8, Bytes(18, 0)},
       kGrey,
       0},
      {"PNG palette becomes RGB", PalettePng(6, 4, palette), {}, fromPalette, kRgb, 0},
      {"PNG grey with a transparent value becomes grey and alpha",
       GreyPngWithTransparentValue(16, 3, 9),
       {},
       withTransparentValue,
       kGreyAlpha,
       0},
      {"TIFF grey", {}, LibtiffOf(PatternImage(7, 5, 1), 0), PatternImage(7, 5, 1), kGrey, 0},
      {"TIFF RGB stays without alpha",
       {},
       LibtiffOf(PatternImage(7, 5, 3), 0),
       PatternImage(7, 5, 3),
       kRgb,
       0},
      {"TIFF RGB 16-bit",
       {},
       LibtiffOf(PatternImage(7, 5, 3, 16), 0),
       PatternImage(7, 5, 3, 16),
       kRgb,
       0},
      {"TIFF grey and straight alpha 16-bit",
       {},
       LibtiffOf(PatternImage(7, 5, 2, 16), EXTRASAMPLE_UNASSALPHA),
       PatternImage(7, 5, 2, 16),
       kGreyAlpha,
       0},
      {"TIFF RGBA straight",
       {},
       LibtiffOf(PatternImage(7, 5, 4), EXTRASAMPLE_UNASSALPHA),
       PatternImage(7, 5, 4),
       kRgba,
       0},
      {"TIFF RGBA premultiplied comes back straight",
       {},
       LibtiffOf(halfTransparent, EXTRASAMPLE_ASSOCALPHA),
       halfTransparent,
       kRgba,
       1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ToolHarness tool;
    tool.clipboard.copyImages(row.png, row.tiff);
    auto reply = Read(tool);
    ASSERT_FALSE(reply.contains("error")) << reply;
    EXPECT_EQ(reply["width"], row.expected.width);
    EXPECT_EQ(reply["height"], row.expected.height);
    auto png = Base64DecodeStrict(reply["data"].get<std::string>());
    ASSERT_TRUE(png);
    // The colour type and depth are read from the PNG as stored, because widening grey to RGB
    // would leave the picture looking the same and show up only there.
    const StoredPng stored = ReadStoredPng(*png);
    EXPECT_EQ(stored.colourType, row.colourType);
    EXPECT_EQ(stored.bitDepth, int(row.expected.bitDepth));
    const int worst = WorstDifference(row.expected, stored);
    // Without this check a result of -1, meaning a different number of samples, would pass the
    // upper bound below.
    EXPECT_GE(worst, 0);
    EXPECT_LE(worst, row.tolerance);
  }
}

// A grey image was once widened to RGB, so a 3 MB grey PNG came back as over 4 MB.
TEST(ClipboardReadImage, AGreyPngOf3MBStaysWithinTheLimit) {
  ToolHarness tool;
  // 1,800 x 1,700 grey pixels are 3,060,000 bytes of noise, below the limit of 4 MiB; as RGB they
  // would be 9,180,000.
  tool.clipboard.copyImages(SpngOf(NoiseImage(1800, 1700, 1)), std::nullopt);
  auto reply = Read(tool);
  ASSERT_FALSE(reply.contains("error")) << reply;
  auto png = Base64DecodeStrict(reply["data"].get<std::string>());
  ASSERT_TRUE(png);
  // Shows that the noise really stayed this large; a PNG that compressed well would pass under the
  // limit even if it had been widened.
  EXPECT_GT(png->size(), 3'000'000u);
  EXPECT_EQ(ReadStoredPng(*png).colourType, 0);
}

TEST(ClipboardReadImage, SourceDataIsLimitedTo64MiB) {
  ToolHarness tool;
  // 67,108,864 is 64 x 1,024 x 1,024. The two messages tell the checks apart: at the limit the
  // decoder refuses the zeros, one byte more is refused for its size.
  Bytes atLimit(67'108'864, 0);  // not an image: gets as far as decoding
  tool.clipboard.copyImages(atLimit, std::nullopt);
  EXPECT_EQ(Read(tool), Error("Remote clipboard image dimensions are unsupported."));
  EXPECT_EQ(tool.clipboard.lastImageLimit(), 67'108'864u);
  atLimit.push_back(0);
  tool.clipboard.copyImages(atLimit, std::nullopt);
  EXPECT_EQ(Read(tool), Error("The remote clipboard image is unavailable or too large."));
}

// Once an image type is announced, the read is committed to it: missing data gives the image error
// and no fallback to text.
TEST(ClipboardReadImage, AnnouncedImageWithoutDataIsUnavailable) {
  ToolHarness tool;
  tool.clipboard.copyText("also here");
  tool.clipboard.announceImageWithoutData(ClipboardImageType::kTiff);
  EXPECT_EQ(Read(tool), Error("The remote clipboard image is unavailable or too large."));
}

// The rows separate the two limits. 16,385 x 1 breaks only the side limit; 8,000 x 8,001 is
// 64,008,000 pixels with both sides allowed; 16,384 x 16,384 has sides exactly at their limit but
// 268,435,456 pixels. Data that is no image gets the same message.
TEST(ClipboardReadImage, DimensionsOutsideTheLimitsAreRefused) {
  struct Row {
    const char* name;
    Bytes data;
  } rows[] = {
      {"not an image", {1, 2, 3}},
      {"a side above 16,384", BlackPng(16385, 1)},
      {"more than 64,000,000 pixels", BlackPng(8000, 8001)},
      {"16,384 x 16,384", BlackPng(16384, 16384)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ToolHarness tool;
    tool.clipboard.copyImages(row.data, std::nullopt);
    EXPECT_EQ(Read(tool), Error("Remote clipboard image dimensions are unsupported."));
  }
}

TEST(ClipboardReadImage, APngAbove4MiBIsRefused) {
  ToolHarness tool;
  // Noise does not compress: 1,200 x 1,200 RGB gives a PNG of about 4.3 MB.
  tool.clipboard.copyImages(std::nullopt, TiffOf(NoiseImage(1200, 1200, 3)));
  EXPECT_EQ(Read(tool), Error("Remote clipboard images must be at most 4 MB."));
  // 3,000,000 bytes of samples stay below 4,194,304, so the same path succeeds. The source is a
  // TIFF in both cases, so the limit is applied to the PNG made from it.
  tool.clipboard.copyImages(std::nullopt, TiffOf(NoiseImage(1000, 1000, 3)));
  EXPECT_EQ(Read(tool)["width"], 1000);
}

TEST(ClipboardReadText, TextUpTo100000CodeUnits) {
  const std::string emoji = "\xF0\x9F\x98\x80";  // two UTF-16 code units, four bytes
  std::string atLimit(99'998, 'a');
  // 99,998 units plus the 2 of the emoji make exactly 100,000, with a surrogate pair at the very
  // end.
  atLimit += emoji;
  auto euros = [](int count) {
    std::string s;
    for (int i = 0; i < count; ++i) s += "\xE2\x82\xAC";  // one UTF-16 code unit, three bytes
    return s;
  };
  struct Row {
    const char* name;
    std::string text;
    bool accepted;
  } rows[] = {
      {"empty", "", true},
      {"100,000 units", atLimit, true},
      {"100,001 units", atLimit + "b", false},
      {"50,000 emoji = 100,000 units in 200,000 bytes",
       [&] {
         std::string s;
         for (int i = 0; i < 50'000; ++i) s += emoji;
         return s;
       }(),
       true},
      // The most bytes a text within the limit can take; one character more is too long before
      // it is read.
      {"100,000 three-byte characters", euros(100'000), true},
      {"100,001 three-byte characters", euros(100'001), false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ToolHarness tool;
    tool.clipboard.copyText(row.text);
    auto reply = Read(tool);
    // Empty text counts as a successful read, although a write of empty text is refused.
    if (row.accepted) {
      EXPECT_EQ(reply, (nlohmann::json{{"mimeType", "text/plain"}, {"text", row.text}}));
    } else {
      EXPECT_EQ(reply, Error("Remote clipboard text exceeds 100,000 characters."));
    }
  }
}

// A clipboard that was never filled is an error, unlike one holding an empty text, which the test
// above accepts.
TEST(ClipboardReadText, NothingReadable) {
  ToolHarness empty;
  EXPECT_EQ(Read(empty), Error("The remote clipboard contains no supported text or image."));
  ToolHarness unreachable;
  unreachable.clipboard.disconnect();
  EXPECT_EQ(Read(unreachable), Error("The remote clipboard contains no supported text or image."));
}

}  // namespace
}  // namespace orvelle::display_tool::testing
