#!/usr/bin/env bash
# Installs the Debian packages of scripts/packages.txt that are missing and
# the npm packages of tests/interop. Idempotent and silent when everything
# is already installed.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
mapfile -t wanted < <(grep -vE '^\s*(#|$)' "$here/packages.txt")
missing=()
for p in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The npm packages of tests/interop (the independent libp2p peers of the
# interoperability tests), exactly as package-lock.json pins them. Done
# again only when the lock file changed since the last install.
interop="$here/../tests/interop"
node_major="$(node -p 'process.versions.node.split(".")[0]' 2>/dev/null || echo 0)"
if [ "$node_major" -lt 20 ]; then
  echo "setup: tests/interop needs Node.js 20 or later with npm; found: $(node --version 2>/dev/null || echo none)" >&2
  exit 1
fi
lock_sum="$(sha256sum "$interop/package-lock.json" | cut -d' ' -f1)"
stamp="$interop/node_modules/.qv-installed-lock"
if [ "$(cat "$stamp" 2>/dev/null)" != "$lock_sum" ]; then
  echo "installing: npm packages of tests/interop"
  (cd "$interop" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
  echo "$lock_sum" >"$stamp"
fi
