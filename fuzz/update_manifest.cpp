// The update manifest as the gateway sends it, and the version order it is compared by.

#include <cstdint>
#include <string_view>

#include "update/update_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvelle::connection_app;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  if (auto manifest = ParseUpdateManifest(body)) CompareVersions(manifest->version, "2026.12.24.1");
  CompareVersions(body, "1.0");
  return 0;
}
