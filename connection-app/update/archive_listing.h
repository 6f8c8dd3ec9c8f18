#pragma once
// What unzip's zipinfo mode prints about a release archive, read by the archive's rules: the
// member names of "-Z1" and the announced unpacked size of "-Z -t".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvelle::connection_app {

inline constexpr std::size_t kMemberLimit = 500;

// The text with A to Z in lower case: member names that differ only so are duplicates, and the
// manifest's digest may be written in either case.
std::string LowerAscii(std::string text);

// The member names in listing order (the non-empty pieces between newline characters of UTF-8
// text), or nothing when one breaks the name, duplicate or count rules. Text that is not UTF-8
// holds no names.
std::optional<std::vector<std::string>> AcceptedNames(std::string_view listing);

// The size that the totals line announces: the first "N bytes uncompressed"; a number too large
// to hold counts as the largest value. Nothing without such a line.
std::optional<std::int64_t> AnnouncedSize(std::string_view totals);

}  // namespace orvelle::connection_app
