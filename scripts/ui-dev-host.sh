#!/usr/bin/env bash
# Serves the web UI in a browser against the real back end, for development:
# builds the UI and the browser test host in the test build, then runs the
# host on 127.0.0.1 with a data directory kept between runs (default: the
# test build's ui-dev-data).
#   bash scripts/ui-dev-host.sh [DATA_DIR] [PORT]
# Open the address it prints (the token travels in the fragment); rebuild the
# UI with `cmake --build build/test --target orvane_ui_dist` and reload.
# Ctrl+C stops it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${ORVANE_TEST_BUILD_DIR:-$root/build/test}"
data="${1:-$build/ui-dev-data}"
port="${2:-17321}"
bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORVANE_SANITIZE=ON -DORVANE_BENCH=OFF >/dev/null
cmake --build "$build" --target orvane_ui_dist orvane_ui_test_host
mkdir -p "$data"
exec "$build/testing/ui_host/orvane_ui_test_host" --ui-dir "$build/ui/dist" --data-dir "$data" --port "$port"
