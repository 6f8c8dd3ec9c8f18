// The X11 clipboard in this process against a private X server, with xclip on the other side.

#include "x11_clipboard.h"

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>

#include "clipboard_fixture.h"
// After GoogleTest, whose names Xlib's macros would replace.
#include <X11/Xlib.h>

namespace orvelle::display_tool::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes BytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The clipboard's text, with a limit that no text here reaches.
std::optional<std::string> TextOf(ClipboardPlatform& clipboard) {
  // The limit is 64 MiB. No text at all gives nullopt, while an empty text gives an empty string.
  auto text = clipboard.text(64 << 20);
  if (!text) return std::nullopt;
  EXPECT_FALSE(text->tooLong);
  return text->utf8;
}

// Uses no fixture, as there must be no server. DISPLAY keeps the last value tried here; the
// fixture's SetUp overwrites it for the tests that need one.
TEST(X11ClipboardWithoutDisplay, AnswersNothingQuietly) {
  const std::string unused = orvelle::testing::UnusedDisplay();
  // Three ways to have no display: the variable missing, a display with no server behind it, and a
  // name that is not a display. The cast gives the list one element type.
  for (const char* display : {static_cast<const char*>(nullptr), unused.c_str(), "nonsense"}) {
    SCOPED_TRACE(display ? display : "DISPLAY unset");
    if (display) {
      setenv("DISPLAY", display, 1);
    } else {
      unsetenv("DISPLAY");
    }
    ::testing::internal::CaptureStderr();
    // Created after the capture starts, so that a message printed while connecting would be caught
    // too.
    auto clipboard = MakeX11Clipboard();
    EXPECT_FALSE(clipboard->changeCount());
    EXPECT_FALSE(clipboard->availableImageType());
    EXPECT_FALSE(clipboard->imageData(ClipboardImageType::kPng, 1000));
    EXPECT_FALSE(clipboard->text(1000));
    EXPECT_FALSE(clipboard->writeText("text"));
    EXPECT_FALSE(clipboard->writeImage({1, 2, 3}, {4, 5, 6}));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  }
}

using X11ClipboardTest = ClipboardTest;

// Each row goes out through the tool's owner and comes back through xclip, then the other way
// round. Reads use a new clipboard object, so nothing can come from the state of the one that
// wrote.
TEST_F(X11ClipboardTest, TextTravelsBothWaysWithXclip) {
  // Each line carries its own offset, so a chunk that is lost, repeated or out of order changes
  // the text.
  std::string large;
  while (large.size() < 600'000) large += "Zeile " + std::to_string(large.size()) + " – äöü\n";
  const struct {
    const char* name;
    std::string text;
  } rows[] = {
      {"ascii", "plain text"},
      {"non-ASCII", "Grüße – “quoted” · 日本語 😀"},
      {"empty", ""},
      {"above the INCR threshold", large},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto clipboard = MakeX11Clipboard();
    ASSERT_TRUE(clipboard->writeText(row.text));
    EXPECT_EQ(xclipPaste("UTF8_STRING"), row.text);
    EXPECT_EQ(xclipPaste("text/plain;charset=utf-8"), row.text);

    // Both directions carry the same text, so the content can't show who served it. That
    // xclipCopyText waits for a new owner is what makes the next read one of xclip's copy.
    xclipCopyText(row.text);
    EXPECT_EQ(TextOf(*MakeX11Clipboard()), row.text);
  }
}

// The limit is inclusive and counts the bytes the owner serves, not the UTF-8 made from them.
TEST_F(X11ClipboardTest, TextAboveTheLimitIsNotFetched) {
  // Limits below, just below and at the size the owner serves; utf8 is what comes back at it.
  auto checkLimits = [](std::size_t served, const std::string& utf8) {
    // With 5000 bytes served the limits are 10, 4999 and 5000: the first two must report tooLong
    // with no text, the last must return all of it.
    for (std::size_t limit : {std::size_t{10}, served - 1, served}) {
      SCOPED_TRACE(limit);
      auto text = MakeX11Clipboard()->text(limit);
      ASSERT_TRUE(text);
      EXPECT_EQ(text->tooLong, limit < served);
      EXPECT_EQ(text->utf8, limit < served ? "" : utf8);
    }
  };
  {
    SCOPED_TRACE("xclip, UTF-8 in INCR chunks");
    std::string large;
    while (large.size() < 600'000) large += "Zeile " + std::to_string(large.size()) + " – äöü\n";
    xclipCopyText(large);
    checkLimits(large.size(), large);
  }
  {
    SCOPED_TRACE("Latin-1 in one property, twice as long as UTF-8");
    // Offering STRING alone makes the reader fall back to Latin-1. The 5000 bytes become 10,000
    // bytes of UTF-8 and must still pass a limit of 5000.
    SingleTargetOwner owner(display(), "STRING", std::string(5000, '\xE9'));
    ASSERT_TRUE(owner.ok());
    std::string utf8;
    for (int i = 0; i < 5000; ++i) utf8 += "é";
    checkLimits(5000, utf8);
  }
}

TEST_F(X11ClipboardTest, StringTargetIsLatinOne) {
  {
    // E9 and A7 are é and § in Latin-1. As single bytes they are not valid UTF-8, so passing them
    // through unconverted would fail the comparison.
    SingleTargetOwner owner(display(), "STRING", "caf\xE9 \xA7");
    ASSERT_TRUE(owner.ok());
    EXPECT_EQ(TextOf(*MakeX11Clipboard()), "café §");
  }

  ASSERT_TRUE(MakeX11Clipboard()->writeText("café § ✓"));
  // The check mark has no Latin-1 code and becomes a question mark, while TEXT keeps the whole
  // string as UTF-8.
  EXPECT_EQ(xclipPaste("STRING"), "caf\xE9 \xA7 ?");
  EXPECT_EQ(xclipPaste("TEXT"), "café § ✓");
}

TEST_F(X11ClipboardTest, WrittenContentOffersItsTargets) {
  auto has = [](const std::vector<std::string>& targets, const char* name) {
    return std::find(targets.begin(), targets.end(), name) != targets.end();
  };
  // The two readings bracket the write, so the owner's timestamp has to fall between them.
  const unsigned long before = serverTime();
  ASSERT_TRUE(MakeX11Clipboard()->writeText("text"));
  const unsigned long after = serverTime();
  auto targets = xclipTargets();
  for (const char* name :
       {"TARGETS", "TIMESTAMP", "UTF8_STRING", "text/plain;charset=utf-8", "STRING", "TEXT"}) {
    EXPECT_TRUE(has(targets, name)) << name;
  }
  EXPECT_FALSE(has(targets, "image/png"));
  auto timestamp = convertClipboard("TIMESTAMP");
  ASSERT_TRUE(timestamp) << "the owner answers TIMESTAMP";
  EXPECT_EQ(timestamp->type, "INTEGER");
  EXPECT_EQ(timestamp->format, 32);
  ASSERT_EQ(timestamp->items.size(), 1u);
  // The time it took the selection at: a real server time, not CurrentTime, between the two
  // readings. X times are 32 bits and wrap after 49.7 days, so they compare modulo 2^32.
  const auto since = [](unsigned long earlier, unsigned long later) {
    // The cast does the wrapping: from 4,294,967,290 to 4 is 10 ms, also where long has 64 bits.
    return static_cast<std::uint32_t>(later - earlier);
  };
  EXPECT_NE(timestamp->items[0], 0u);
  // One comparison checks both ends. With readings 1000 and 1020, a stamp of 1005 gives 5 ≤ 20,
  // while 990 wraps to 4,294,967,286 and fails.
  EXPECT_LE(since(before, timestamp->items[0]), since(before, after));

  // The new content replaces the text as a whole: its targets must disappear, and reading text
  // must give nothing. The bytes need not be real images, as they are only offered here.
  ASSERT_TRUE(MakeX11Clipboard()->writeImage({1, 2}, {3, 4}));
  targets = xclipTargets();
  EXPECT_TRUE(has(targets, "image/png"));
  EXPECT_TRUE(has(targets, "image/tiff"));
  EXPECT_FALSE(has(targets, "UTF8_STRING"));
  EXPECT_FALSE(TextOf(*MakeX11Clipboard()));
}

TEST_F(X11ClipboardTest, LargeImagesTravelBothWaysWithIncr) {
  const std::string pngPath = makeNoisePng("noise.png", 600, 600);
  const std::string png = FileText(pngPath);
  ASSERT_GT(png.size(), 1'000'000u);
  // Differs from the PNG at the end, so that serving one target's data for the other would be
  // noticed.
  const std::string tiff = png + "as tiff";  // the owner serves bytes; it never decodes them

  ASSERT_TRUE(MakeX11Clipboard()->writeImage(BytesOf(png), BytesOf(tiff)));
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print megabytes of binary data on a
  // failure.
  EXPECT_TRUE(xclipPaste("image/png") == png);
  EXPECT_TRUE(xclipPaste("image/tiff") == tiff);
  auto own = MakeX11Clipboard();
  EXPECT_EQ(own->availableImageType(), ClipboardImageType::kPng);
  // PNG is the type reported when both are there, yet the TIFF can still be asked for by name.
  EXPECT_TRUE(own->imageData(ClipboardImageType::kTiff, 64 << 20) == BytesOf(tiff));

  xclipCopy(pngPath, "image/png");
  auto clipboard = MakeX11Clipboard();
  EXPECT_EQ(clipboard->availableImageType(), ClipboardImageType::kPng);
  EXPECT_TRUE(clipboard->imageData(ClipboardImageType::kPng, 64 << 20) == BytesOf(png));
}

// Covers both ways in which data arrives, in INCR chunks and in a single property, with limits far
// below, one byte below and exactly at the size.
TEST_F(X11ClipboardTest, ImageAboveTheLimitIsRefused) {
  const std::string pngPath = makeNoisePng("noise.png", 400, 400);
  const std::string png = FileText(pngPath);
  // The first 1000 bytes are only the start of a PNG. That is enough, since the reader is expected
  // to return the bytes as served.
  const std::string small = png.substr(0, 1000);
  const struct {
    const char* name;
    bool incr;
    std::size_t size;
  } owners[] = {{"xclip, INCR", true, png.size()}, {"own owner, one property", false, 1000}};
  for (const auto& owner : owners) {
    SCOPED_TRACE(owner.name);
    if (owner.incr) {
      xclipCopy(pngPath, "image/png");
    } else {
      ASSERT_TRUE(MakeX11Clipboard()->writeImage(BytesOf(small), BytesOf(small)));
    }
    for (std::size_t limit : {std::size_t{10}, owner.size - 1, owner.size}) {
      SCOPED_TRACE(limit);
      auto data = MakeX11Clipboard()->imageData(ClipboardImageType::kPng, limit);
      EXPECT_EQ(data.has_value(), limit == owner.size);
      if (data) {
        EXPECT_EQ(data->size(), owner.size);
      }
    }
  }
}

TEST_F(X11ClipboardTest, TiffOnlyClipboardIsTiff) {
  const std::string tiffPath = tempPath("noise.tiff");
  ASSERT_EQ(orvelle::testing::RunProcess(
                {"convert", makeNoisePng("noise.png", 100, 80), "TIFF:" + tiffPath})
                .status,
            0);
  const std::string tiff = FileText(tiffPath);
  // Not xclip, which would answer a request for PNG with the TIFF bytes; this owner refuses it, as
  // the last check needs.
  SingleTargetOwner owner(display(), "image/tiff", tiff);
  ASSERT_TRUE(owner.ok());
  auto clipboard = MakeX11Clipboard();
  EXPECT_EQ(clipboard->availableImageType(), ClipboardImageType::kTiff);
  EXPECT_TRUE(clipboard->imageData(ClipboardImageType::kTiff, 64 << 20) == BytesOf(tiff));
  EXPECT_FALSE(clipboard->imageData(ClipboardImageType::kPng, 64 << 20));
}

// MULTIPLE asks for several conversions at once: the request property lists pairs of a target and
// the property to put its data in. The text on the clipboard can satisfy the first pair but not
// the second.
TEST_F(X11ClipboardTest, MultipleServesEachPairItCan) {
  ASSERT_TRUE(MakeX11Clipboard()->writeText("Grüße"));
  auto atom = [&](const char* name) { return XInternAtom(x_, name, False); };
  Window window = XCreateSimpleWindow(x_, DefaultRootWindow(x_), 0, 0, 1, 1, 0, 0, 0);
  const Atom request = atom("REQUEST");
  const Atom pairs[] = {atom("UTF8_STRING"), atom("P1"), atom("image/png"), atom("P2")};
  XChangeProperty(x_, window, request, atom("ATOM_PAIR"), 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(pairs), 4);
  // The property named here holds the list of pairs and is not a place for data; the owner reads
  // it and writes its result back.
  XConvertSelection(x_, atom("CLIPBOARD"), atom("MULTIPLE"), request, window, CurrentTime);
  XEvent event{};
  ASSERT_TRUE(
      PollUntil([&] { return XCheckTypedWindowEvent(x_, window, SelectionNotify, &event); }));
  // The request as a whole succeeds although one pair fails; a refusal would carry None here.
  EXPECT_EQ(event.xselection.property, request);

  EXPECT_EQ(readProperty(window, atom("P1")).bytes, "Grüße");
  // The pair that can't be served comes back with None in place of P2, the other one unchanged.
  const std::vector<unsigned long> answered{pairs[0], pairs[1], pairs[2], None};
  EXPECT_EQ(readProperty(window, request).items, answered) << "the PNG pair is refused";
}

// The count has to follow each act of taking or losing the selection, not its content or owner
// window: equal text copied again and the same window claiming again must both move it.
TEST_F(X11ClipboardTest, ChangeCountMovesOnEveryChangeAndOnlyThen) {
  Window window = XCreateSimpleWindow(x_, DefaultRootWindow(x_), 0, 0, 1, 1, 0, 0, 0);
  const Atom clipboardAtom = XInternAtom(x_, "CLIPBOARD", False);
  auto takeWithSameWindow = [&] {
    XSetSelectionOwner(x_, clipboardAtom, window, CurrentTime);
    // Waits until the server has processed the claim; the next read uses another connection and
    // could otherwise get there first.
    XSync(x_, False);
  };
  const struct {
    const char* name;
    std::function<void()> change;
  } changes[] = {
      {"xclip copies", [&] { xclipCopyText("one"); }},
      {"xclip copies the same again", [&] { xclipCopyText("one"); }},
      {"the tool writes", [&] { ASSERT_TRUE(MakeX11Clipboard()->writeText("two")); }},
      {"the tool writes the same again",
       [&] { ASSERT_TRUE(MakeX11Clipboard()->writeText("two")); }},
      {"a client takes it", takeWithSameWindow},
      {"the same window takes it again", takeWithSameWindow},
      {"its owner goes away", [&] { XDestroyWindow(x_, window), XSync(x_, False); }},
  };
  // Read before the first change, so that each row has a count to differ from.
  auto before = MakeX11Clipboard()->changeCount();
  ASSERT_TRUE(before);
  for (const auto& row : changes) {
    SCOPED_TRACE(row.name);
    row.change();
    // Each read is a run of its own, right after the change completed.
    auto after = MakeX11Clipboard()->changeCount();
    ASSERT_TRUE(after);
    EXPECT_NE(*after, *before);
    // A second read with nothing in between shows that reading does not itself move the count.
    EXPECT_EQ(MakeX11Clipboard()->changeCount(), after) << "without a change it stays";
    before = after;
  }
}

// The count must survive the process that keeps it, or a caller holding an older number could take
// a restarted count for no change.
TEST_F(X11ClipboardTest, RestartedObserverContinuesTheCount) {
  xclipCopyText("one");
  xclipCopyText("two");
  auto before = MakeX11Clipboard()->changeCount();
  ASSERT_TRUE(before);
  // The observer owns a selection of its own, and the pid on that window leads to the process.
  const pid_t observer = selectionOwnerPid("_ORVELLE_CLIPBOARD_OBSERVER");
  ASSERT_GT(observer, 0);
  // SIGKILL leaves the observer no chance to hand over or save anything on its way out.
  kill(observer, SIGKILL);
  // The server drops the selection once it sees the connection closed. Reading earlier could still
  // find the old observer registered.
  ASSERT_TRUE(PollUntil([&] { return selectionOwner("_ORVELLE_CLIPBOARD_OBSERVER") == 0; }));

  auto after = MakeX11Clipboard()->changeCount();
  ASSERT_TRUE(after);
  // Greater, not just different: the new observer goes on from the old count.
  EXPECT_GT(*after, *before);
  EXPECT_NE(selectionOwnerPid("_ORVELLE_CLIPBOARD_OBSERVER"), observer);
}

// The written text is served by a separate process, which outlives the clipboard object that
// started it and has no reason to stay once another client owns the selection.
TEST_F(X11ClipboardTest, OwnerLeavesWhenAnotherClientCopies) {
  ASSERT_TRUE(MakeX11Clipboard()->writeText("mine"));
  const pid_t owner = selectionOwnerPid("CLIPBOARD");
  ASSERT_GT(owner, 0);
  EXPECT_NE(owner, getpid()) << "the owner is a process of its own";
  xclipCopyText("theirs");
  // Polled because the owner learns of its loss through an event and needs a moment to exit.
  EXPECT_TRUE(PollUntil([&] { return ProcessGone(owner); }));
}

TEST_F(X11ClipboardTest, OwnerAndObserverLeaveWithTheServer) {
  auto clipboard = MakeX11Clipboard();
  ASSERT_TRUE(clipboard->changeCount());
  ASSERT_TRUE(clipboard->writeText("kept until the server ends"));
  // Both pids are looked up through the server, so they have to be read before it stops.
  const pid_t owner = selectionOwnerPid("CLIPBOARD");
  const pid_t observer = selectionOwnerPid("_ORVELLE_CLIPBOARD_OBSERVER");
  ASSERT_GT(owner, 0);
  ASSERT_GT(observer, 0);

  stopServer();
  EXPECT_TRUE(PollUntil([&] { return ProcessGone(owner); }));
  EXPECT_TRUE(PollUntil([&] { return ProcessGone(observer); }));
  // This object was made while the server ran. With its server gone it must report nothing, just
  // like one made without a display, and must not end the test process.
  EXPECT_FALSE(clipboard->changeCount());
  EXPECT_FALSE(clipboard->text(1000));
}

}  // namespace
}  // namespace orvelle::display_tool::testing
