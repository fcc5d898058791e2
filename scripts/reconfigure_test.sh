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
# The commit and whether the checkout is dirty are recorded by a configure:
# a change to the checkout between the two (a commit made while the tests
# run) is a reason to write them again, so the pair is then redone.
checkout() { git -C "$src" describe --always --dirty 2>/dev/null; git -C "$src" rev-parse HEAD 2>/dev/null; }
for _ in 1 2 3; do
  before="$(checkout)"
  configure
  state "$work/first"
  configure
  state "$work/second"
  [ "$(checkout)" != "$before" ] || break
  echo "the checkout changed while configuring; again"
done
if ! diff -q "$work/first" "$work/second" >/dev/null; then
  echo "FAIL: the second configure changed what the build reads:"
  diff "$work/first" "$work/second" | cut -c1-300 | head -20
  exit 1
fi
echo "ok"
