#include "x11_clipboard.h"

namespace orvelle::display_tool {

namespace {

// Placeholder until the X11 implementation lands: behaves like a display that cannot be reached.
class UnreachableClipboard : public ClipboardPlatform {
 public:
  std::optional<std::int64_t> changeCount() override { return std::nullopt; }
  std::optional<ClipboardImageType> availableImageType() override { return std::nullopt; }
  std::optional<std::vector<std::uint8_t>> imageData(ClipboardImageType, std::size_t) override {
    return std::nullopt;
  }
  std::optional<std::string> text() override { return std::nullopt; }
  bool writeText(const std::string&) override { return false; }
  bool writeImage(const std::vector<std::uint8_t>&, const std::vector<std::uint8_t>&) override {
    return false;
  }
};

}  // namespace

std::unique_ptr<ClipboardPlatform> MakeX11Clipboard() {
  return std::make_unique<UnreachableClipboard>();
}

}  // namespace orvelle::display_tool
