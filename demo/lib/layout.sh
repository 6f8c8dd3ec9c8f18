# shellcheck shell=bash
# Sourced by scripts/demo and scripts/screenshots: builds the programs and lays out a runtime
# folder the way an installation does: the app bundle, the worker (here the stand-in) and the two
# tools it starts, and config.xml with the default gateway server.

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
  local bin=$1 folder=$2 tool
  rm -rf -- "$folder"
  mkdir -p -- "$folder"
  cp -a "$bin/VelmarGatewayConnection.app" "$folder/"
  if grep -q VelmarRuntimePath "$folder/VelmarGatewayConnection.app/Contents/Info.plist"; then
    echo "Note: this build sets VelmarRuntimePath, so the app uses that folder, not $folder." >&2
  fi
  for tool in Tessaro VelmarWindowHelper VelmarDisplaySettings; do
    cp "$bin/$tool" "$folder/$tool"
  done
  cat >"$folder/config.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<configuration>
  <gatewayServer>$demo_server</gatewayServer>
</configuration>
XML
}

app_executable() { echo "$1/VelmarGatewayConnection.app/Contents/MacOS/VelmarGatewayConnection"; }
