# shellcheck shell=sh
# Shared by the scripts in this folder; sourced, not run.

# A short line before each long phase, so a first run on a new machine says what it is doing.
heading() {
  printf '\n==> %s\n' "$*"
}

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# The player's tool chain (Vite 7, Vitest 4, jsdom) needs Node.js 20.19 or newer.
node_is_current() {
  "$1" -e 'const [major, minor] = process.versions.node.split(".").map(Number);
           process.exit(major > 20 || (major === 20 && minor >= 19) ? 0 : 1);' 2>/dev/null
}

# Where `npm install -g` puts programs; install-deps.sh installs a current Node.js there when
# the machine's own is too old (Debian 12 ships 18).
npm_global_bin() {
  printf '%s/bin\n' "$(npm prefix -g 2>/dev/null)"
}

# Puts a current Node.js first on PATH for the build, or fails with what to do. Debian's
# Node.js trusts the machine's certificate store; one from the npm registry trusts only its own
# list, so it is given the machine's as well (a network that adds its own authority, through
# update-ca-certificates, keeps working for npm ci).
use_current_node() {
  if [ -z "${NODE_EXTRA_CA_CERTS:-}" ] && [ -r /etc/ssl/certs/ca-certificates.crt ]; then
    NODE_EXTRA_CA_CERTS=/etc/ssl/certs/ca-certificates.crt
    export NODE_EXTRA_CA_CERTS
  fi
  node_is_current node && return 0
  global_bin=$(npm_global_bin)
  if node_is_current "$global_bin/node"; then
    PATH="$global_bin:$PATH"
    export PATH
    return 0
  fi
  echo "Node.js 20.19 or newer is needed; run scripts/install-deps.sh" >&2
  return 1
}

# npm ci only when the packages are missing, or package.json or the lock file is newer than the
# last install (npm writes node_modules/.package-lock.json on every install; the CMake build
# checks the same, so it then skips its own npm ci).
install_player_packages() {
  installed=player-web/node_modules/.package-lock.json
  if [ -f "$installed" ] &&
    [ -z "$(find player-web/package.json player-web/package-lock.json -newer "$installed")" ]; then
    echo "The player's npm packages are installed"
    return 0
  fi
  (cd player-web && npm ci --no-audit --no-fund)
}
