/*
 * Decides whether a name or server may be stored. Both checks expect text that has been trimmed
 * already, and a server passes the length and character tests before its URL form is parsed.
 */
#include "settings_validation.h"

#include <QList>

#include "uri_parts.h"

#include <cctype>
#include <charconv>
#include <string>

namespace orvelle::connection_app {

namespace {

constexpr qsizetype kNameLimit = 80;
constexpr qsizetype kServerLimit = 512;

// Leading zeros are skipped before digits are counted: "000443" starts at index 3 and gives 443.
// At most five digits remain, so the value fits an int, and 70000 then fails the range test.
bool PortInRange(const std::string& digits) {
  // An empty port ("host:") is present but names no port in range; so does 0 or 000.
  std::size_t start = digits.find_first_not_of('0');
  if (start == std::string::npos || digits.size() - start > 5) return false;
  int value = 0;
  std::from_chars(digits.data() + start, digits.data() + digits.size(), value);
  return value >= 1 && value <= 65535;
}

bool AcceptableUrl(const std::string& url) {
  std::optional<UriParts> uri = ParseUri(url);
  if (!uri) return false;
  std::string scheme = uri->scheme.value_or("");
  // Schemes ignore case, so "HTTPS" passes. The cast matters because tolower is undefined for
  // negative char values.
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return (scheme == "https" || scheme == "wss") && !uri->host.empty() && !uri->userInfo &&
         uri->pathEmptyOrSlash && !uri->query && !uri->fragment &&
         (!uri->port || PortInRange(*uri->port));
}

}  // namespace

QString TrimWhitespaceAndNewlines(const QString& text) {
  // QChar::isSpace is exactly this set: category Z, U+0009–U+000D and U+0085.
  return text.trimmed();
}

bool HasControlOrFormatCharacter(const QString& text) {
  // Whole code points are examined, since a character stored as a surrogate pair would otherwise
  // show only the category of its halves.
  for (uint codePoint : text.toUcs4()) {
    QChar::Category category = QChar::category(codePoint);
    if (category == QChar::Other_Control || category == QChar::Other_Format) return true;
  }
  return false;
}

bool AcceptableName(const QString& trimmedName) {
  // The size counts UTF-16 units, so 40 emoji of two units each fill the limit of 80.
  return !trimmedName.isEmpty() && trimmedName.size() <= kNameLimit &&
         !HasControlOrFormatCharacter(trimmedName);
}

bool AcceptableServer(const QString& storedServer) {
  QString url = storedServer.contains(u"://") ? storedServer : "https://" + storedServer;
  return !storedServer.isEmpty() && storedServer.size() <= kServerLimit &&
         !HasControlOrFormatCharacter(storedServer) && AcceptableUrl(url.toStdString());
}

}  // namespace orvelle::connection_app
