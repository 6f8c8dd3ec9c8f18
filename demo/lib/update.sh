# shellcheck shell=bash
# Sourced by scripts/demo: a newer release of the build, made by scripts/release and served by
# DemoGateway on 127.0.0.1 with a self-signed certificate, and the runtime folder's config.xml
# and appsettings.Local.json pointing the app at it, so that "Check for updates" runs end to end.

# Makes the release from build output folder $1 into runtime folder $2's gateway/, starts the
# gateway (logs in folder $3) and points the runtime folder at it. Sets update_server
# (127.0.0.1:PORT) and offered_version. Fails when something did not work; the demo then runs
# without it.
serve_update() {
  local bin=$1 runtime=$2 logs=$3 gateway=$2/gateway
  mkdir -p "$gateway/worker"
  # The worker of a release: the stand-in again and a placeholder for its main assembly.
  cp "$bin/Tessaro" "$gateway/worker/Tessaro"
  printf 'placeholder assembly of the stand-in worker\n' >"$gateway/worker/Tessaro.dll"
  # Today's date orders after the build's own version (the project version, 1.0.0).
  offered_version=$(date -u +%Y.%-m.%-d.1)
  BUILD_DIR=$(cd "$bin/.." && pwd) scripts/release "$offered_version" "$gateway/worker" \
    "$gateway/release" >"$logs/release.log" 2>&1 || return 1
  start_group "$bin/DemoGateway" "$gateway/release" "$gateway" >"$logs/gateway.log" 2>&1
  wait_until 60 test -s "$gateway/server.txt" || return 1
  update_server=$(cat "$gateway/server.txt")
  write_config "$runtime" "$update_server"
  printf '{"CertificateSha256":"%s"}\n' "$(cat "$gateway/pin.txt")" \
    >"$runtime/appsettings.Local.json"
}
