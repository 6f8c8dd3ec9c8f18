#include "update_test_archives.h"

#include <fstream>
#include <sstream>

#include <x_server.h>

namespace orvelle::connection_app {

namespace fs = std::filesystem;

std::vector<ArchiveMember> RequiredMembers() {
  return {{"Tessaro", "#!/bin/sh\necho worker\n"},
          {"Tessaro.dll", "assembly"},
          {"VelmarDisplaySettings", "tool"},
          {"VelmarGatewayConnection", "app"},
          {"Install-Update.sh", "#!/bin/sh\n"}};
}

std::string MakeZip(const fs::path& folder, const std::vector<ArchiveMember>& members,
                    const std::vector<std::string>& options) {
  static int made = 0;
  const fs::path source = folder / ("zip-source-" + std::to_string(++made));
  const fs::path archive = folder / ("archive-" + std::to_string(made) + ".zip");
  fs::create_directories(source);
  std::vector<std::string> command = {"env", "-C", source.string(), "zip", "-q", "-X", "-y"};
  command.insert(command.end(), options.begin(), options.end());
  command.push_back(archive.string());
  for (const ArchiveMember& member : members) {
    const fs::path path = source / member.name;
    fs::create_directories(path.parent_path());
    if (member.name.back() == '/')
      fs::create_directories(path);
    else if (!member.linkTarget.empty())
      fs::create_symlink(member.linkTarget, path);
    else if (member.zeros > 0) {
      std::ofstream(path, std::ios::binary).close();
      fs::resize_file(path, member.zeros);
    } else
      std::ofstream(path, std::ios::binary) << member.content;
    command.push_back(member.name);
  }
  if (orvelle::testing::RunProcess(command).status != 0) return {};
  std::ifstream in(archive, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace orvelle::connection_app
