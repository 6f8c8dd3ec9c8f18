// config.xml and the bundle's Info.plist as the tray app reads them: the bytes become the file,
// read through the bounded reader and Qt's XML stream reader.

#include <unistd.h>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <QString>

#include "bundle_info.h"
#include "xml_text.h"

namespace {

// A bundle folder of this process, made once and removed at exit: Contents/Info.plist is
// rewritten for each input.
struct TemporaryBundle {
  TemporaryBundle() { std::filesystem::create_directories(path / "Contents"); }
  ~TemporaryBundle() { std::filesystem::remove_all(path.parent_path()); }
  const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("fuzz-tray-app-" + std::to_string(::getpid())) /
                                     "VelmarGatewayConnection.app";
};

const std::filesystem::path& Bundle() {
  static const TemporaryBundle bundle;
  return bundle.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvelle::connection_app;
  const std::filesystem::path plist = Bundle() / "Contents" / "Info.plist";
  std::ofstream(plist, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  ReadInfoPlistStrings(QString::fromStdString(Bundle().string()));
  // The same bytes as config.xml, read the way defaultServer reads it.
  VisitXmlFile(QString::fromStdString(plist.string()), [](QXmlStreamReader& reader, int depth) {
    if (depth == 2 && reader.qualifiedName() == u"gatewayServer")
      reader.readElementText(QXmlStreamReader::IncludeChildElements);
  });
  return 0;
}
