#pragma once
// What the display tool needs of the system clipboard. Implemented for X11 in x11/ and by a fake in
// the tests. No X11 types here: the logic is built without X11 on its include path.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvelle::display_tool {

enum class ClipboardImageType { kPng, kTiff };

// Plain text as the reader took it from the clipboard.
struct ClipboardText {
  std::string utf8;
  bool tooLong = false;  // longer than the reader's limit, so not fetched: utf8 is empty
};

class ClipboardPlatform {
 public:
  virtual ~ClipboardPlatform() = default;

  // The clipboard's change count: a different value after every change of content by any client,
  // kept from one run of the tool to the next. Nothing when the clipboard cannot be reached.
  virtual std::optional<std::int64_t> changeCount() = 0;

  // The first of PNG, TIFF that the clipboard holds, or nothing.
  virtual std::optional<ClipboardImageType> availableImageType() = 0;

  // The data of that type. Nothing when it is missing or longer than maxBytes (the reader may stop
  // as soon as it knows the data is too long).
  virtual std::optional<std::vector<std::uint8_t>> imageData(ClipboardImageType type,
                                                             std::size_t maxBytes) = 0;

  // The clipboard's plain text, or nothing when it holds none; an empty text is a text. A text of
  // more than maxBytes bytes comes back tooLong (the reader stops there). A text converted to
  // UTF-8 on the way may come back somewhat longer than maxBytes.
  virtual std::optional<ClipboardText> text(std::size_t maxBytes) = 0;

  // Replace the whole content with a text. False when the system refused.
  virtual bool writeText(const std::string& utf8) = 0;

  // Replace the whole content with an image offered as PNG and as TIFF. False when refused.
  virtual bool writeImage(const std::vector<std::uint8_t>& png,
                          const std::vector<std::uint8_t>& tiff) = 0;
};

}  // namespace orvelle::display_tool
