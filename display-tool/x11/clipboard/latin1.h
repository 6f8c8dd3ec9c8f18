#pragma once
// The STRING target carries ISO 8859-1 text.

#include <string>
#include <string_view>

namespace orvelle::display_tool::x11 {

std::string Latin1ToUtf8(std::string_view latin1);

// Characters outside ISO 8859-1 become '?', and so does each byte that starts no well-formed UTF-8
// sequence.
std::string Utf8ToLatin1(std::string_view utf8);

}  // namespace orvelle::display_tool::x11
