#!/usr/bin/env bash
# Installs what is missing, builds and runs every test.
#
#   scripts/test.sh          RelWithDebInfo build in build/, then a Debug build
#                            with AddressSanitizer and UBSan in build-asan/,
#                            then the concurrency tests under ThreadSanitizer
#   QUORVANE_NO_ASAN=1 ...   skip the sanitizer build (quicker local runs)
#   QUORVANE_NO_TSAN=1 ...   skip the ThreadSanitizer build of the tests
#                            labelled "concurrency" (build-tsan/)
#   QUORVANE_FUZZ=1 ...      also build the fuzz targets (in build-asan/, or
#                            with QUORVANE_NO_ASAN=1 in build-fuzz/) and run
#                            them (scripts/fuzz.sh; on by default when CI=true)
#   QV_PSQL_CONN=...         the PostgreSQL server of the event sink's tests
#                            (key=value settings); unset, one is started in
#                            a temporary directory (scripts/pg_temp.sh)
#
# Exits non-zero on any failure.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

# shellcheck source=scripts/steps.sh
source scripts/steps.sh
finish() {
  local rc=$?
  # A test run still going in the background when a build step failed.
  if [ -n "${bg_pid:-}" ]; then kill -- "-$bg_pid" 2>/dev/null || kill "$bg_pid" 2>/dev/null || true; fi
  steps_summary
  if [ "${QV_STEPS_OWNER:-0}" = 1 ]; then rm -f "$QV_STEPS_FILE"; fi
  if [ -n "${pg_dir:-}" ]; then bash scripts/pg_temp.sh stop "$pg_dir" || true; rm -rf "$pg_dir"; fi
  exit "$rc"
}
trap finish EXIT

step "packages" bash scripts/setup.sh

# One PostgreSQL server for the event sink's tests, each of which makes a
# database of its own on it. Without one (QV_PSQL_CONN unset) each test
# starts its own server, or skips when none can start.
if [ -z "${QV_PSQL_CONN:-}" ]; then
  pg_dir="$(mktemp -d /tmp/qvpg.XXXXXX)"
  if pg_conn="$(bash scripts/pg_temp.sh start "$pg_dir")"; then
    export QV_PSQL_CONN="$pg_conn"
  else
    echo "note: no PostgreSQL server for the tests; the event sink's tests start their own or skip"
    rm -rf "$pg_dir"
    pg_dir=""
  fi
fi

jobs="$(nproc)"
# Paths relative to the checkout, so that the compiler cache serves any clone.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
# Test programs (and the clang builds' libraries) compile against a
# precompiled header (QUORVANE_PCH), which the cache keys only with these.
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:+$CCACHE_SLOPPINESS,}pch_defines,time_macros"
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$jobs}"

configure_and_build() {
  local dir="$1"; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null && cmake --build "$dir" -j "$jobs"
}
# The sanitizer builds compile with clang (scripts/packages.txt): it
# compiles the instrumented code in about half the time g++ takes (a
# collections test unit under ASan and UBSan: 15 s against 33 s), and its
# runtimes are the ones the fuzz targets use. The optimised build stays
# with g++. A tree configured with another compiler starts afresh.
clang_version=19
sanitizer_cc=("-DCMAKE_C_COMPILER=clang-$clang_version" "-DCMAKE_CXX_COMPILER=clang++-$clang_version")
use_clang() {
  local cache="$1/CMakeCache.txt"
  if [ -f "$cache" ] && ! grep -q "^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++-$clang_version\$" "$cache"; then
    rm -rf "$cache" "$1/CMakeFiles"
  fi
}
export ASAN_SYMBOLIZER_PATH="${ASAN_SYMBOLIZER_PATH:-/usr/bin/llvm-symbolizer-$clang_version}"
run_tests() {
  (cd "$1" && ctest --output-on-failure --timeout 900)
}

# A test step runs beside the next build step: tests wait on sockets, timers
# and disks, and the build fills the cores they leave. Its output is kept in
# a file and printed, whole, when it is waited for.
bg_pid=""
bg_log=""
in_background() {
  local name="$1"; shift
  wait_background
  bg_log="$(mktemp /tmp/qv-step.XXXXXX)"
  set -m
  ( step "$name" "$@" ) >"$bg_log" 2>&1 &
  bg_pid=$!
  set +m
}
# On CI (a clone that is thrown away) a sanitizer tree whose tests passed
# is removed at once: the four trees together come near the free space of
# some machines, and the last build step then fails for want of disk.
bg_drop=""
wait_background() {
  [ -n "$bg_pid" ] || return 0
  local rc=0
  wait "$bg_pid" || rc=$?
  bg_pid=""
  cat "$bg_log"
  rm -f "$bg_log"
  if [ "$rc" -eq 0 ] && [ -n "$bg_drop" ] && [ "${CI:-}" = "true" ]; then rm -rf "$bg_drop"; fi
  bg_drop=""
  return "$rc"
}

echo "== RelWithDebInfo build ($root/build)"
step "RelWithDebInfo build" configure_and_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVANE_BENCH=ON
in_background "RelWithDebInfo tests" run_tests build

fuzzing=0
if [ "${QUORVANE_FUZZ:-0}" = "1" ] || [ "${CI:-}" = "true" ]; then fuzzing=1; fi
# With fuzzing, the fuzz targets are built in the sanitizer tree, beside its
# tests: the libraries they link are compiled once for both.
fuzz_tree=""
if [ "${QUORVANE_NO_ASAN:-0}" != "1" ]; then
  echo "== Debug build with AddressSanitizer and UBSan ($root/build-asan)"
  export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
  export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
  use_clang build-asan
  asan_fuzz=OFF
  if [ "$fuzzing" = 1 ]; then asan_fuzz=ON; fuzz_tree=build-asan; fi
  step "ASan/UBSan build" configure_and_build build-asan -DCMAKE_BUILD_TYPE=Debug -DQUORVANE_SANITIZE=ON -DQUORVANE_BENCH=OFF \
    -DQUORVANE_FUZZ="$asan_fuzz" "${sanitizer_cc[@]}"
  wait_background
  in_background "ASan/UBSan tests" run_tests build-asan
  # The fuzz run still needs the tree.
  [ -n "$fuzz_tree" ] || bg_drop=build-asan
fi

if [ "${QUORVANE_NO_TSAN:-0}" != "1" ]; then
  # Only the test binaries labelled "concurrency" (qv_test(... LABELS
  # concurrency)) and what they link are built, to keep the step cheap.
  echo "== ThreadSanitizer build of the concurrency tests ($root/build-tsan)"
  export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$root/scripts/tsan.supp:external_symbolizer_path=/usr/bin/llvm-symbolizer-$clang_version}"
  use_clang build-tsan
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVANE_TSAN=ON -DQUORVANE_BENCH=OFF \
    "${sanitizer_cc[@]}" >/dev/null
  step "ThreadSanitizer build" cmake --build build-tsan -j "$jobs" --target qv_concurrency_tests
  wait_background
  # This runtime cannot map its shadow memory under every address layout;
  # without address randomisation it always can.
  norand=()
  if setarch "$(uname -m)" -R true 2>/dev/null; then norand=(setarch "$(uname -m)" -R); fi
  tsan_tests() { (cd build-tsan && "${norand[@]}" ctest -L concurrency --no-tests=error --output-on-failure --timeout 900); }
  in_background "ThreadSanitizer tests" tsan_tests
  bg_drop=build-tsan
fi

if [ "$fuzzing" = 1 ]; then
  if [ -z "$fuzz_tree" ]; then
    bash scripts/fuzz.sh --build-only
    wait_background
  fi
  # Twelve seconds per target keep each target's share of the run small as targets are added.
  QUORVANE_FUZZ_SECONDS="${QUORVANE_FUZZ_SECONDS:-12}" QUORVANE_FUZZ_TREE="${fuzz_tree:-build-fuzz}" \
    bash scripts/fuzz.sh --run-only
  if [ -n "$fuzz_tree" ] && [ "${CI:-}" = "true" ]; then rm -rf "$fuzz_tree"; fi
fi
wait_background
echo "== all tests passed"
