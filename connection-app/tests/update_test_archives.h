#pragma once
// Release archives for the update tests, made with the zip tool.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace orvelle::connection_app {

struct ArchiveMember {
  std::string name;
  std::string content;
  std::string linkTarget = "";  // when set, the member is a symbolic link to it
  // When set, the member is this many zero bytes instead of content: a sparse file for zip to
  // read, so that a large member costs no disk until it is unpacked.
  std::uintmax_t zeros = 0;
};

// The five members every release needs, with small contents.
std::vector<ArchiveMember> RequiredMembers();

// The bytes of a zip made with the zip tool in folder (which it uses as scratch space) from these
// members, in this order. Members are stored under their names as written, so a name with a "/"
// is stored in a sub-folder and one ending in "/" is a folder entry. Empty when zip failed.
std::string MakeZip(const std::filesystem::path& folder, const std::vector<ArchiveMember>& members,
                    const std::vector<std::string>& options = {});

}  // namespace orvelle::connection_app
