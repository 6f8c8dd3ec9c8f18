#include "settings_validation.h"

#include <QList>

#include <uriparser/Uri.h>
#include <cctype>
#include <charconv>
#include <string>

namespace {

constexpr qsizetype kNameLimit = 80;
constexpr qsizetype kServerLimit = 512;

bool Present(const UriTextRangeA& range) { return range.first != nullptr; }
bool NonEmpty(const UriTextRangeA& range) {
  return range.first != nullptr && range.afterLast != range.first;
}
std::string Text(const UriTextRangeA& range) {
  return Present(range) ? std::string(range.first, range.afterLast) : std::string();
}

// uriparser keeps the path as segments: none for an empty path, one empty segment for "/".
bool PathIsEmptyOrSlash(const UriUriA& uri) {
  return uri.pathHead == nullptr ||
         (uri.pathHead->next == nullptr && !NonEmpty(uri.pathHead->text));
}

bool PortInRange(const UriTextRangeA& port) {
  std::string digits = Text(port);
  // An empty port ("host:") is present but names no port in range; so does 0 or 000.
  std::size_t start = digits.find_first_not_of('0');
  if (start == std::string::npos || digits.size() - start > 5) return false;
  int value = 0;
  std::from_chars(digits.data() + start, digits.data() + digits.size(), value);
  return value >= 1 && value <= 65535;
}

bool AcceptableUrl(const std::string& url) {
  UriUriA uri;
  const char* errorPosition = nullptr;
  if (uriParseSingleUriA(&uri, url.c_str(), &errorPosition) != URI_SUCCESS) return false;
  std::string scheme = Text(uri.scheme);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  bool ok = (scheme == "https" || scheme == "wss") && NonEmpty(uri.hostText) &&
            !Present(uri.userInfo) && PathIsEmptyOrSlash(uri) && !Present(uri.query) &&
            !Present(uri.fragment) && (!Present(uri.portText) || PortInRange(uri.portText));
  uriFreeUriMembersA(&uri);
  return ok;
}

}  // namespace

QString TrimWhitespaceAndNewlines(const QString& text) {
  // QChar::isSpace is exactly this set: category Z, U+0009–U+000D and U+0085.
  return text.trimmed();
}

bool HasControlOrFormatCharacter(const QString& text) {
  for (uint codePoint : text.toUcs4()) {
    QChar::Category category = QChar::category(codePoint);
    if (category == QChar::Other_Control || category == QChar::Other_Format) return true;
  }
  return false;
}

bool AcceptableName(const QString& trimmedName) {
  return !trimmedName.isEmpty() && trimmedName.size() <= kNameLimit &&
         !HasControlOrFormatCharacter(trimmedName);
}

bool AcceptableServer(const QString& storedServer) {
  QString url = storedServer.contains(u"://") ? storedServer : "https://" + storedServer;
  return !storedServer.isEmpty() && storedServer.size() <= kServerLimit &&
         !HasControlOrFormatCharacter(storedServer) && AcceptableUrl(url.toStdString());
}
