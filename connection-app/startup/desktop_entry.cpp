/*
 * Reads a desktop entry strictly and converts text to and from the two nested encodings of an Exec
 * line. ReadDesktopEntry goes through the text line by line, takes key lines apart with
 * ParseKeyLine and undoes the string escapes; ParseExec then splits the unescaped Exec value into
 * arguments. Writing runs the other way: QuoteExecArgument first, then EscapeStringValue on its
 * result. Both readers return nothing at the first violation, so a caller never gets half an
 * entry.
 */
#include "desktop_entry.h"

#include <set>

namespace orvelle::connection_app {

namespace {

bool IsKeyCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// The cast matters where char is signed: the bytes of a UTF-8 letter such as ü (0xC3 0xBC) would
// be negative there, compare below 0x20 and count as control characters.
bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

bool IsBlank(std::string_view line) {
  return line.find_first_not_of(" \t") == std::string_view::npos;
}

// Characters that make a shell or a launcher see more than a plain word.
bool IsReserved(char c) {
  return std::string_view(" \t\n\"'\\><~|&;$*?#()`").find(c) != std::string_view::npos;
}

std::optional<std::string> UnescapeStringValue(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\') {
      out += value[i];
      continue;
    }
    // A backslash at the very end has nothing to escape, so the whole value is refused.
    if (++i == value.size()) return std::nullopt;
    switch (value[i]) {
      case 's':
        out += ' ';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case '\\':
        out += '\\';
        break;
      default:
        return std::nullopt;
    }
  }
  return out;
}

struct KeyLine {
  std::string key;  // with its locale part, if any
  // Points into the parsed line, so it is valid only as long as the caller's text.
  std::string_view value;
};

// "Key[locale] = value": spaces around '=' are no part of key or value.
std::optional<KeyLine> ParseKeyLine(std::string_view line) {
  std::size_t end = 0;
  while (end < line.size() && IsKeyCharacter(line[end])) ++end;
  // An indented key ends here, as does a line that starts with '='.
  if (end == 0) return std::nullopt;
  if (end < line.size() && line[end] == '[') {
    std::size_t close = line.find(']', end);
    // Refuses a locale that is never closed and an empty one, "Name[]".
    if (close == std::string_view::npos || close == end + 1) return std::nullopt;
    end = close + 1;
  }
  KeyLine parsed{std::string(line.substr(0, end)), {}};
  std::size_t equals = line.find_first_not_of(' ', end);
  if (equals == std::string_view::npos || line[equals] != '=') return std::nullopt;
  std::size_t value = line.find_first_not_of(' ', equals + 1);
  // Spaces after the value stay part of it, and "Key=" gives an empty value.
  parsed.value = value == std::string_view::npos ? std::string_view() : line.substr(value);
  return parsed;
}

}  // namespace

std::optional<std::map<std::string, std::string>> ReadDesktopEntry(std::string_view text) {
  std::map<std::string, std::string> entry;
  std::set<std::string> groups, keys;
  std::string group;
  while (!text.empty()) {
    std::size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
    // Blank lines must go first: front() and back() below need a line that is not empty.
    if (IsBlank(line) || line.front() == '#') continue;
    if (line.front() == '[') {
      if (line.back() != ']' || line.size() < 3) return std::nullopt;
      group = std::string(line.substr(1, line.size() - 2));
      if (group.find_first_of("[]") != std::string::npos || !groups.insert(group).second)
        return std::nullopt;
      if (groups.size() == 1 && group != "Desktop Entry") return std::nullopt;
      // Keys need to be unique only within their group, so the next group may use "Name" again.
      keys.clear();
      continue;
    }
    std::optional<KeyLine> parsed = ParseKeyLine(line);
    // The set holds the key with its locale, so "Name" and "Name[de]" may stand together, but a
    // second "Name" refuses the file.
    if (group.empty() || !parsed || !keys.insert(parsed->key).second) return std::nullopt;
    // Lines of other groups had to parse and be unique too, but their values are dropped with the
    // escapes unchecked.
    if (group != "Desktop Entry" || parsed->key.find('[') != std::string::npos) continue;
    std::optional<std::string> value = UnescapeStringValue(parsed->value);
    if (!value) return std::nullopt;
    entry[parsed->key] = *value;
  }
  if (groups.empty()) return std::nullopt;
  return entry;
}

std::optional<std::string> EscapeStringValue(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\t')
      out += "\\t";
    else if (c == '\r')
      out += "\\r";
    else if (c == ' ' && i == 0)
      out += "\\s";  // a reader drops leading spaces
    else if (IsControl(c))
      return std::nullopt;
    else
      out += c;
  }
  return out;
}

// A path a$b becomes "a\$b" here, and "a\\$b" in the file once EscapeStringValue has doubled the
// backslash.
std::string QuoteExecArgument(std::string_view argument) {
  std::string out = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  return out + '"';
}

std::optional<std::vector<std::string>> ParseExec(std::string_view exec) {
  std::vector<std::string> arguments;
  std::size_t i = 0;
  while (true) {
    while (i < exec.size() && exec[i] == ' ') ++i;
    // An empty value, or one of spaces only, gives an empty list and not a failure.
    if (i == exec.size()) return arguments;
    const bool quoted = exec[i] == '"';
    if (quoted) ++i;
    std::string argument;
    while (true) {
      if (i == exec.size()) {
        if (quoted) return std::nullopt;  // no closing quote
        break;
      }
      char c = exec[i++];
      if (quoted && c == '"') {
        if (i < exec.size() && exec[i] != ' ') return std::nullopt;  // quoted in part only
        break;
      }
      if (!quoted && c == ' ') break;
      // Tested before the quoting rules, so it holds inside and outside quotes; c stays '%' and is
      // added once for the pair.
      if (c == '%') {
        // "%%" is a literal percent sign; anything else is a field code.
        if (i == exec.size() || exec[i] != '%') return std::nullopt;
        ++i;
      } else if (quoted && c == '\\') {
        if (i == exec.size() || std::string_view("\"`$\\").find(exec[i]) == std::string_view::npos)
          return std::nullopt;
        c = exec[i++];
      } else if (quoted ? c == '`' || c == '$' : IsReserved(c)) {
        return std::nullopt;  // must be escaped, or quoted
      }
      argument += c;
    }
    // An argument written as "" arrives here empty and still counts as one.
    arguments.push_back(std::move(argument));
  }
}

}  // namespace orvelle::connection_app
