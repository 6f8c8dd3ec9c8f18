// A computer name and a gateway server as the user types them: trimming and both checks (Unicode
// categories, the URL rules through uriparser).

#include <cstdint>

#include <QString>

#include "settings_validation.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvelle::connection_app;
  const QString text = TrimWhitespaceAndNewlines(
      QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
  AcceptableName(text);
  AcceptableServer(text);
  return 0;
}
