#!/usr/bin/env bash
# A configure that changes nothing must leave the build with nothing to do:
# configures the tree twice in a scratch directory, as scripts/localnet.sh
# does at every run, and checks that the second configure rewrote no source
# or header it generates (a new time stamp recompiles whatever includes it
# and relinks everything over that) and gave no target another command line.
# Usage: reconfigure_test.sh <source dir>
set -u
src="$(cd "${1:?source dir}" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
configure() {
  cmake -S "$src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$work/configure.log" 2>&1 ||
    { echo "FAIL: configure"; tail -20 "$work/configure.log"; exit 1; }
}
# Every generated compile input with its time stamp, and every command the
# build would run.
state() {
  (cd "$work/build" &&
    find . -type f \( -name '*.cc' -o -name '*.cxx' -o -name '*.cpp' -o -name '*.c' -o -name '*.h' -o -name '*.hxx' \
      -o -name '*.hpp' -o -name '*.inc' \) -printf '%T@ %p\n' | sort -k2 &&
    ninja -t commands) >"$1"
}
configure
state "$work/first"
configure
state "$work/second"
if ! diff -q "$work/first" "$work/second" >/dev/null; then
  echo "FAIL: the second configure changed what the build reads:"
  diff "$work/first" "$work/second" | cut -c1-300 | head -20
  exit 1
fi
echo "ok"
