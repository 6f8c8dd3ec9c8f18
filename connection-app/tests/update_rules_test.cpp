// The update check's pure rules: which saved servers may be asked, which manifests count, and how
// versions order.

#include <gtest/gtest.h>

#include "update/archive_listing.h"
#include "update/update_manifest.h"
#include "update/update_server.h"

namespace {

using orvelle::connection_app::AcceptedNames;
using orvelle::connection_app::AnnouncedSize;
using orvelle::connection_app::CompareVersions;
using orvelle::connection_app::ParseUpdateManifest;
using orvelle::connection_app::UpdateOrigin;

TEST(UpdateOriginTest, AcceptsOnlyPlainHttpsOrWssServers) {
  struct Row {
    const char* server;
    std::optional<std::string> origin;
  };
  const Row rows[] = {
      {"gw.example:8443", "https://gw.example:8443"},
      {"gw.example", "https://gw.example"},
      {"https://gw.example/", "https://gw.example"},
      {"wss://gw.example:9000", "https://gw.example:9000"},
      {"wss://gw.example:9000/", "https://gw.example:9000"},
      {"https://[::1]:8443", "https://[::1]:8443"},
      {"127.0.0.1:4443", "https://127.0.0.1:4443"},
      // The port is not judged here.
      {"https://gw.example:0", "https://gw.example:0"},
      {"http://gw.example", std::nullopt},
      {"HTTPS://gw.example", std::nullopt},
      {"WSS://gw.example", std::nullopt},
      {"Https://gw.example", std::nullopt},
      {"ftp://gw.example", std::nullopt},
      {"https://gw.example/gateway", std::nullopt},
      {"https://gw.example//", std::nullopt},
      {"https://gw.example?", std::nullopt},
      {"https://gw.example/?a=b", std::nullopt},
      {"https://gw.example#", std::nullopt},
      {"https://gw.example#top", std::nullopt},
      {"https://user@gw.example", std::nullopt},
      {"https://user:secret@gw.example", std::nullopt},
      {"https://:secret@gw.example", std::nullopt},
      {"https://", std::nullopt},
      {"https:///", std::nullopt},
      {"", std::nullopt},
      {"gw example", std::nullopt},
      {"https://gw.example:port", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.server);
    EXPECT_EQ(UpdateOrigin(row.server), row.origin);
  }
}

TEST(UpdateManifestTest, AcceptsOnlyManifestsThatMeetEveryRule) {
  const std::string digest(64, 'a');
  auto manifest = [&](const std::string& version, const std::string& bytes,
                      const std::string& sha256) {
    return "{\"version\":" + version + ",\"sha256\":" + sha256 + ",\"bytes\":" + bytes + "}";
  };
  const std::string okDigest = "\"" + digest + "\"";
  struct Row {
    const char* label;
    std::string body;
    bool valid;
  };
  const Row rows[] = {
      {"plain", manifest("\"2026.1.2.3\"", "100", okDigest), true},
      {"longest version", manifest("\"2026.12.31.9999\"", "1", okDigest), true},
      {"version of three fields", manifest("\"2026.1.2\"", "100", okDigest), false},
      {"first field of two digits", manifest("\"26.1.2.3\"", "100", okDigest), false},
      {"first field of five digits", manifest("\"20261.1.2.3\"", "100", okDigest), false},
      {"fourth field of five digits", manifest("\"2026.1.2.12345\"", "100", okDigest), false},
      {"empty field", manifest("\"2026..2.3\"", "100", okDigest), false},
      {"trailing line feed", manifest("\"2026.1.2.3\\n\"", "100", okDigest), false},
      {"version a number", manifest("2026.1", "100", okDigest), false},
      {"version missing", R"({"sha256":")" + digest + R"(","bytes":100})", false},
      {"upper-case digest", manifest("\"2026.1.2.3\"", "100", "\"" + std::string(64, 'F') + "\""),
       true},
      {"digest of 63", manifest("\"2026.1.2.3\"", "100", "\"" + std::string(63, 'a') + "\""),
       false},
      {"digest of 65", manifest("\"2026.1.2.3\"", "100", "\"" + std::string(65, 'a') + "\""),
       false},
      {"digest not hex", manifest("\"2026.1.2.3\"", "100", "\"" + std::string(64, 'g') + "\""),
       false},
      {"digest not a string", manifest("\"2026.1.2.3\"", "100", "12"), false},
      {"bytes 0", manifest("\"2026.1.2.3\"", "0", okDigest), false},
      {"bytes negative", manifest("\"2026.1.2.3\"", "-5", okDigest), false},
      {"bytes 256 MiB", manifest("\"2026.1.2.3\"", "268435456", okDigest), true},
      {"bytes one over", manifest("\"2026.1.2.3\"", "268435457", okDigest), false},
      {"bytes fraction dropped", manifest("\"2026.1.2.3\"", "268435456.75", okDigest), true},
      {"bytes fraction below 1", manifest("\"2026.1.2.3\"", "0.5", okDigest), false},
      {"bytes huge", manifest("\"2026.1.2.3\"", "1e300", okDigest), false},
      {"bytes a string", manifest("\"2026.1.2.3\"", "\"100\"", okDigest), false},
      {"bytes true", manifest("\"2026.1.2.3\"", "true", okDigest), false},
      {"not an object", "[1,2]", false},
      {"not JSON", "version=2026.1.2.3", false},
      {"other keys ignored",
       R"({"notes":"x","version":"2026.1.2.3","sha256":")" + digest + R"(","bytes":7})", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(ParseUpdateManifest(row.body).has_value(), row.valid);
  }
  auto parsed = ParseUpdateManifest(manifest("\"2026.1.2.3\"", "99.9", okDigest));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->version, "2026.1.2.3");
  EXPECT_EQ(parsed->sha256, digest);
  EXPECT_EQ(parsed->bytes, 99u);
}

TEST(UpdateManifestTest, TheBodyMayBeAtMost4096Bytes) {
  const std::string head =
      R"({"version":"2026.1.2.3","sha256":")" + std::string(64, 'a') + R"(","bytes":100,"pad":")";
  const std::string tail = "\"}";
  const std::string exact = head + std::string(4096 - head.size() - tail.size(), 'x') + tail;
  ASSERT_EQ(exact.size(), 4096u);
  EXPECT_TRUE(ParseUpdateManifest(exact));
  const std::string over = head + std::string(4097 - head.size() - tail.size(), 'x') + tail;
  EXPECT_FALSE(ParseUpdateManifest(over));
}

TEST(CompareVersionsTest, DigitRunsCompareByValue) {
  struct Row {
    const char* a;
    const char* b;
    int order;
  };
  const Row rows[] = {
      {"2026.10.1.1", "2026.9.1.1", 1},
      {"2026.1.1.1", "2026.1.1.1", 0},
      {"2026.1.1.1", "2026.1.1.2", -1},
      {"2027.1.1.1", "2026.12.31.9999", 1},
      {"2026.1.1.1", "1", 1},  // a build without a version counts as "1"
      {"2026.01.1.1", "2026.1.1.1", 0},
      {"01", "1", 0},
      {"2026.1.1.10", "2026.1.1.9", 1},
      {"2026.1.1", "2026.1.1.0", -1},
      {"1.0-beta", "1.0", 1},
      {"a", "b", -1},
      {"99999999999999999999999", "99999999999999999999998", 1},
      {"", "", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.a) + " vs " + row.b);
    EXPECT_EQ(CompareVersions(row.a, row.b), row.order);
    EXPECT_EQ(CompareVersions(row.b, row.a), -row.order);
  }
}

// The member-name pattern, one name per listing beside the required ones.
TEST(ArchiveListingTest, NamesFollowThePatternAndTheFixedList) {
  const std::string required =
      "Tessaro\nTessaro.dll\nVelmarDisplaySettings\nVelmarGatewayConnection\nInstall-Update.sh\n";
  struct Row {
    std::string name;
    bool accepted;
  };
  const Row rows[] = {
      {"libcore.so", true},
      {"Tessaro.deps.json", true},
      {"Tessaro.runtimeconfig.json", true},
      {"..so", true},  // the part before the extension may be a dot
      {"a-b_c.1.dll", true},
      {"VelmarWindowHelper", true},
      {std::string(65'000, 'a') + ".dll", true},  // as long as a listing allows
      {".so", false},
      {"deps.json", false},
      {"lib.SO", false},
      {"lib core.so", false},
      {"lib+core.so", false},
      {"libcore.so.1", false},
      {"libcore.json", false},
      {"tessaro", false},
      {std::string(65'000, 'a'), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name.substr(0, 40));
    EXPECT_EQ(AcceptedNames(required + row.name).has_value(), row.accepted);
  }
}

TEST(ArchiveListingTest, TheAnnouncedSizeIsTheFirstNumberBeforeTheUnit) {
  struct Row {
    const char* totals;
    std::optional<std::int64_t> size;
  };
  const Row rows[] = {
      {"6 files, 1459371 bytes uncompressed, 544617 bytes compressed:  62.7%\n", 1459371},
      {"x bytes uncompressed, 7 bytes uncompressed", 7},
      {"12 bytes uncompressed, 7 bytes uncompressed", 12},
      {"a12 bytes uncompressed", 12},
      {"99999999999999999999999 bytes uncompressed", INT64_MAX},
      {"bytes uncompressed", std::nullopt},
      {"12 bytes compressed", std::nullopt},
      {"12  bytes uncompressed", std::nullopt},
      {"", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.totals);
    EXPECT_EQ(AnnouncedSize(row.totals), row.size);
  }
  EXPECT_EQ(AnnouncedSize(std::string(100'000, '1') + " bytes uncompressed"), INT64_MAX);
  EXPECT_EQ(AnnouncedSize("12 bytes uncompressed\xff"), std::nullopt);  // not UTF-8
}

}  // namespace
