#!/usr/bin/env bash
# Installs the pinned s3rver with `npm ci` when package-lock.json changed
# since the last install. No package script runs. Several build trees may
# ask at once, so the check and the install run under one lock.
set -euo pipefail
cd "$(dirname "$0")"
exec 9>.npm-ci.lock
flock 9
want=$(sha256sum package-lock.json | cut -d' ' -f1)
have=$(cat node_modules/.orvane-lock-sha256 2>/dev/null || true)
if [ "$want" != "$have" ] || [ ! -f node_modules/s3rver/package.json ]; then
  npm ci --ignore-scripts --no-audit --no-fund --loglevel=error
  echo "$want" > node_modules/.orvane-lock-sha256
fi
