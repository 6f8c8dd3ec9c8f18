#pragma once
// The checks that a computer name and a gateway server must pass before they are stored.

#include <QString>

namespace orvelle::connection_app {

// Removes leading and trailing characters of Unicode category Z, U+0009–U+000D and U+0085.
QString TrimWhitespaceAndNewlines(const QString& text);

// Whether the text holds a control (Cc) or format (Cf) character anywhere.
bool HasControlOrFormatCharacter(const QString& text);

// An already trimmed name: 1–80 UTF-16 code units, no control or format character.
bool AcceptableName(const QString& trimmedName);

// An already trimmed server: 1–512 UTF-16 code units, no control or format character, and as a
// URL (with "https://" put in front unless it holds "://") an https or wss address with a host,
// no user or password, no path beyond "/", no query or fragment (even empty) and a port, when it
// has one, in 1..65535.
bool AcceptableServer(const QString& storedServer);

}  // namespace orvelle::connection_app
