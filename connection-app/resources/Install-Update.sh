#!/bin/sh
# Installs an update that the app has validated and staged, then starts the app again.
#
# The app runs it as: /bin/sh install.sh STAGING RUNTIME BUNDLE PID VERSION
#   STAGING  the staging folder: payload/ (the new files, flat), hashes.txt, files.txt
#   RUNTIME  the runtime folder, which receives the worker's files and the tools
#   BUNDLE   the app bundle, which receives the app (Contents/MacOS), this script
#            (Contents/Resources) and the new version (CFBundleVersion in Contents/Info.plist)
#   PID      the app's process, which quits right after starting this script
#   VERSION  the new version
#
# Every file is first checked against hashes.txt and files.txt, then replaced by a rename, so no
# file is ever half written; the old files are kept until the end and put back when any step
# fails, so the old version stays runnable. A failure leaves RUNTIME/update-result.txt beginning
# with "Update failed". The app is started again in every case (unless it never quit) and the
# staging folder is removed. File names and the version are only ever used as quoted words,
# never evaluated.

LC_ALL=C
export LC_ALL
umask 022

staging=${1-}
runtime=${2-}
bundle=${3-}
pid=${4-}
version=${5-}

app="$bundle/Contents/MacOS/VelmarGatewayConnection"
plist="$bundle/Contents/Info.plist"

# How long the app may take to quit, in tenths of a second.
quit_wait=600

report() {
  printf '%s\n' "$1" >"$runtime/.update-result.txt.$$" &&
    mv -f "$runtime/.update-result.txt.$$" "$runtime/update-result.txt" ||
    rm -f "$runtime/.update-result.txt.$$"
}

start_app() {
  if command -v setsid >/dev/null 2>&1; then
    setsid "$app" </dev/null >/dev/null 2>&1 &
  else
    "$app" </dev/null >/dev/null 2>&1 &
  fi
}

remove_staging() {
  rm -rf "$staging"
}

# Ends the run with a failure report, the app started again and the staging folder removed.
fail() {
  report "Update failed: $1"
  start_app
  remove_staging
  exit 1
}

is_absolute_folder() {
  case $1 in
    /*) [ -d "$1" ] && [ ! -L "$1" ] ;;
    *) return 1 ;;
  esac
}

# The names the app accepts in a release: its fixed names, or letters, digits, "_", "." and "-"
# ending in one of the library extensions; here also not beginning with "-", so that no name can
# ever read as an option.
is_member_name() {
  case $1 in
    Tessaro | Tessaro.dll | VelmarDisplaySettings | VelmarGatewayConnection | Install-Update.sh | \
      VelmarWindowHelper) return 0 ;;
    *[!A-Za-z0-9_.-]* | -* | '') return 1 ;;
    ?*.dll | ?*.so | ?*.deps.json | ?*.runtimeconfig.json) return 0 ;;
  esac
  return 1
}

# Where a member goes, and the mode it gets there.
target_of() {
  case $1 in
    VelmarGatewayConnection) printf '%s' "$app" ;;
    Install-Update.sh) printf '%s' "$bundle/Contents/Resources/Install-Update.sh" ;;
    *) printf '%s' "$runtime/$1" ;;
  esac
}

mode_of() {
  case $1 in
    Tessaro | VelmarDisplaySettings | VelmarGatewayConnection | VelmarWindowHelper) echo 755 ;;
    *) echo 644 ;;
  esac
}

# Whether the process still runs (a zombie waiting to be reaped has ended).
running() {
  [ -r "/proc/$1/stat" ] || return 1
  state=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -c1)
  [ -n "$state" ] && [ "$state" != Z ] && [ "$state" != X ]
}

# Whether the file is an ELF executable for this machine: 64-bit, little-endian, an executable or
# position-independent executable, for this processor.
is_program_for_this_machine() {
  case $(uname -m) in
    x86_64) machine=62 ;;
    aarch64 | arm64) machine=183 ;;
    *) return 1 ;;
  esac
  # Twenty header bytes as decimal numbers; the function's own positional parameters hold them.
  set -- $(od -An -tu1 -N20 "$1" 2>/dev/null)
  [ $# -eq 20 ] || return 1
  [ "$1 $2 $3 $4 $5 $6" = "127 69 76 70 2 1" ] || return 1
  { [ "${17}" = 2 ] || [ "${17}" = 3 ]; } && [ "${18}" = 0 ] || return 1
  [ "${19}" = "$machine" ] && [ "${20}" = 0 ]
}

# Every member listed, present as a regular file and matching its digest, in the listed order.
verify_payload() {
  [ -f "$staging/files.txt" ] && [ -f "$staging/hashes.txt" ] && [ -d "$staging/payload" ] ||
    return 1
  expected="$staging/.expected-hashes"
  : >"$expected" || return 1
  count=0
  while IFS= read -r name || [ -n "$name" ]; do
    is_member_name "$name" || return 1
    member="$staging/payload/$name"
    [ -f "$member" ] && [ ! -L "$member" ] || return 1
    digest=$(sha256sum <"$member") || return 1
    printf '%s  %s\n' "${digest%% *}" "$name" >>"$expected" || return 1
    count=$((count + 1))
  done <"$staging/files.txt"
  [ "$count" -gt 0 ] && cmp -s "$expected" "$staging/hashes.txt" || return 1
  for required in Tessaro Tessaro.dll VelmarDisplaySettings VelmarGatewayConnection \
    Install-Update.sh; do
    grep -qxF "$required" "$staging/files.txt" || return 1
  done
}

# Info.plist with CFBundleVersion set to the new version, written to $1. The version reaches awk
# through the environment, never through its program text.
write_plist() {
  ORVELLE_VERSION=$version awk '
    { line[++n] = $0 }
    END {
      v = ENVIRON["ORVELLE_VERSION"]
      for (i = 1; i <= n; i++) {
        if (line[i] ~ /<key>CFBundleVersion<\/key>/) {
          j = line[i] ~ /<string>/ ? i : i + 1
          if (j > n || sub(/<string>[^<]*<\/string>/, "<string>" v "</string>", line[j]) != 1)
            exit 3
          found = 1
          break
        }
      }
      if (!found) {
        for (i = n; i >= 1 && line[i] !~ /<\/dict>/; i--) {}
        if (i < 1) exit 3
        for (k = 1; k < i; k++) print line[k]
        print "  <key>CFBundleVersion</key>"
        print "  <string>" v "</string>"
        for (k = i; k <= n; k++) print line[k]
        exit 0
      }
      for (k = 1; k <= n; k++) print line[k]
    }' "$plist" >"$1"
}

# The targets in install order: the listed members, then Info.plist.
for_each_target() {
  while IFS= read -r name || [ -n "$name" ]; do
    "$1" "$(target_of "$name")" || return 1
  done <"$staging/files.txt"
  "$1" "$plist"
}

clear_leftovers() {
  rm -f "$1.orvelle-new" "$1.orvelle-old" "$1.orvelle-none"
}

# Puts the old file back (or removes a file that was not there before).
restore() {
  rm -f "$1.orvelle-new"
  if [ -e "$1.orvelle-old" ] || [ -L "$1.orvelle-old" ]; then
    mv -fT "$1.orvelle-old" "$1"
  elif [ -e "$1.orvelle-none" ]; then
    rm -f "$1" "$1.orvelle-none"
  fi
  return 0
}

# Replaces target with source by one rename, keeping the old file as target.orvelle-old.
install_one() {
  source=$1 target=$2
  cp "$source" "$target.orvelle-new" && chmod "$3" "$target.orvelle-new" &&
    sync "$target.orvelle-new" || return 1
  if [ -e "$target" ] || [ -L "$target" ]; then
    ln -f "$target" "$target.orvelle-old" 2>/dev/null || cp -p "$target" "$target.orvelle-old" ||
      return 1
  else
    : >"$target.orvelle-none" || return 1
  fi
  mv -fT "$target.orvelle-new" "$target"
}

install_payload() {
  while IFS= read -r name || [ -n "$name" ]; do
    install_one "$staging/payload/$name" "$(target_of "$name")" "$(mode_of "$name")" || return 1
  done <"$staging/files.txt"
  install_one "$staging/Info.plist" "$plist" 644
}

# The arguments must name what the app passes; anything else installs nothing.
case $staging in
  */OrvelleRemoteUpdate.??????) is_absolute_folder "$staging" || staging= ;;
  *) staging= ;;
esac
if ! is_absolute_folder "$runtime" || ! is_absolute_folder "$bundle"; then
  [ -n "$staging" ] && remove_staging
  exit 2
fi
case $pid in
  '' | *[!0-9]*) pid= ;;
esac
case $version in
  *[!0-9.]*) version= ;;
esac
if [ -z "$staging" ] || [ -z "$pid" ] ||
  ! printf '%s\n' "$version" | grep -Eqx '[0-9]{4}\.[0-9]{1,2}\.[0-9]{1,2}\.[0-9]{1,4}'; then
  fail "the installer was not given a valid update."
fi

waited=0
while running "$pid"; do
  if [ "$waited" -ge "$quit_wait" ]; then
    # The app still runs, so it is not started a second time.
    report "Update failed: the app did not quit, so nothing was installed."
    remove_staging
    exit 1
  fi
  sleep 0.1
  waited=$((waited + 1))
done

verify_payload ||
  fail "the downloaded files did not match their checksums. The previous version was kept."
is_program_for_this_machine "$staging/payload/VelmarGatewayConnection" ||
  fail "the new app is not a program for this computer. The previous version was kept."
write_plist "$staging/Info.plist" ||
  fail "the app's version could not be recorded. The previous version was kept."

for_each_target clear_leftovers
if ! install_payload; then
  for_each_target restore
  fail "the files could not be replaced. The previous version was kept."
fi
for_each_target clear_leftovers

report "Updated to version $version."
start_app
remove_staging
exit 0
