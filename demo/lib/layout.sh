# shellcheck shell=bash
# Sourced by scripts/demo and scripts/screenshots: builds the programs and lays out a runtime
# folder the way an installation does: the app bundle, the worker (here the stand-in) and the two
# tools it starts, and config.xml with the default gateway server.

demo_server="gateway.example.com:8443"  # a reserved name: the stand-in connects nowhere anyway

# Runs scripts/setup, configures and builds the default preset; run from the repository's top.
# When the whole tree does not build, builds the demo's programs one by one so that what does
# build can run.
build_programs() {
  local target
  scripts/setup
  cmake --preset default >/dev/null || return 1
  cmake --build --preset default && return 0
  echo "The full build failed; building the demo's programs one by one." >&2
  for target in VelmarGatewayConnection Tessaro VelmarWindowHelper VelmarDisplaySettings; do
    cmake --build --preset default --target "$target" >/dev/null 2>&1 ||
      echo "  $target did not build; an earlier build of it is used if there is one." >&2
  done
}

# Fills folder $2 (created, and emptied first) from the build output folder $1. Sets missing to
# the programs that are not built.
lay_out_runtime() {
  local bin=$1 folder=$2 tool
  missing=()
  rm -rf -- "$folder"
  mkdir -p -- "$folder"
  if [ -x "$bin/VelmarGatewayConnection.app/Contents/MacOS/VelmarGatewayConnection" ]; then
    cp -a "$bin/VelmarGatewayConnection.app" "$folder/"
    if grep -q VelmarRuntimePath "$folder/VelmarGatewayConnection.app/Contents/Info.plist"; then
      echo "Note: this build sets VelmarRuntimePath, so the app uses that folder, not $folder." >&2
    fi
  else
    missing+=(VelmarGatewayConnection)
  fi
  for tool in Tessaro VelmarWindowHelper VelmarDisplaySettings; do
    if [ -x "$bin/$tool" ]; then cp "$bin/$tool" "$folder/$tool"; else missing+=("$tool"); fi
  done
  cat >"$folder/config.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<configuration>
  <gatewayServer>$demo_server</gatewayServer>
</configuration>
XML
}

app_executable() { echo "$1/VelmarGatewayConnection.app/Contents/MacOS/VelmarGatewayConnection"; }
