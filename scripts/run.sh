#!/usr/bin/env bash
# Installs what is missing, builds the client with its production settings and starts it.
# Without a display it runs inside a virtual one.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DVARNU_TESTS=OFF -DVARNU_BENCH=OFF
cmake --build build-release -j "$(nproc)" --target varnu-cloud

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec build-release/src/varnu-cloud "$@"
fi
exec xvfb-run -a dbus-run-session -- build-release/src/varnu-cloud "$@"
