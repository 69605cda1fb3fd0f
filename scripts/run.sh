#!/usr/bin/env bash
# Installs what is missing, builds the optimised application and runs it on a
# data directory (default: ./orvane-data).
#   bash scripts/run.sh [--headless] [DATA_DIR]
# With --headless no display is needed: the window opens on an Xvfb display
# with a session bus of its own (both installed by the set-up), which stop
# when the application ends. The application's log (standard error) says
# when its page has loaded: "desktop_window: page_load finished ...".
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
headless=0
if [ "${1:-}" = --headless ]; then
  headless=1
  shift
fi
bash "$root/scripts/setup.sh"
build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j "$(nproc)" --target orvane_desktop_app
data="${1:-$PWD/orvane-data}"
mkdir -p "$data"
app=("$build/desktop/orvane_app" --data-dir "$(cd "$data" && pwd)")
if [ "$headless" = 0 ]; then
  exec "${app[@]}"
fi

session=$(mktemp -d /tmp/orvane-headless-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$session"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
source "$root/scripts/lib/headless-session.sh"
headless_session_start "$session" run.sh || exit 1
echo "run.sh: the window is on display $DISPLAY (a screenshot: import -display $DISPLAY -window root shot.png)" >&2
# No accessibility bus runs beside this session bus.
NO_AT_BRIDGE=1 XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$session}" "${app[@]}" &
app_pid=$!
pids+=("$app_pid")
status=0
wait "$app_pid" || status=$?
exit "$status"
