/*
 * Lets TextMember do the type check and decodes only what it returns, so an absent member stays
 * distinct from an empty string.
 */
#include "json_values.h"

#include <QStringDecoder>

namespace orvelle::connection_app {

QString TextFromUtf8(const std::string& text) {
  QStringDecoder utf8(QStringDecoder::Utf8,
                      QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
  // The explicit size keeps text after an embedded NUL.
  return utf8(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
}

std::optional<QString> StringMember(const std::optional<nlohmann::json>& object, const char* key) {
  std::optional<std::string> text = TextMember(object, key);
  if (!text) return std::nullopt;
  return TextFromUtf8(*text);
}

}  // namespace orvelle::connection_app
