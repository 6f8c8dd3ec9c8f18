// Stands in for the app in the installer's tests: each start appends one line to app-starts.log
// beside its bundle, with the version that the bundle's Info.plist names and the last line of its
// own executable (the tests append a marker there to tell builds apart).

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string Contents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Between(const std::string& text, const std::string& after, const std::string& open,
                    const std::string& close) {
  std::size_t at = text.find(after);
  if (at == std::string::npos) return "none";
  std::size_t start = text.find(open, at);
  std::size_t end = text.find(close, start);
  if (start == std::string::npos || end == std::string::npos) return "none";
  return text.substr(start + open.size(), end - start - open.size());
}

}  // namespace

int main() {
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe");
  const std::filesystem::path bundle = executable.parent_path().parent_path().parent_path();
  const std::string version = Between(Contents(bundle / "Contents/Info.plist"),
                                      "<key>CFBundleVersion</key>", "<string>", "</string>");
  std::string self = Contents(executable);
  if (!self.empty() && self.back() == '\n') self.pop_back();
  const std::string marker = self.substr(self.rfind('\n') + 1);
  std::ofstream(bundle.parent_path() / "app-starts.log", std::ios::app)
      << version << " " << marker << "\n";
  return 0;
}
