#!/usr/bin/env bash
# Installs what is missing, builds the optimised application and runs it on a
# data directory (default: ./orvane-data).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j "$(nproc)" --target orvane_desktop_app
data="${1:-$PWD/orvane-data}"
mkdir -p "$data"
exec "$build/desktop/orvane_app" --data-dir "$(cd "$data" && pwd)"
