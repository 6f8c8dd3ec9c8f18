/*
 * Sends clipboard write requests through a ToolHarness and checks both the reply and what the
 * harness's clipboard holds afterwards. Text has to arrive unchanged, while an image travels as
 * Base64, is decoded, and must end up on the clipboard as PNG and as TIFF with matching samples.
 * The refusal tests give inputs that differ in one respect, so the error message shows which check
 * stopped the request. Several of them also check that nothing was stored.
 */
#include <gtest/gtest.h>

#include "base64.h"
#include "test_images.h"
#include "tool_harness.h"

namespace orvelle::display_tool::testing {
namespace {

nlohmann::json Write(ToolHarness& tool, nlohmann::json params) {
  return tool.run({{"method", "clipboard"}, {"params", params}});
}

// The declared type and the bytes are independent here, which lets a test send a format under the
// wrong name.
nlohmann::json WriteImage(ToolHarness& tool, const std::string& mimeType, const Bytes& bytes) {
  return Write(tool, {{"mimeType", mimeType}, {"data", Base64Encode(bytes)}});
}

// A successful write answers with an empty object.
const nlohmann::json kDone = nlohmann::json::object();

TEST(ClipboardWrite, OnlyPlainTextPngAndJpegAreAccepted) {
  // The text is valid in these requests, so the type alone causes the refusal. Upper case and a
  // trailing space show that the name is compared exactly; a number or null is refused like an
  // unknown name.
  for (nlohmann::json mimeType : nlohmann::json::array(
           {"image/gif", "image/tiff", "TEXT/PLAIN", "text/plain ", "", 7, nullptr})) {
    SCOPED_TRACE(mimeType.dump());
    ToolHarness tool;
    EXPECT_EQ(Write(tool, {{"mimeType", mimeType}, {"text", "x"}}),
              Error("Paste plain text, PNG or JPEG images."));
  }
  ToolHarness tool;
  EXPECT_EQ(Write(tool, {{"text", "x"}}), Error("Paste plain text, PNG or JPEG images."));
  EXPECT_FALSE(tool.clipboard.heldText());
}

TEST(ClipboardWrite, TextOfOneTo100000CodeUnits) {
  const std::string emoji = "\xF0\x9F\x98\x80";
  std::string units100000;
  // 50,000 emoji of 2 UTF-16 units each make 100,000 units. Counting bytes would wrongly refuse
  // them, and counting code points would wrongly let one more character through.
  for (int i = 0; i < 50'000; ++i) units100000 += emoji;  // 200,000 bytes
  struct Row {
    const char* name;
    nlohmann::json text;
    bool accepted;
  } rows[] = {
      {"one character", "a", true},
      {"100,000 units", units100000, true},
      {"100,001 units", units100000 + "a", false},
      {"empty", "", false},
      {"missing", nullptr, false},
      {"not a string", 12, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ToolHarness tool;
    nlohmann::json params = {{"mimeType", "text/plain"}};
    // A null row stands for a request without the text member, not for one with a null in it.
    if (!row.text.is_null()) params["text"] = row.text;
    auto reply = Write(tool, params);
    if (row.accepted) {
      EXPECT_EQ(reply, kDone);
      EXPECT_EQ(tool.clipboard.heldText(), row.text.get<std::string>());
    } else {
      EXPECT_EQ(reply, Error("Clipboard text must contain 1–100,000 characters."));
      EXPECT_FALSE(tool.clipboard.heldText());
    }
  }
}

TEST(ClipboardWrite, TextReplacesAnImage) {
  ToolHarness tool;
  tool.clipboard.copyImages(PngOf(PatternImage(2, 2, 3)), std::nullopt);
  EXPECT_EQ(Write(tool, {{"mimeType", "text/plain"}, {"text", "plain"}}), kDone);
  EXPECT_EQ(tool.clipboard.heldText(), "plain");
  // The old image has to go, because a read prefers an image to text and would otherwise still
  // return it.
  EXPECT_FALSE(tool.clipboard.png());
}

// Both requests are valid in themselves, so the errors come from the clipboard turning the write
// down. Text and image have separate messages.
TEST(ClipboardWrite, RefusalsByTheSystemAreReported) {
  ToolHarness tool;
  tool.clipboard.refuseWrites();
  EXPECT_EQ(Write(tool, {{"mimeType", "text/plain"}, {"text", "x"}}),
            Error("macOS rejected clipboard text."));
  EXPECT_EQ(WriteImage(tool, "image/png", PngOf(PatternImage(2, 2, 3))),
            Error("macOS rejected clipboard image."));
}

// The declared name only has to be an accepted one; the bytes decide how the image is decoded.
// TIFF bytes therefore work under image/png although the name image/tiff is refused. JPEG is
// lossy, hence its tolerance of 8.
TEST(ClipboardWrite, AnyImageFormatUnderEitherNameBecomesPngAndTiff) {
  struct Row {
    const char* name;
    const char* mimeType;
    Bytes (*encode)(const Image&);
    int tolerance;
  } rows[] = {
      {"PNG as PNG", "image/png", PngOf, 0},         {"PNG declared JPEG", "image/jpeg", PngOf, 0},
      {"JPEG as JPEG", "image/jpeg", JpegOf, 8},     {"JPEG declared PNG", "image/png", JpegOf, 8},
      {"TIFF declared PNG", "image/png", TiffOf, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ToolHarness tool;
    Image source = PatternImage(9, 7, 3);
    ASSERT_EQ(WriteImage(tool, row.mimeType, row.encode(source)), kDone);
    ASSERT_TRUE(tool.clipboard.png());
    ASSERT_TRUE(tool.clipboard.tiff());
    EXPECT_EQ((*tool.clipboard.png())[1], 'P');
    // A TIFF starts with its byte order mark, II or MM, and either order will do.
    EXPECT_TRUE((*tool.clipboard.tiff())[0] == 'I' || (*tool.clipboard.tiff())[0] == 'M');
    for (const Bytes* held : {&*tool.clipboard.png(), &*tool.clipboard.tiff()}) {
      auto image = DecodeImage(*held, {16384, 64'000'000});
      ASSERT_TRUE(image);
      ASSERT_EQ(image->width, 9u);
      ASSERT_EQ(image->height, 7u);
      int worst = 0;
      for (std::size_t p = 0; p < 9 * 7; ++p) {
        for (int c = 0; c < 3; ++c) {
          // The stored image may have more channels than the three of the source, so each side
          // uses its own stride and just the colours are compared.
          worst = std::max(worst, std::abs(int(image->pixels[p * image->channels + c]) -
                                           int(source.pixels[p * 3 + c])));
        }
      }
      EXPECT_LE(worst, row.tolerance);
    }
  }
}

TEST(ClipboardWrite, ThePngAndTiffKeepTheSourcesChannelsAndSampleSize) {
  struct Row {
    const char* name;
    Bytes source;
    Image expected;
    std::uint8_t colourType;
    int tolerance;
  } rows[] = {
      {"grey JPEG", JpegOf(PatternImage(8, 6, 1)), PatternImage(8, 6, 1), 0, 2},
      {"grey and alpha PNG", SpngOf(PatternImage(8, 6, 2)), PatternImage(8, 6, 2), 4, 0},
      {"RGB 16-bit PNG", SpngOf(PatternImage(8, 6, 3, 16)), PatternImage(8, 6, 3, 16), 2, 0},
      {"RGBA 16-bit PNG", SpngOf(PatternImage(8, 6, 4, 16)), PatternImage(8, 6, 4, 16), 6, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ToolHarness tool;
    ASSERT_EQ(WriteImage(tool, "image/png", row.source), kDone);
    ASSERT_TRUE(tool.clipboard.png());
    ASSERT_TRUE(tool.clipboard.tiff());
    const StoredPng png = ReadStoredPng(*tool.clipboard.png());
    EXPECT_EQ(png.colourType, row.colourType);
    EXPECT_EQ(png.bitDepth, int(row.expected.bitDepth));
    auto tiff = DecodeImage(*tool.clipboard.tiff(), {16384, 64'000'000});
    ASSERT_TRUE(tiff);
    EXPECT_EQ(tiff->channels, row.expected.channels);
    EXPECT_EQ(tiff->bitDepth, row.expected.bitDepth);
    const Bytes& tiffSamples = tiff->pixels;
    for (const Bytes* samples : {&png.samples, &tiffSamples}) {
      // The loop below indexes both buffers by the same i, so their sizes must agree first.
      ASSERT_EQ(samples->size(), row.expected.pixels.size());
      int worst = 0;
      for (std::size_t i = 0; i < samples->size(); ++i) {
        // This compares bytes, even for 16-bit samples. That is enough while the 16-bit rows have
        // tolerance 0; with a larger one, samples such as 0x0100 and 0x00FF would look 255 apart.
        worst = std::max(worst, std::abs(int((*samples)[i]) - int(row.expected.pixels[i])));
      }
      EXPECT_LE(worst, row.tolerance);
    }
  }
}

std::string Repeat(std::string_view unit, std::size_t count) {
  std::string text;
  text.reserve(unit.size() * count);
  for (std::size_t i = 0; i < count; ++i) text += unit;
  return text;
}

// The messages show the order of the checks. The length in characters comes first: 5,592,409 line
// breaks are reported as too large, not as invalid. Then come the Base64 form and the decoded
// size, and last the image itself. 2,796,205 two-byte characters pass the first check, though they
// take 5,592,410 bytes, and fail the second.
TEST(ClipboardWrite, Base64IsDecodedStrictlyAndLimited) {
  const std::string png = Base64Encode(PngOf(PatternImage(3, 3, 3)));
  // 5,592,408 characters: the most allowed. Without padding they carry 4,194,306 bytes, with
  // "==" exactly 4,194,304.
  std::string longest(5'592'408, 'A');
  // 4,194,304 bytes need 1,398,102 groups of three, the last one partly filled, and so 5,592,408
  // characters. The padding takes 2 bytes off 4,194,306. The zeros this decodes to are no image,
  // so reaching the dimensions error proves that the size was accepted.
  std::string longestPadded = longest;
  longestPadded.replace(longestPadded.size() - 2, 2, "==");
  struct Row {
    const char* name;
    nlohmann::json data;
    const char* error;
  } rows[] = {
      {"line break", png.substr(0, 8) + "\n" + png.substr(8), "Invalid clipboard image."},
      {"space", " " + png, "Invalid clipboard image."},
      {"length not a multiple of four", png.substr(0, png.size() - 1), "Invalid clipboard image."},
      {"URL alphabet", std::string(8, '-'), "Invalid clipboard image."},
      {"empty", "", "Invalid clipboard image."},
      {"not a string", 42, "Invalid clipboard image."},
      {"5,592,408 characters, 4,194,306 bytes", longest, "Invalid clipboard image."},
      {"5,592,408 characters, 4,194,304 bytes", longestPadded,
       "Clipboard image dimensions are unsupported."},
      {"5,592,409 characters", std::string(5'592'409, 'A'),
       "Clipboard images must be at most 4 MB."},
      {"5,592,409 characters, invalid ones too", std::string(5'592'409, '\n'),
       "Clipboard images must be at most 4 MB."},
      // Characters, not bytes: 5,592,410 bytes of UTF-8.
      {"2,796,205 two-byte characters", Repeat("\xC3\xA9", 2'796'205), "Invalid clipboard image."},
      {"5,592,409 two-byte characters", Repeat("\xC3\xA9", 5'592'409),
       "Clipboard images must be at most 4 MB."},
      {"decodes to no image", Base64Encode(Bytes{1, 2, 3}),
       "Clipboard image dimensions are unsupported."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ToolHarness tool;
    EXPECT_EQ(Write(tool, {{"mimeType", "image/png"}, {"data", row.data}}), Error(row.error));
    EXPECT_FALSE(tool.clipboard.png());
  }
  ToolHarness missing;
  // A missing data member is treated like one that is not a string.
  EXPECT_EQ(Write(missing, {{"mimeType", "image/jpeg"}}), Error("Invalid clipboard image."));
}

TEST(ClipboardWrite, ImageSizeLimits) {
  struct Row {
    const char* name;
    std::uint32_t width, height;
    bool accepted;
  } rows[] = {
      {"a side of 16,384", 16384, 2, true},
      {"a side of 16,385", 16385, 1, false},
      {"16,384 x 16,384", 16384, 16384, false},
      {"8,000 x 8,001", 8000, 8001, false},
      {"exactly 64,000,000 pixels", 8000, 8000, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ToolHarness tool;
    // A black image compresses to far less than its raw size, so large dimensions do not run into
    // the 4 MB limit first. 8,000 x 8,000 is exactly 64,000,000 pixels and passes; one more row
    // makes 64,008,000 and fails.
    auto reply = WriteImage(tool, "image/png", BlackPng(row.width, row.height));
    if (row.accepted) {
      EXPECT_EQ(reply, kDone);
      EXPECT_TRUE(tool.clipboard.png() && tool.clipboard.tiff());
    } else {
      EXPECT_EQ(reply, Error("Clipboard image dimensions are unsupported."));
    }
  }
}

}  // namespace
}  // namespace orvelle::display_tool::testing
