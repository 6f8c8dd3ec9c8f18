#pragma once
// A clipboard in memory that behaves like the system's: every replacement of the content raises
// the change count, and image data longer than the reader's limit is not handed out.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "clipboard_platform.h"

namespace orvelle::display_tool::testing {

class FakeClipboard : public ClipboardPlatform {
 public:
  using Bytes = std::vector<std::uint8_t>;

  // What another application does: replace the content and raise the count.
  void copyText(std::string text) {
    clear();
    text_ = std::move(text);
  }
  void copyImages(std::optional<Bytes> png, std::optional<Bytes> tiff) {
    clear();
    png_ = std::move(png);
    tiff_ = std::move(tiff);
  }
  // Content that is announced but cannot be fetched (an owner that refuses the conversion).
  void announceImageWithoutData(ClipboardImageType type) { unfetchable_ = type; }
  // The clipboard cannot be reached at all.
  void disconnect() { reachable_ = false; }
  void refuseWrites() { refuseWrites_ = true; }

  const std::optional<Bytes>& png() const { return png_; }
  const std::optional<Bytes>& tiff() const { return tiff_; }
  const std::optional<std::string>& heldText() const { return text_; }
  int countReads() const { return countReads_; }
  std::optional<std::size_t> lastImageLimit() const { return lastImageLimit_; }
  std::int64_t count() const { return count_; }
  void setCount(std::int64_t count) { count_ = count; }

  std::optional<std::int64_t> changeCount() override {
    ++countReads_;
    if (!reachable_) return std::nullopt;
    return count_;
  }

  std::optional<ClipboardImageType> availableImageType() override {
    if (!reachable_) return std::nullopt;
    if (unfetchable_) return unfetchable_;
    if (png_) return ClipboardImageType::kPng;
    if (tiff_) return ClipboardImageType::kTiff;
    return std::nullopt;
  }

  std::optional<Bytes> imageData(ClipboardImageType type, std::size_t maxBytes) override {
    lastImageLimit_ = maxBytes;
    if (!reachable_ || unfetchable_) return std::nullopt;
    const auto& data = type == ClipboardImageType::kPng ? png_ : tiff_;
    if (!data || data->size() > maxBytes) return std::nullopt;
    return data;
  }

  std::optional<ClipboardText> text(std::size_t maxBytes) override {
    if (!reachable_ || !text_) return std::nullopt;
    if (text_->size() > maxBytes) return ClipboardText{"", true};
    return ClipboardText{*text_, false};
  }

  bool writeText(const std::string& utf8) override {
    if (!reachable_ || refuseWrites_) return false;
    copyText(utf8);
    return true;
  }

  bool writeImage(const Bytes& png, const Bytes& tiff) override {
    if (!reachable_ || refuseWrites_) return false;
    copyImages(png, tiff);
    return true;
  }

 private:
  void clear() {
    ++count_;
    text_.reset();
    png_.reset();
    tiff_.reset();
    unfetchable_.reset();
  }

  std::int64_t count_ = 1;
  bool reachable_ = true;
  bool refuseWrites_ = false;
  std::optional<std::string> text_;
  std::optional<Bytes> png_;
  std::optional<Bytes> tiff_;
  std::optional<ClipboardImageType> unfetchable_;
  int countReads_ = 0;
  std::optional<std::size_t> lastImageLimit_;
};

}  // namespace orvelle::display_tool::testing
