// Settings files: validation and writing of the connection settings, freshness, tolerant reading,
// config.xml and Info.plist.

#include <chrono>
#include <string>

#include <json_io.h>

#include "controller_fixture.h"

namespace orvelle::connection_app {

namespace {

using namespace std::chrono;

// Which alert a row expects; kNone means the values are saved without one.
enum class Refusal { kNone, kName, kServer };

// One call of saveName and its outcome. The stored values have defaults, so that refused rows can
// leave them out.
struct SaveCase {
  const char* label;
  QString name;
  QString server;
  Refusal refusal;
  QString storedName = {};    // when accepted
  QString storedServer = {};  // when accepted
};

// The count is of units, not UTF-16 code units: 40 times kAstral is 80 of those, because each is a
// surrogate pair.
QString Repeat(const QString& unit, int count) { return unit.repeated(count); }

// These two pass validation, so a row that varies one value is decided by that value alone.
const QString kGoodName = "Studio Mac";
const QString kGoodServer = "gateway.example.com";
const QString kAstral = QString::fromUtf8("\xF0\x9F\x98\x80");  // U+1F600, two UTF-16 units

// Most limits are tried on both sides. Lengths count UTF-16 units after trimming, at most 80 for a
// name and 512 for a server: a space and 512 letters are 513 as typed, but pass. White space is
// dropped at the ends and refused inside a name, while format characters are refused even at the
// ends. A bare host is checked as if it had a scheme, but is stored and measured without it.
std::vector<SaveCase> SaveCases() {
  return {
      // Names.
      {"name trimmed of spaces", "  Studio Mac  ", kGoodServer, Refusal::kNone, "Studio Mac",
       kGoodServer},
      {"trailing line break trimmed", "Studio Mac\n", kGoodServer, Refusal::kNone, "Studio Mac",
       kGoodServer},
      {"U+0085, U+00A0, U+2028, U+3000 trimmed", QString::fromUtf8("\u0085\u00a0Mac\u2028\u3000"),
       kGoodServer, Refusal::kNone, "Mac", kGoodServer},
      {"name of 80 units", Repeat("n", 80), kGoodServer, Refusal::kNone, Repeat("n", 80),
       kGoodServer},
      {"name of 81 units", Repeat("n", 81), kGoodServer, Refusal::kName},
      {"40 astral characters are 80 units", Repeat(kAstral, 40), kGoodServer, Refusal::kNone,
       Repeat(kAstral, 40), kGoodServer},
      {"41 astral characters are 82 units", Repeat(kAstral, 41), kGoodServer, Refusal::kName},
      {"80 units after trimming", "   " + Repeat("n", 80) + "\t", kGoodServer, Refusal::kNone,
       Repeat("n", 80), kGoodServer},
      {"empty name", "", kGoodServer, Refusal::kName},
      {"only white space", " \t\n ", kGoodServer, Refusal::kName},
      {"inner tab", "Studio\tMac", kGoodServer, Refusal::kName},
      {"inner line break", "Studio\nMac", kGoodServer, Refusal::kName},
      {"zero-width joiner (Cf)", QString::fromUtf8("Studio\u200dMac"), kGoodServer, Refusal::kName},
      {"right-to-left mark (Cf)", QString::fromUtf8("\u200fMac"), kGoodServer, Refusal::kName},
      {"leading zero-width space is Cf, not trimmed", QString::fromUtf8("\u200bMac"), kGoodServer,
       Refusal::kName},
      {"astral format character (Cf)", QString::fromUtf8("Mac\U000E0001"), kGoodServer,
       Refusal::kName},
      {"both invalid: only the name is refused", "", "http://x/path", Refusal::kName},
      // Servers.
      {"bare host with port stored as typed", kGoodName, "host.example:8443", Refusal::kNone,
       kGoodName, "host.example:8443"},
      {"server trimmed", kGoodName, "  host.example \n", Refusal::kNone, kGoodName, "host.example"},
      {"https with slash", kGoodName, "https://host/", Refusal::kNone, kGoodName, "https://host/"},
      {"wss with slash", kGoodName, "wss://host/", Refusal::kNone, kGoodName, "wss://host/"},
      {"scheme compared case-insensitively", kGoodName, "WSS://host", Refusal::kNone, kGoodName,
       "WSS://host"},
      {"IPv6 literal with port", kGoodName, "[::1]:8443", Refusal::kNone, kGoodName, "[::1]:8443"},
      {"port 1", kGoodName, "host:1", Refusal::kNone, kGoodName, "host:1"},
      {"port 65535", kGoodName, "host:65535", Refusal::kNone, kGoodName, "host:65535"},
      {"port 0", kGoodName, "host:0", Refusal::kServer},
      {"port 65536", kGoodName, "host:65536", Refusal::kServer},
      {"port 99999999999", kGoodName, "host:99999999999", Refusal::kServer},
      {"empty port", kGoodName, "host:", Refusal::kServer},
      {"http scheme", kGoodName, "http://host", Refusal::kServer},
      {"ws scheme", kGoodName, "ws://host", Refusal::kServer},
      {"path other than slash", kGoodName, "https://host/gateway", Refusal::kServer},
      {"double slash path", kGoodName, "host//", Refusal::kServer},
      {"query", kGoodName, "host/?a=1", Refusal::kServer},
      {"empty query", kGoodName, "host?", Refusal::kServer},
      {"empty fragment", kGoodName, "https://host/#", Refusal::kServer},
      {"user", kGoodName, "user@host", Refusal::kServer},
      {"empty user", kGoodName, "https://@host", Refusal::kServer},
      {"user and password", kGoodName, "wss://u:p@host", Refusal::kServer},
      {"no host", kGoodName, "https://", Refusal::kServer},
      {"no host but a port", kGoodName, ":8443", Refusal::kServer},
      {"empty server", kGoodName, "  ", Refusal::kServer},
      {"not a URL", kGoodName, "host name", Refusal::kServer},
      {"control character", kGoodName, "host\x01", Refusal::kServer},
      {"format character", kGoodName, QString::fromUtf8("ho\u200dst"), Refusal::kServer},
      {"512 units, the added scheme not counted", kGoodName, Repeat("a", 512), Refusal::kNone,
       kGoodName, Repeat("a", 512)},
      {"512 units with its own scheme", kGoodName, "https://" + Repeat("a", 504), Refusal::kNone,
       kGoodName, "https://" + Repeat("a", 504)},
      {"513 units", kGoodName, Repeat("a", 513), Refusal::kServer},
      {"513 units before trimming, 512 after", kGoodName, " " + Repeat("a", 512), Refusal::kNone,
       kGoodName, Repeat("a", 512)},
  };
}

class SettingsFilesTest : public ControllerTest {
 protected:
  SettingsFilesTest() { MakeController(); }
};

// The name is checked first, so a row with two bad values raises only the name's alert. Whatever
// the reason for a refusal, the file must stay as it was.
TEST_F(SettingsFilesTest, NamesAndServersAreValidatedInOrder) {
  // Every value here differs from what the rows save, so a write that wrongly happened or wrongly
  // failed would show.
  const std::string before = R"({"name":"old","gatewayServer":"old","connect":false,"run":true})";
  for (const SaveCase& row : SaveCases()) {
    SCOPED_TRACE(row.label);
    Write("connection-settings.json", before);
    alerts.clear();
    // The last two arguments are connect and run, in that order, as the expected object below
    // shows.
    bool saved = controller->saveName(row.name, row.server, true, false);
    EXPECT_EQ(saved, row.refusal == Refusal::kNone);
    if (row.refusal == Refusal::kNone) {
      EXPECT_TRUE(alerts.empty());
      nlohmann::json expected = {{"name", row.storedName.toStdString()},
                                 {"gatewayServer", row.storedServer.toStdString()},
                                 {"connect", true},
                                 {"run", false}};
      // Compares the text and not the parsed values, so spacing and key order are checked too.
      EXPECT_EQ(Contents("connection-settings.json"), orvelle::CompactJson(expected));
      continue;
    }
    EXPECT_EQ(Contents("connection-settings.json"), before);
    ASSERT_EQ(alerts.size(), 1u);
    // A refusal offers no choice, hence the single button.
    EXPECT_EQ(alerts[0].buttons.size(), 1u);
    if (row.refusal == Refusal::kName) {
      EXPECT_EQ(alerts[0].messageText, "Choose a computer name");
      EXPECT_EQ(alerts[0].informativeText, "Use 1–80 characters without line breaks.");
    } else {
      EXPECT_EQ(alerts[0].messageText, "Orvelle Remote Control server");
      EXPECT_EQ(alerts[0].informativeText, "Enter a hostname or host:port, using HTTPS or WSS.");
    }
  }
}

TEST_F(SettingsFilesTest, SettingsAreCompactJsonWithExactlyFourKeys) {
  ASSERT_TRUE(controller->saveName(QString::fromUtf8("Café"), "host:8443", false, true));
  std::optional<std::string> text = Contents("connection-settings.json");
  ASSERT_TRUE(text);
  // Neither value holds a space, so a space could only come from the formatting; a backslash would
  // mean that "é" was written as an escape.
  EXPECT_EQ(text->find_first_of(" \n\t\\"), std::string::npos);  // compact, UTF-8 unescaped
  // The file ends with the object itself, without a final line break.
  EXPECT_EQ(text->back(), '}');
  nlohmann::json written = nlohmann::json::parse(*text);
  EXPECT_EQ(
      written,
      (nlohmann::json{
          {"name", "Café"}, {"gatewayServer", "host:8443"}, {"connect", false}, {"run", true}}));
  EXPECT_TRUE(written["connect"].is_boolean());
  EXPECT_TRUE(written["run"].is_boolean());
}

TEST_F(SettingsFilesTest, AFailedWriteIsSilentAndKeepsNothingHalfWritten) {
  std::filesystem::remove_all(runtime / "gone");
  // Points the controller at a folder that does not exist, so that the write fails whatever rights
  // the test runs with.
  controller->root = QString::fromStdString((runtime / "gone").string());
  // Both values are valid, so the false result comes from the write and not from validation, and
  // no alert may appear.
  EXPECT_FALSE(controller->saveName(kGoodName, kGoodServer, true, true));
  EXPECT_TRUE(alerts.empty());
  // Saving must not create the missing folder.
  EXPECT_FALSE(std::filesystem::exists(runtime / "gone"));
}

struct FreshCase {
  const char* label;
  nlohmann::json status;
  bool fresh;
};

TEST_F(SettingsFilesTest, FreshnessIsLessThanSixSecondsEitherWay) {
  // Now is 2026-12-22T14:00:06Z exactly.
  auto now = sys_days(2026y / December / 22) + 14h + 6s;
  // A fixed clock lets the rows hit the limit exactly; with the real one, time passing between the
  // steps would blur the difference between 5.9 and 6 seconds.
  controller->clock = [now] { return time_point_cast<system_clock::duration>(now); };
  auto at = [](const char* text) { return nlohmann::json{{"updatedAt", text}}; };
  // The distance from 14:00:06 must be under 6 seconds in either direction: 14:00:00.100 is 5.9
  // away and fresh, 14:00:00.000 is exactly 6 and stale. Offsets are applied first, so
  // 15:00:01+01:00 is 14:00:01Z, 5 seconds old. A text outside the accepted form is stale even if
  // a person could read it as a recent time.
  const FreshCase cases[] = {
      {"5.9 s old", at("2026-12-22T14:00:00.100Z"), true},
      {"6 s old", at("2026-12-22T14:00:00.000Z"), false},
      {"5.9 s ahead", at("2026-12-22T14:00:11.900Z"), true},
      {"6 s ahead", at("2026-12-22T14:00:12.000Z"), false},
      {"5 s old, whole seconds", at("2026-12-22T14:00:01Z"), true},
      {"6 s old, whole seconds", at("2026-12-22T14:00:00Z"), false},
      {"5 s ahead, whole seconds", at("2026-12-22T14:00:11Z"), true},
      {"6 s ahead, whole seconds", at("2026-12-22T14:00:12Z"), false},
      {"same instant as 5 s old, with fraction", at("2026-12-22T14:00:01.000Z"), true},
      {"microseconds", at("2026-12-22T14:00:00.100001Z"), true},
      {"offset with colon", at("2026-12-22T15:00:01+01:00"), true},
      {"negative offset", at("2026-12-22T13:30:01.5-00:30"), true},
      {"offset without colon", at("2026-12-22T15:00:01+0100"), false},
      {"no zone", at("2026-12-22T14:00:01"), false},
      {"space instead of T", at("2026-12-22 14:00:01Z"), false},
      {"a day that does not exist", at("2026-02-30T14:00:01Z"), false},
      {"empty fraction", at("2026-12-22T14:00:01.Z"), false},
      // Past the clock's nanosecond range: the difference once wrapped around and read as fresh.
      {"far future", at("2611-07-15T04:44:29.369Z"), false},
      {"just past the nanosecond range", at("2262-04-11T23:47:17Z"), false},
      {"the last instant the form names", at("9999-12-31T23:59:59.999999999-23:59"), false},
      {"the first instant the form names", at("0000-01-01T00:00:00+23:59"), false},
      {"a number", {{"updatedAt", 1798034401}}, false},
      {"missing", nlohmann::json::object(), false},
  };
  for (const FreshCase& row : cases) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(controller->fresh(row.status), row.fresh);
  }
  // No status at all, as when the file is absent, counts as stale and not as an error.
  EXPECT_FALSE(controller->fresh(std::nullopt));
}

TEST_F(SettingsFilesTest, ReadGivesObjectsOnly) {
  // Paths are relative to the root and may lead into subfolders.
  EXPECT_EQ(controller->path("support/state.json"),
            QString::fromStdString((runtime / "support/state.json").string()));
  Write("object.json", R"({"a":1})");
  Write("array.json", R"([{"a":1}])");
  Write("malformed.json", R"({"a":)");
  Write("support/state.json", R"({"b":2})");
  EXPECT_EQ(controller->read("object.json"), (nlohmann::json{{"a", 1}}));
  EXPECT_EQ(controller->read("support/state.json"), (nlohmann::json{{"b", 2}}));
  // An array is valid JSON but no object, so it gives the same empty result as malformed text or a
  // missing file, and callers need only one check.
  EXPECT_FALSE(controller->read("array.json"));
  EXPECT_FALSE(controller->read("malformed.json"));
  EXPECT_FALSE(controller->read("missing.json"));
}

// An expected nullopt means that no usable element was found; an empty string means that the
// element is there but yields no text.
struct ConfigCase {
  const char* label;
  std::string xml;  // empty: no config.xml
  std::optional<QString> server;
};

TEST_F(SettingsFilesTest, DefaultServerIsTheRootsFirstGatewayServerChild) {
  // If the parser followed an external reference, the text of one of these files would turn up in
  // the result and fail the row.
  Write("secret.txt", "secret.example");
  Write("external.dtd", "<!ENTITY fromDtd \"dtd.example\">");
  const std::string secret = (runtime / "secret.txt").string();
  const std::string dtd = (runtime / "external.dtd").string();
  // Only a direct child of the root counts, whatever the root is called, and its text is returned
  // with its spaces. A missing end tag of the root voids the file, even though the server element
  // before it is complete.
  const ConfigCase cases[] = {
      {"plain", "<config><gatewayServer> gw.example:443 </gatewayServer></config>",
       " gw.example:443 "},
      {"first of two, any root name",
       "<x><other/><gatewayServer>one</gatewayServer><gatewayServer>two</gatewayServer></x>",
       "one"},
      {"text of nested elements joined", "<c><gatewayServer>a<b>b</b>c</gatewayServer></c>", "abc"},
      {"grandchild does not count", "<c><d><gatewayServer>deep</gatewayServer></d></c>",
       std::nullopt},
      {"no such element", "<c><server>x</server></c>", std::nullopt},
      {"not well-formed", "<c><gatewayServer>x</gatewayServer>", std::nullopt},
      {"no file", "", std::nullopt},
      {"external entity is never read",
       "<!DOCTYPE c [<!ENTITY secret SYSTEM \"file://" + secret +
           "\">]><c><gatewayServer>&secret;</gatewayServer></c>",
       ""},
      {"external DTD is never loaded",
       "<!DOCTYPE c SYSTEM \"file://" + dtd + "\"><c><gatewayServer>&fromDtd;</gatewayServer></c>",
       ""},
  };
  for (const ConfigCase& row : cases) {
    SCOPED_TRACE(row.label);
    // Removes the previous row's file, which the row without a file would otherwise read.
    std::filesystem::remove(File("config.xml"));
    if (!row.xml.empty()) Write("config.xml", row.xml);
    EXPECT_EQ(controller->defaultServer(), row.server);
  }
}

TEST_F(SettingsFilesTest, InfoPlistGivesRuntimeFolderAndVersion) {
  EXPECT_EQ(controller->root, QString::fromStdString(runtime.string()));
  EXPECT_EQ(controller->version, "7");

  // The nested path comes first in the text, so a search that ignored the level would return
  // "/nested". The escaped ampersand is decoded, but the tilde is not expanded.
  WriteInfoPlist(
      "<key>CFBundleVersion</key><string>2.5</string>"
      "<key>Nested</key><dict><key>VelmarRuntimePath</key><string>/nested</string></dict>"
      "<key>VelmarRuntimePath</key><string>~/Orvelle &amp; runtime</string>");
  // Root and version are taken from the plist when a controller is made, so each new plist needs a
  // new controller.
  MakeController();
  EXPECT_EQ(controller->root, "~/Orvelle & runtime");  // used as written
  EXPECT_EQ(controller->version, "2.5");

  // A version that is not a string is ignored and "1" is used instead. With no path key the root
  // is the test's runtime folder again, not the path from the plist before.
  WriteInfoPlist("<key>CFBundleVersion</key><integer>3</integer>");
  MakeController();
  EXPECT_EQ(controller->version, "1");
  EXPECT_EQ(controller->root, QString::fromStdString(runtime.string()));
}

}  // namespace

}  // namespace orvelle::connection_app
