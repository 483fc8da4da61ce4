#!/bin/sh
# Installs what building, running and testing need on Debian 12. Safe to run again.
set -eu

PACKAGES="
  build-essential cmake pkg-config git ca-certificates
  libgtk-3-dev libwebkit2gtk-4.1-dev libsecret-1-dev libbrotli-dev libcurl4-openssl-dev
  libsodium-dev libasio-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev clang libclang-rt-14-dev
  xserver-xorg-core xserver-xorg-video-dummy openbox x11-xserver-utils x11-utils wmctrl xdotool
  dbus dbus-x11 gnome-keyring libsecret-tools minisign mosquitto chromium openssl python3
  gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav ffmpeg zbar-tools
"

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=""
for package in $PACKAGES; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" || missing="$missing $package"
done
if ! command -v npm >/dev/null 2>&1; then
  missing="$missing nodejs npm"
fi
if [ -n "$missing" ]; then
  as_root apt-get update
  # shellcheck disable=SC2086
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing
fi
