#include "reply_base64.h"

#include <algorithm>

#include "base64.h"
#include "strip_workers.h"

namespace orvelle::window_helper {
namespace {

// A multiple of 3 bytes, so that the pieces' texts join into the text of the whole; small enough
// that a thread starting late finds the others have taken its share.
constexpr std::size_t kPieceBytes = 3 * 32768;

}  // namespace

void Base64EncodeOnStrips(std::span<const std::uint8_t> bytes, char* out) {
  const std::size_t pieces = (bytes.size() + kPieceBytes - 1) / kPieceBytes;
  RunStrips(static_cast<int>(pieces), [&](int piece) {
    const std::size_t start = static_cast<std::size_t>(piece) * kPieceBytes;
    Base64EncodeInto(bytes.subspan(start, std::min(kPieceBytes, bytes.size() - start)),
                     out + start / 3 * 4);
  });
}

}  // namespace orvelle::window_helper
