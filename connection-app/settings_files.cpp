// Exchange files in the runtime folder: names, tolerant reading, the default server, the
// connection settings and the freshness of worker status files.

#include <atomic_file.h>
#include <json_io.h>

#include "connection_controller.h"
#include "freshness.h"
#include "settings_validation.h"
#include "xml_text.h"

namespace orvelle::connection_app {

namespace {

// The worker's status and support files are a few kilobytes; anything this large is not one.
constexpr std::size_t kExchangeFileLimit = 4 << 20;

}  // namespace

QString ConnectionController::path(const QString& name) const { return root + "/" + name; }

// Files are looked up in the runtime folder and read up to a limit of 4 << 20, which is 4,194,304
// bytes.
std::optional<nlohmann::json> ConnectionController::read(const QString& name) const {
  return orvelle::ReadJsonObjectFile(path(name).toStdString(), kExchangeFileLimit);
}

// The first gatewayServer element at depth 2 wins, because later ones find server already set.
std::optional<QString> ConnectionController::defaultServer() const {
  std::optional<QString> server;
  bool wellFormed = VisitXmlFile(path("config.xml"), [&](QXmlStreamReader& reader, int depth) {
    // Text inside nested elements is included; by default the reader would raise an error on
    // meeting a child element.
    if (depth == 2 && !server && reader.qualifiedName() == u"gatewayServer")
      server = reader.readElementText(QXmlStreamReader::IncludeChildElements);
  });
  // A server may have been found before the file turned out to be malformed, so the value is
  // dropped in that case.
  if (!wellFormed) return std::nullopt;
  return server;
}

// Both values are checked before anything is written, so a rejected name or server leaves the
// settings file as it was. False means either a rejection, which the user has been told about, or
// a failed write, which shows no alert here.
bool ConnectionController::saveName(const QString& name, const QString& server, bool connect,
                                    bool run) {
  QString trimmedName = TrimWhitespaceAndNewlines(name);
  if (!AcceptableName(trimmedName)) {
    runAlert({"Choose a computer name", "Use 1–80 characters without line breaks.", {"OK"}});
    return false;
  }
  QString storedServer = TrimWhitespaceAndNewlines(server);
  if (!AcceptableServer(storedServer)) {
    runAlert({"Orvelle Remote Control server",
              "Enter a hostname or host:port, using HTTPS or WSS.",
              {"OK"}});
    return false;
  }
  // The object is built from scratch, not merged with the stored one: any key besides these four
  // is gone after a save. The trimmed texts are what is stored.
  nlohmann::json settings = {{"name", trimmedName.toStdString()},
                             {"gatewayServer", storedServer.toStdString()},
                             {"connect", connect},
                             {"run", run}};
  return orvelle::WriteFileAtomically(path("connection-settings.json").toStdString(),
                                      orvelle::CompactJson(settings));
}

bool ConnectionController::fresh(const std::optional<nlohmann::json>& statusObject) const {
  return Fresh(statusObject, clock());
}

}  // namespace orvelle::connection_app
