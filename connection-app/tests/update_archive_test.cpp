// The release archive's checks on archives made with the zip tool, unpacked by the real unzip.

#include <stdlib.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <file_text.h>
#include <gtest/gtest.h>
#include <x_server.h>

#include "fake_system_services.h"
#include "update/update_archive.h"
#include "update_test_archives.h"

namespace orvelle::connection_app {
namespace {

namespace fs = std::filesystem;
using orvelle::testing::FileText;

// Takes the base list by value, so the caller's copy is untouched. Additions go at the end and
// keep their order, which matters where the expected file lists are built from the same vector.
std::vector<ArchiveMember> With(std::vector<ArchiveMember> members,
                                const std::vector<ArchiveMember>& more) {
  members.insert(members.end(), more.begin(), more.end());
  return members;
}

// Removes every member with exactly this name. A name that matches nothing leaves the list as it
// was, so a misspelt name would quietly turn a "missing member" row into a complete archive.
std::vector<ArchiveMember> Without(std::vector<ArchiveMember> members, const std::string& name) {
  std::erase_if(members, [&](const ArchiveMember& m) { return m.name == name; });
  return members;
}

// GoogleTest builds a new fixture for each test, so the temporary folder, the fake services and
// the staging counter start afresh. Within one test, several archives can be prepared, each in its
// own staging folder, while the services object keeps what it recorded.
class UpdateArchiveTest : public ::testing::Test {
 protected:
  // mkdtemp writes the chosen name over the X's, so the pattern has to be a mutable string.
  UpdateArchiveTest() {
    std::string pattern = (fs::temp_directory_path() / "update-archive-XXXXXX").string();
    folder_ = ::mkdtemp(pattern.data());
  }
  // The error_code overload keeps a failed removal from throwing, which inside a destructor would
  // end the whole test program.
  ~UpdateArchiveTest() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  // Returns the archive's bytes, not a path. The options go to the zip tool, such as "-P secret"
  // to encrypt or "-1" for fast compression. EXPECT is used because ASSERT cannot return from a
  // function that has a value.
  std::string Zip(const std::vector<ArchiveMember>& members,
                  const std::vector<std::string>& options = {}) {
    std::string archive = MakeZip(folder_, members, options);
    EXPECT_FALSE(archive.empty()) << "zip failed";
    return archive;
  }

  // A fresh staging folder and the archive prepared in it.
  bool Prepare(const std::string& archive, std::string& message,
               std::optional<UpdateManifest> manifest = std::nullopt) {
    // Numbered from 1, so that files left by an earlier row cannot satisfy or spoil the checks of
    // a later one. The member keeps pointing at the latest folder, which is where tests look after
    // the call.
    staging = folder_ / ("staging-" + std::to_string(++made_));
    fs::create_directory(staging);
    // Without a given manifest, one is made to match the bytes, so the size and digest checks pass
    // and the archive reaches the later rules.
    if (!manifest) manifest = UpdateManifest{"2026.1.2.3", UpdateHash(archive), archive.size()};
    return UpdatePrepare(archive, *manifest, staging, services, message);
  }

  fs::path Scratch(const std::string& name) const { return folder_ / name; }

  FakeSystemServices services;
  fs::path staging;

 private:
  fs::path folder_;
  int made_ = 0;
};

TEST_F(UpdateArchiveTest, AValidArchiveIsUnpackedWithItsTwoLists) {
  // The expected lists are built in this order, so the test also holds the two files to the order
  // in which the members were zipped.
  const std::vector<ArchiveMember> members =
      With(RequiredMembers(), {{"libworker.so", "library"},
                               {"Tessaro.deps.json", "{}"},
                               {"Tessaro.runtimeconfig.json", "{}"},
                               {"VelmarWindowHelper", "helper"}});
  const std::string archive = Zip(members);
  std::string message;
  ASSERT_TRUE(Prepare(archive, message)) << message;
  EXPECT_EQ(FileText(staging / "release.zip"), archive);
  // The two lists end differently: names in files.txt are separated by line feeds with none at the
  // end, while each line of hashes.txt is closed by one. A hash line is the digest, two spaces and
  // the name, the form sha256sum reads.
  std::string files, hashes;
  for (const ArchiveMember& member : members) {
    files += (files.empty() ? "" : "\n") + member.name;
    hashes += UpdateHash(member.content) + "  " + member.name + "\n";
    EXPECT_EQ(FileText(staging / "payload" / member.name), member.content) << member.name;
  }
  EXPECT_EQ(FileText(staging / "files.txt"), files);
  EXPECT_EQ(FileText(staging / "hashes.txt"), hashes);

  // unzip ran as /usr/bin/unzip with the arguments fixed for each step and without the variables
  // that change what it does.
  const std::string zip = (staging / "release.zip").string();
  // The order matters as much as the arguments: names are listed first, then the totals are read,
  // and only then is anything extracted.
  EXPECT_EQ(services.programsRun(),
            (std::vector<std::vector<std::string>>{
                {"/usr/bin/unzip", "-Z1", zip},
                {"/usr/bin/unzip", "-Z", "-t", zip},
                {"/usr/bin/unzip", "-q", zip, "-d", (staging / "payload").string()}}));
  EXPECT_EQ(services.unsetForPrograms(),
            (std::vector<std::string>{"UNZIP", "UNZIPOPT", "ZIPINFO", "ZIPINFOOPT"}));
}

TEST_F(UpdateArchiveTest, EachBrokenRuleHasItsMessage) {
  // Fills the list up to exactly 500, counting the required members. The last name added is
  // m499.dll, which leaves m500.dll free for the row that goes one over.
  std::vector<ArchiveMember> fiveHundred = RequiredMembers();
  for (int i = static_cast<int>(fiveHundred.size()); i < 500; ++i)
    fiveHundred.push_back({"m" + std::to_string(i) + ".dll", std::to_string(i)});
  struct Row {
    const char* label;
    std::vector<ArchiveMember> members;
    std::vector<std::string> zipOptions;
    std::string message;  // empty: accepted
  };
  // The message shows which stage refused the archive. Bad names and surplus members fail on the
  // listing, and missing ones give the "Incomplete" message. The link has an acceptable name, so
  // it is caught only once unpacked. Encryption hides a zip member's content but not its name or
  // size, so that archive gets as far as extraction before it fails.
  const Row rows[] = {
      {"member in a sub-folder",
       With(RequiredMembers(), {{"lib/extra.dll", "x"}}),
       {},
       "Unexpected file in update archive."},
      {"folder entry",
       With(RequiredMembers(), {{"lib/", ""}}),
       {},
       "Unexpected file in update archive."},
      {"readme.txt",
       With(RequiredMembers(), {{"readme.txt", "x"}}),
       {},
       "Unexpected file in update archive."},
      {"upper-case extension",
       With(RequiredMembers(), {{"Tessaro.DLL", "x"}}),
       {},
       "Unexpected file in update archive."},
      {"fixed name in another case",
       With(RequiredMembers(), {{"tessaro", "x"}}),
       {},
       "Unexpected file in update archive."},
      {"names that differ only in case",
       With(RequiredMembers(), {{"Foo.dll", "a"}, {"foo.dll", "b"}}),
       {},
       "Unexpected file in update archive."},
      {"500 members", fiveHundred, {}, ""},
      {"the 501st member",
       With(fiveHundred, {{"m500.dll", "x"}}),
       {},
       "Unexpected file in update archive."},
      {"no Tessaro.dll",
       With(Without(RequiredMembers(), "Tessaro.dll"), {{"Other.dll", "x"}}),
       {},
       "Incomplete Mac update."},
      {"no installer script",
       Without(RequiredMembers(), "Install-Update.sh"),
       {},
       "Incomplete Mac update."},
      {"a symbolic link",
       With(RequiredMembers(), {{"link.dll", "", "Tessaro.dll"}}),
       {},
       "Invalid unpacked update."},
      {"an encrypted member", RequiredMembers(), {"-P", "secret"}, "Could not unpack update."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    std::string message;
    const bool prepared = Prepare(Zip(row.members, row.zipOptions), message);
    // The expected message doubles as the expected result: an empty one means accepted, and then
    // the message must have stayed empty as well.
    EXPECT_EQ(prepared, row.message.empty());
    EXPECT_EQ(message, row.message);
  }
}

TEST_F(UpdateArchiveTest, TheListingMayBe65536BytesLong) {
  // Long names (250 characters of the 255 a file system allows) fill the listing to the byte.
  auto filled = [](std::size_t listingSize) {
    // The required members count towards the listing, so their names, each with a line feed, are
    // added up before the filler starts.
    std::vector<ArchiveMember> members = RequiredMembers();
    std::size_t size = 0;
    for (const ArchiveMember& member : members) size += member.name.size() + 1;
    // About 260 names of 250 characters reach 65536 bytes, so the limit of 500 members does not
    // get in the way of the size being tested.
    for (int i = 0; size < listingSize; ++i) {
      // Splitting the remainder keeps the last name from becoming too short. With 252 bytes left,
      // a 250-character name and its line feed would leave one byte, no room for a name; halving
      // gives two names of 125, and 126 + 126 = 252.
      const std::size_t left = listingSize - size;
      // Each name is "<digits>x…x.dll" plus its line feed; keep the last one long enough.
      std::size_t length = left - 1 > 250 ? (left - 1 > 500 ? 250 : (left - 1) / 2) : left - 1;
      std::string prefix = std::to_string(i);
      // The number in front keeps the names distinct. The subtraction is unsigned, so the length
      // must cover the digits and the four characters of ".dll".
      members.push_back({prefix + std::string(length - prefix.size() - 4, 'x') + ".dll", ""});
      size += length + 1;
    }
    return members;
  };
  std::string message;
  EXPECT_TRUE(Prepare(Zip(filled(65536)), message)) << message;
  // files.txt has no closing line feed but the listing does, hence the added one. This confirms
  // that the archive really sat on the limit.
  EXPECT_EQ(FileText(staging / "files.txt").size() + 1, 65536u);
  EXPECT_FALSE(Prepare(Zip(filled(65537)), message));
  EXPECT_EQ(message, "Invalid update archive.");
}

// Real large members, not a rewritten totals line: a member of zeros deflates to about 2 MiB, so
// 512 MiB in all costs little until the archive is unpacked. The limit applies to the sum of every
// member, as the tool itself reports it.
TEST_F(UpdateArchiveTest, TheUnpackedLimitHoldsForRealLargeMembers) {
  // 512 × 1024 × 1024 bytes.
  constexpr std::uintmax_t kLimit = 536'870'912;
  std::uintmax_t required = 0;
  for (const ArchiveMember& member : RequiredMembers()) required += member.content.size();
  ArchiveMember large{"libzeros.so", ""};
  // The required members' bytes are taken off, so the sum over the archive is the limit itself and
  // not the limit plus a few bytes.
  large.zeros = kLimit - required;
  const std::string exact = Zip(With(RequiredMembers(), {large}), {"-1"});
  ASSERT_FALSE(exact.empty());
  // Guards the premise of the test: the archive must be small while its unpacked size is huge, so
  // that it is the unpacked limit which decides.
  ASSERT_LT(exact.size(), 8u << 20);
  // The same archive with a one-byte member more: zip adds it without compressing the rest again.
  const fs::path over = Scratch("over.zip");
  // The temporary stream is closed at the end of the statement, so the bytes are on disk before
  // zip opens the file to add to it.
  std::ofstream(over, std::ios::binary) << exact;
  std::ofstream(Scratch("libone.so")) << "1";
  // zip runs inside the scratch folder, so the member is stored as plain libone.so. A folder in
  // the name would break the rule on names before the size was looked at.
  ASSERT_EQ(orvelle::testing::RunProcess(
                {"env", "-C", Scratch("").string(), "zip", "-q", "-X", over.string(), "libone.so"})
                .status,
            0);

  // Asks the real unzip about the archive in the current staging folder, so it must follow the
  // Prepare call it is meant to check. It ties the result to the total the tool reports and not
  // only to the sum calculated here.
  auto announced = [&](std::uintmax_t total) {
    const std::string listing = orvelle::testing::RunProcess({"/usr/bin/unzip", "-Z", "-t",
                                                              (staging / "release.zip").string()})
                                    .out;
    return listing.find(std::to_string(total) + " bytes uncompressed") != std::string::npos;
  };

  std::string message;
  EXPECT_FALSE(Prepare(FileText(over), message));
  EXPECT_EQ(message, "Unpacked update exceeds size limit.");
  EXPECT_TRUE(announced(kLimit + 1));
  EXPECT_FALSE(fs::exists(staging / "payload"));  // refused before anything was unpacked

  ASSERT_TRUE(Prepare(exact, message)) << message;
  EXPECT_TRUE(announced(kLimit));
  const fs::path unpacked = staging / "payload" / large.name;
  ASSERT_EQ(fs::file_size(unpacked), large.zeros);
  // The member's content string is empty because its bytes come from the zeros count, so the
  // digest is taken from the unpacked file. sha256sum prints 64 hex digits before the name.
  const std::string digest =
      orvelle::testing::RunProcess({"sha256sum", unpacked.string()}).out.substr(0, 64);
  EXPECT_NE(FileText(staging / "hashes.txt").find(digest + "  libzeros.so\n"), std::string::npos);
  fs::remove_all(staging);
}

// The real unzip still runs on a valid archive, and rewriteOutput then alters or drops the output
// of one step. This reaches outputs that are hard to get from a real archive.
TEST_F(UpdateArchiveTest, ListingAndTotalsAreReadAsTheToolPrintsThem) {
  const std::string archive = Zip(RequiredMembers());
  // Builds a hook that replaces only the totals step; "-Z1" is a different argument, so the
  // listing passes through unchanged. The line is captured by value because the hook is used long
  // after this call has returned.
  auto totals = [](const std::string& line) {
    return [line](const std::vector<std::string>& arguments, std::optional<std::string> output) {
      return arguments[0] == "-Z" ? std::optional<std::string>(line) : output;
    };
  };
  struct Row {
    const char* label;
    // Receives the arguments without the program's path, so index 0 is the first option, unlike in
    // programsRun. An empty optional, in or out, means that the step failed.
    std::function<std::optional<std::string>(const std::vector<std::string>&,
                                             std::optional<std::string>)>
        rewrite;
    std::string message;
  };
  // Totals that cannot be trusted count as too large: a number beyond 64 bits and a missing totals
  // line both give the size message, so an unreadable total does not let an archive through.
  const Row rows[] = {
      {"listing with CR LF line ends",
       [](const std::vector<std::string>& arguments, std::optional<std::string> output) {
         if (arguments[0] != "-Z1" || !output) return output;
         std::string crlf;
         // Gives every name a trailing carriage return, which would make each one unknown if it
         // were not taken as part of the line end.
         for (char c : *output) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
         return std::optional<std::string>(crlf);
       },
       ""},
      {"listing split by U+2028 and U+0085",
       [](const std::vector<std::string>& arguments, std::optional<std::string> output) {
         if (arguments[0] != "-Z1") return output;
         // The required names are separated by three different line ends and the last has none. If
         // U+2028 or U+0085 did not split lines, names would run together and the archive would be
         // refused.
         return std::optional<std::string>(
             "Tessaro\u2028Tessaro.dll\u0085VelmarDisplaySettings\nVelmarGatewayConnection\n"
             "Install-Update.sh");
       },
       ""},
      {"listing not UTF-8",
       [](const std::vector<std::string>& arguments, std::optional<std::string> output) {
         if (arguments[0] != "-Z1" || !output) return output;
         // The byte 0xFF cannot occur in UTF-8. The expected message is the one for missing
         // members, not the one for a failed listing.
         return std::optional<std::string>(*output + "\xff");
       },
       "Incomplete Mac update."},
      {"listing tool failed",
       [](const std::vector<std::string>& arguments, std::optional<std::string> output) {
         return arguments[0] == "-Z1" ? std::nullopt : output;
       },
       "Invalid update archive."},
      {"totals of exactly 512 MiB",
       totals("5 files, 536870912 bytes uncompressed, 5 bytes compressed:  0.0%\n"), ""},
      {"totals one byte more",
       totals("5 files, 536870913 bytes uncompressed, 5 bytes compressed:  0.0%\n"),
       "Unpacked update exceeds size limit."},
      {"totals too large to hold", totals("5 files, 99999999999999999999999 bytes uncompressed\n"),
       "Unpacked update exceeds size limit."},
      {"no totals line", totals("5 files\n"), "Unpacked update exceeds size limit."},
      {"unpacking failed",
       [](const std::vector<std::string>& arguments, std::optional<std::string> output) {
         return arguments[0] == "-q" ? std::nullopt : output;
       },
       "Could not unpack update."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // Set again for each row, so a hook from the row before does not linger.
    services.rewriteOutput = row.rewrite;
    std::string message;
    EXPECT_EQ(Prepare(archive, message), row.message.empty());
    EXPECT_EQ(message, row.message);
  }
}

TEST_F(UpdateArchiveTest, SizeAndDigestMustMatchTheManifest) {
  const std::string archive = Zip(RequiredMembers());
  const std::string digest = UpdateHash(archive);
  std::string upper = digest;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF, and char may be signed.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string otherDigest = digest;
  // Swaps the first digit for another that is still valid hex, so the digest is well formed but
  // certain to differ.
  otherDigest[0] = otherDigest[0] == '0' ? '1' : '0';
  struct Row {
    const char* label;
    std::string archive;
    UpdateManifest manifest;
    bool prepared;
  };
  // The short and long rows keep the full archive's digest and length in the manifest, so only the
  // bytes handed over are off by one.
  const Row rows[] = {
      {"digest in upper case", archive, {"2026.1.2.3", upper, archive.size()}, true},
      {"one byte short",
       archive.substr(0, archive.size() - 1),
       {"2026.1.2.3", digest, archive.size()},
       false},
      {"one byte long", archive + "x", {"2026.1.2.3", digest, archive.size()}, false},
      {"other digest", archive, {"2026.1.2.3", otherDigest, archive.size()}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    std::string message;
    EXPECT_EQ(Prepare(row.archive, message, row.manifest), row.prepared);
    if (!row.prepared) {
      EXPECT_EQ(message, "Update checksum or size does not match.");
      // Refused before anything was written.
      EXPECT_FALSE(fs::exists(staging / "release.zip"));
    }
  }
  // Bytes that match the manifest but are no zip at all.
  std::string message;
  // The manifest is made from this very text, so size and digest agree and the refusal has to come
  // from the listing step.
  EXPECT_FALSE(Prepare("not a zip archive", message));
  EXPECT_EQ(message, "Invalid update archive.");
}

}  // namespace
}  // namespace orvelle::connection_app
