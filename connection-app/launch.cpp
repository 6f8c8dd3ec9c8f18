// The controller's creation and the launch sequence.

#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QStringDecoder>
#include <QWidget>

#include "bundle_info.h"
#include "connection_controller.h"
#include "json_values.h"
#include "status_item.h"

namespace orvelle::connection_app {

namespace {

constexpr std::chrono::milliseconds kTickInterval{750};

bool IsPlaceholderName(const QString& name) {
  return name == u"M4 Mac mini" || name == u"Windows PC";
}

}  // namespace

QString HostName() {
  char buffer[256] = {};
  if (::gethostname(buffer, sizeof buffer - 1) != 0) return "Mac";
  QStringDecoder utf8(QStringDecoder::Utf8);
  QString name = utf8(QByteArrayView(buffer));
  return utf8.hasError() ? QString("Mac") : name;
}

ConnectionController::ConnectionController(const QString& bundlePath)
    : bundlePath(bundlePath),
      executablePath(QCoreApplication::applicationFilePath()),
      services(MakeSystemServices()),
      background(MakeThreadedBackgroundWork()) {
  QMap<QString, QString> info = ReadInfoPlistStrings(bundlePath);
  // The runtime path is used as written: no tilde expansion, no existence check.
  root = info.contains("VelmarRuntimePath") ? info.value("VelmarRuntimePath")
                                            : QFileInfo(QDir::cleanPath(bundlePath)).absolutePath();
  version = info.value("CFBundleVersion", "1");
  tickTimer.setInterval(kTickInterval);
  QObject::connect(&tickTimer, &QTimer::timeout, this, [this] { tick(&tickTimer); });
}

ConnectionController::~ConnectionController() = default;

void ConnectionController::applicationDidFinishLaunching() {
  std::optional<nlohmann::json> settings = read("connection-settings.json");
  QString name = StringMember(settings, "name").value_or(HostName());
  if (IsPlaceholderName(name)) name = HostName();
  std::optional<QString> server = StringMember(settings, "gatewayServer");
  if (!server) server = defaultServer();
  const bool connectChoice = settings ? TruthMember(settings, "connect", false) : true;
  // A refusal has shown its alert and left the file as it was; the launch goes on regardless.
  saveName(name, server.value_or(""), connectChoice, true);

  buildWindows();
  nameField->setText(name);
  serverField->setText(server.value_or(""));
  tickTimer.start();
  startWorker();  // the first attempt comes before the first tick
  show();
  reportInstallerResult();
}

}  // namespace orvelle::connection_app
