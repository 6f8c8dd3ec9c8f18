// One request to the display tool, as its standard input, against a clipboard and displays in
// memory: the frame, the methods, Base64 and the real image codecs.

#include <cstdint>
#include <string_view>

#include "fake_clipboard.h"
#include "fake_displays.h"
#include "tool.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvelle::display_tool;
  testing::FakeClipboard clipboard;
  clipboard.copyText("held text");
  testing::FakeDisplays displays;
  displays.displays->push_back({1, DisplayModeSize{1280, 1024}, {}, {0, 0, 1280, 1024}});
  RunRequest(std::string(reinterpret_cast<const char*>(data), size), clipboard, displays,
             [](std::chrono::milliseconds) {});
  return 0;
}
