#pragma once
// The Desktop Entry file format, as far as the startup entry needs it: the key file layer with its
// string escapes, and the quoting of Exec arguments. Reading is strict: a file that another program
// would read differently is no entry at all here.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvelle::connection_app {

// The keys of the "Desktop Entry" group with their values unescaped, or none when the text is no
// well-formed desktop entry (that group not first, a malformed line, a repeated key, an invalid
// escape). Localised keys ("Name[de]") are left out.
std::optional<std::map<std::string, std::string>> ReadDesktopEntry(std::string_view text);

// A value of type string as it is written into the file: backslash, line feed, tab and carriage
// return escaped. None when the value holds another control character, which the format cannot
// carry.
std::optional<std::string> EscapeStringValue(std::string_view value);

// One Exec argument quoted so that it reads back unchanged: in double quotes, with '"', '`', '$'
// and '\' escaped by a backslash and '%' doubled. The result is a value before string escaping.
std::string QuoteExecArgument(std::string_view argument);

// The arguments of an Exec value (already string-unescaped), or none when it breaks the quoting
// rules or holds a field code, whose expansion would make the arguments depend on the launch.
std::optional<std::vector<std::string>> ParseExec(std::string_view exec);

}  // namespace orvelle::connection_app
