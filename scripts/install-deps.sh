#!/bin/sh
# Installs what building, running and testing need on Debian 12. Safe to run again.
set -eu
here=$(CDPATH="" cd -- "$(dirname -- "$0")" && pwd)
# shellcheck source=scripts/common.sh
. "$here/common.sh"

PACKAGES="
  build-essential cmake pkg-config git ca-certificates
  libgtk-3-dev libwebkit2gtk-4.1-dev libsecret-1-dev libbrotli-dev libcurl4-openssl-dev
  libsodium-dev libasio-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev clang libclang-rt-14-dev
  xserver-xorg-core xserver-xorg-video-dummy openbox x11-xserver-utils x11-utils wmctrl xdotool
  dbus dbus-x11 gnome-keyring libsecret-tools minisign mosquitto chromium openssl python3
  gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav ffmpeg zbar-tools
"

heading "Debian packages"
missing=""
for package in $PACKAGES; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" || missing="$missing $package"
done
if ! command -v npm >/dev/null 2>&1; then
  missing="$missing nodejs npm"
fi
if [ -n "$missing" ]; then
  echo "Installing:$missing (with what they need; this takes a few minutes)"
  as_root apt-get update
  # shellcheck disable=SC2086
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing
else
  echo "All present"
fi

# Debian 12's nodejs is 18; the player's tools need 20.19 or newer. The npm registry's "node"
# package carries a real Node.js binary, which npm puts beside its global packages
# (/usr/local/bin with Debian's npm). A system Node.js that is new enough is left alone.
heading "Node.js"
if node_is_current node; then
  echo "Node.js $(node --version) is recent enough"
elif node_is_current "$(npm_global_bin)/node"; then
  echo "Node.js $("$(npm_global_bin)/node" --version) in $(npm_global_bin) is used for the build"
else
  echo "Node.js $(node --version 2>/dev/null || echo '(none)') is older than 20.19: installing Node.js 22 LTS from the npm registry"
  as_root npm install -g --no-audit --no-fund node@22
  echo "Installed Node.js $("$(npm_global_bin)/node" --version) in $(npm_global_bin)"
fi
