// What unzip prints about a release archive: the bytes as the "-Z1" member listing and as the
// "-Z -t" totals, read by the archive's rules.

#include <cstdint>
#include <string_view>

#include "update/archive_listing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvelle::connection_app;
  const std::string_view printed(reinterpret_cast<const char*>(data), size);
  // The app reads no longer listing.
  if (printed.size() <= 65'536) AcceptedNames(printed);
  AnnouncedSize(printed);
  return 0;
}
