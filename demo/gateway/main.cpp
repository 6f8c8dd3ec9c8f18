// DemoGateway: the update endpoints of a gateway, for trying "Check for updates" in the demo. It
// serves a release made by scripts/release over HTTPS on 127.0.0.1 with a self-signed certificate
// made at start, and tells the demo where it listens and which certificate to pin. Not shipped.
//
// Usage: DemoGateway RELEASE_DIR STATE_DIR
//   RELEASE_DIR holds latest.json and release.zip (read once, at start).
//   STATE_DIR receives certificates/, then server.txt ("127.0.0.1:PORT") and pin.txt (the
//   certificate's SHA-256) once it listens. Runs until SIGINT or SIGTERM; logs each request.

#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include <atomic_file.h>
#include <bounded_file.h>
#include <test_gateway.h>

#include "update/update_server.h"

namespace {

namespace fs = std::filesystem;
using orvelle::testing::TestCertificates;
using orvelle::testing::TestGateway;

// A release archive is at most 256 MiB; the manifest a few hundred bytes.
constexpr std::size_t kLargestServedFile = 268'435'456;

int Fail(const std::string& why) {
  std::fprintf(stderr, "DemoGateway: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return Fail("usage: DemoGateway RELEASE_DIR STATE_DIR");
  const fs::path release = argv[1], state = argv[2];
  std::optional<std::string> manifest =
      orvelle::ReadBoundedFile(release / "latest.json", kLargestServedFile);
  std::optional<std::string> archive =
      orvelle::ReadBoundedFile(release / "release.zip", kLargestServedFile);
  if (!manifest || !archive) return Fail("no latest.json and release.zip in " + release.string());

  // The serving threads inherit this mask, so the signals reach the sigwait below only.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  std::string error;
  std::error_code ignored;
  fs::create_directories(state / "certificates", ignored);
  std::optional<TestCertificates> certificates =
      TestCertificates::Make(state / "certificates", error);
  if (!certificates) return Fail(error);
  TestGateway gateway(certificates->selfSignedCert, certificates->selfSignedKey);
  if (!gateway.ok()) return Fail(gateway.error());
  const std::string folder = orvelle::connection_app::kUpdatePlatformFolder;
  gateway.serve(folder + "latest.json", orvelle::testing::Ok(std::move(*manifest)));
  gateway.serve(folder + "release.zip", orvelle::testing::Ok(std::move(*archive)));

  const std::string server = "127.0.0.1:" + std::to_string(gateway.port());
  if (!orvelle::WriteFileAtomically(state / "pin.txt", certificates->selfSignedSha256) ||
      !orvelle::WriteFileAtomically(state / "server.txt", server))
    return Fail("could not write into " + state.string());
  std::printf("DemoGateway: serving %slatest.json and release.zip on https://%s\n", folder.c_str(),
              server.c_str());
  std::fflush(stdout);

  // Logs the requests as they come, until asked to stop.
  std::size_t logged = 0;
  const timespec pause{0, 200'000'000};
  while (sigtimedwait(&stop, nullptr, &pause) < 0) {
    const std::vector<std::string> requests = gateway.requests();
    for (; logged < requests.size(); ++logged)
      std::printf("DemoGateway: GET %s\n", requests[logged].c_str());
    std::fflush(stdout);
  }
  return 0;
}
