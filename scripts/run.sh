#!/usr/bin/env bash
# Installs what is missing, builds the client with its production settings (the "run" preset
# of CMakePresets.json) and starts it. Without a display it runs inside a virtual one.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
source scripts/node_path.sh
cmake --preset run
cmake --build --preset run -j "$(nproc)"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec build-release/src/varnu-cloud "$@"
fi
exec xvfb-run -a dbus-run-session -- build-release/src/varnu-cloud "$@"
