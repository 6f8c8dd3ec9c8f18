#include "file_text.h"

#include <fstream>
#include <sstream>

namespace orvelle::testing {

std::string FileText(const std::filesystem::path& path) {
  // Through the stream buffer, so that a read error gives what was read instead of throwing: a
  // file in /proc fails to read once its process has ended, and any process may end any time.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  if (in) bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace orvelle::testing
