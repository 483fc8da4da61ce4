#!/bin/sh
# Runs a command inside a private D-Bus session whose GNOME Keyring is unlocked with a test
# password and keeps its files in a throw-away home, so no real keyring is ever touched.
set -eu

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/runtime"
export HOME="$scratch" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config" \
  XDG_CACHE_HOME="$scratch/cache" XDG_RUNTIME_DIR="$scratch/runtime" TESSARYN_TEST_KEYRING=1
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

dbus-run-session -- sh -c '
  printf %s testpass | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null &
  keyring=$!
  owned() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets | grep -q "boolean true"
  }
  # At once on an idle machine; the limit holds on a busy one.
  deadline=$(( $(date +%s) + 30 ))
  until owned; do
    if [ "$(date +%s)" -ge "$deadline" ]; then
      echo "keyring did not start" >&2; kill "$keyring"; exit 1
    fi
    sleep 0.05
  done
  status=0
  "$@" || status=$?
  kill "$keyring"
  wait "$keyring" 2>/dev/null || true
  exit "$status"
' sh "$@"
