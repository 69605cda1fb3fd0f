#!/usr/bin/env bash
# Installs the pinned DuckDB packages with `npm ci` when package-lock.json
# changed since the last install. Package scripts never run: the `duckdb`
# package would otherwise fetch or compile a Node.js addon; only its C header
# and the bindings package's libduckdb.so are used. Several build trees may
# ask at once, so the check and the install run under one lock.
set -euo pipefail
cd "$(dirname "$0")"
exec 9>.npm-ci.lock
flock 9
want=$(sha256sum package-lock.json | cut -d' ' -f1)
have=$(cat node_modules/.orvane-lock-sha256 2>/dev/null || true)
lib=node_modules/@duckdb/node-bindings-linux-x64/libduckdb.so
header=node_modules/duckdb/src/duckdb/src/include/duckdb.h
if [ "$want" != "$have" ] || [ ! -f "$lib" ] || [ ! -f "$header" ]; then
  npm ci --ignore-scripts --no-audit --no-fund --loglevel=error
  echo "$want" > node_modules/.orvane-lock-sha256
fi
