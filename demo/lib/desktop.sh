# shellcheck shell=bash
# Sourced by scripts/demo and scripts/screenshots: a private X desktop (Xvfb, openbox, trayer) and
# the processes started on it, stopped again by stop_started.

started_pids=()  # stopped newest first; a negative entry is a whole process group

# Waits up to $1 seconds for the command in the remaining arguments to succeed.
wait_until() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@" >/dev/null 2>&1; do
    [ "$SECONDS" -ge "$deadline" ] && return 1
    sleep 0.1
  done
}

display_answers() { [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; }

# Starts Xvfb of size $1 (WIDTHxHEIGHT) on a free display, then openbox, then a system tray (the
# app's tray icon needs one before it starts); exports DISPLAY. Logs go to folder $2.
start_virtual_desktop() {
  local size=$1 logs=$2 number_file
  number_file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$number_file" >"$logs/xvfb.log" 2>&1 &
  started_pids+=($!)
  if ! wait_until 10 grep -q '^[0-9]' "$number_file"; then
    echo "Xvfb did not start; see $logs/xvfb.log" >&2
    rm -f "$number_file"
    return 1
  fi
  DISPLAY=":$(head -n 1 "$number_file")"
  export DISPLAY
  rm -f "$number_file"

  openbox >"$logs/openbox.log" 2>&1 &
  started_pids+=($!)
  if ! wait_until 10 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'; then
    echo "openbox did not start; see $logs/openbox.log" >&2
    return 1
  fi

  trayer --edge top --align right --widthtype request --height 28 --SetDockType true \
    >"$logs/trayer.log" 2>&1 &
  started_pids+=($!)
  if ! wait_until 10 xdotool search --classname trayer; then
    echo "trayer did not start; see $logs/trayer.log" >&2
    return 1
  fi
}

# Starts the remaining arguments in a process group of their own, which stop_started stops as a
# whole; sets started_group to its id.
start_group() {
  setsid "$@" &
  started_group=$!
  started_pids+=(-"$started_group")
}

# The processes running the worker executable of runtime folder $1. The app starts its worker in a
# session of its own, so stopping the app's group does not reach it.
workers_of() {
  local proc exe
  for proc in /proc/[0-9]*; do
    exe=$(readlink "$proc/exe" 2>/dev/null) || continue
    [ "${exe% (deleted)}" = "$1/Tessaro" ] && echo "${proc#/proc/}"
  done
  return 0
}

# Have stop_started also stop the workers of runtime folder $1, at this point of the order (call it
# just before starting the app, so they stop right after it and cannot be started again).
track_workers() { started_pids+=("workers:$1"); }

# The processes of runtime folder $1's app, and of the installer script that replaces it during an
# update (the installer names the runtime folder as its third argument). The installer starts the
# new version in a session of its own, so no process group of ours holds it.
apps_of() {
  local proc exe app=$1/VelmarGatewayConnection.app/Contents/MacOS/VelmarGatewayConnection shell
  local -a argv
  shell=$(readlink -f /bin/sh)
  for proc in /proc/[0-9]*; do
    exe=$(readlink "$proc/exe" 2>/dev/null) || continue
    if [ "${exe% (deleted)}" = "$app" ]; then
      echo "${proc#/proc/}"
    elif [ "$exe" = "$shell" ] && mapfile -d '' -t argv <"$proc/cmdline" 2>/dev/null &&
      [ "${#argv[@]}" -ge 4 ] && [ "${argv[1]##*/}" = install.sh ] && [ "${argv[3]}" = "$1" ]; then
      echo "${proc#/proc/}"
    fi
  done
  return 0
}

# Have stop_started also stop the app of runtime folder $1 and its installer, whichever runs then
# (call it just after track_workers).
track_apps() { started_pids+=("apps:$1"); }

# Whether a process (or -group) still runs; an exited worker can stay a zombie for a while, since
# its parent, the app, is gone and someone else reaps it.
running() {
  if [[ $1 == -* ]]; then
    kill -0 -- "$1" 2>/dev/null
  else
    local state
    state=$(ps -o stat= -p "$1") || return 1
    [[ $state != Z* ]]
  fi
}

# SIGTERM to a process (or -group), and SIGKILL when it has not ended within 3 seconds.
stop_one() {
  kill -TERM -- "$1" 2>/dev/null || return 0
  for _ in $(seq 30); do
    running "$1" || return 0
    sleep 0.1
  done
  kill -KILL -- "$1" 2>/dev/null || true
}

# Stops everything started here, newest first. Meant for the EXIT trap: a second Ctrl-C (or the
# TERM that timeout sends to the whole group) must not cut the cleanup short.
stop_started() {
  local i entry pid
  trap '' INT TERM
  for ((i = ${#started_pids[@]} - 1; i >= 0; i--)); do
    entry=${started_pids[i]}
    if [[ $entry == workers:* ]]; then
      for pid in $(workers_of "${entry#workers:}"); do stop_one "$pid"; done
    elif [[ $entry == apps:* ]]; then
      for pid in $(apps_of "${entry#apps:}"); do stop_one "$pid"; done
    else
      stop_one "$entry"
    fi
  done
  started_pids=()
}
