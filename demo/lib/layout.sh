# shellcheck shell=bash
# Sourced by scripts/demo, scripts/screenshots and scripts/install-user: builds the programs and
# lays out a runtime folder the way an installation does: the app bundle, the worker (here the
# stand-in) and the two tools it starts, and config.xml with the default gateway server.

demo_server="gateway.example.com:8443"  # a reserved name: the stand-in connects nowhere anyway

# Runs scripts/setup, configures and builds the default preset; run from the repository's top.
# Fails when the build fails, so that nothing older than the sources is ever run.
build_programs() {
  scripts/setup
  cmake --preset default >/dev/null
  cmake --build --preset default
}

# Fills folder $2 (created, and emptied first) from the build output folder $1.
lay_out_runtime() {
  local bin=$1 folder=$2
  rm -rf -- "$folder"
  install_programs "$bin" "$folder"
  write_config "$folder" "$demo_server"
}

# Puts the app bundle, the stand-in worker and the two tools from build output folder $1 into
# folder $2 (created when missing), replacing older copies and nothing else. A copy that is running
# keeps running: its files are removed, not overwritten.
install_programs() {
  local bin=$1 folder=$2 tool
  mkdir -p -- "$folder"
  rm -rf -- "$folder/VelmarGatewayConnection.app"
  cp -a "$bin/VelmarGatewayConnection.app" "$folder/"
  if grep -q VelmarRuntimePath "$folder/VelmarGatewayConnection.app/Contents/Info.plist"; then
    echo "Note: this build sets VelmarRuntimePath, so the app uses that folder, not $folder." >&2
  fi
  for tool in Tessaro VelmarWindowHelper VelmarDisplaySettings; do
    rm -f -- "$folder/$tool"
    cp "$bin/$tool" "$folder/$tool"
  done
}

# Writes folder $1's config.xml naming the default gateway server $2 (characters that XML reserves
# are written as entities).
write_config() {
  local server=$2
  server=${server//&/&amp;}
  server=${server//</&lt;}
  server=${server//>/&gt;}
  cat >"$1/config.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<configuration>
  <gatewayServer>$server</gatewayServer>
</configuration>
XML
}

app_executable() { echo "$1/VelmarGatewayConnection.app/Contents/MacOS/VelmarGatewayConnection"; }
