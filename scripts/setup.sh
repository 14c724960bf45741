#!/usr/bin/env bash
# Installs everything the client's build and tests need on a fresh Debian 12 machine.
# Safe to run again: apt and npm skip what is already there.
set -euo pipefail
cd "$(dirname "$0")/.."

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

packages=(
  build-essential cmake pkg-config git ca-certificates
  libgtk-3-dev libwebkit2gtk-4.1-dev
  nlohmann-json3-dev libasio-dev libcurl4-openssl-dev libsodium-dev libarchive-dev
  libbrotli-dev libicu-dev libpng-dev brotli
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang clang-16 libclang-rt-16-dev
  xvfb xauth xdotool x11-utils openbox xdg-utils desktop-file-utils xfce4-panel dbus
  python3 python3-gi python3-dbus python3-dbusmock gir1.2-gtk-3.0 dunst
  minisign
)

missing=()
# Node.js may already come from elsewhere with its own npm; only add Debian's when absent.
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if [ -f pages/package-lock.json ]; then
  (cd pages && { [ -d node_modules ] && npm ls >/dev/null 2>&1 || npm ci --no-audit --no-fund; })
fi
