#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang in build-fuzz/ and runs
# each for a bounded time from its seed corpus fuzz/corpus/<name>/.
#
#   scripts/fuzz.sh                    every target, 15 seconds each
#   scripts/fuzz.sh int bech32         only these targets
#   QUORVANE_FUZZ_SECONDS=60 ...       seconds per target
#   QUORVANE_FUZZ_OPT_LEVEL=-O1 ...    optimise the build (-O0 by default:
#                                      it builds twice as fast, and runs a
#                                      third as many inputs a second)
#   scripts/fuzz.sh --build-only       build every target, run none
#   scripts/fuzz.sh --run-only ...     run without building first
#   QUORVANE_FUZZ_TREE=build-asan ...  run the targets of another tree
#
# Inputs a run finds are kept in build-fuzz/corpus/<name>/ (seeds stay
# untouched); a crash, leak, sanitizer report or hang fails the script and
# leaves the input as build-fuzz/artifacts/<name>/crash-* (or timeout-*).
# Reproduce one with: build-fuzz/fuzz/<name>_fuzz <file>
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

# shellcheck source=scripts/steps.sh
source scripts/steps.sh
if [ "${QV_STEPS_OWNER:-0}" = 1 ]; then
  trap 'rc=$?; steps_summary; rm -f "$QV_STEPS_FILE"; exit "$rc"' EXIT
fi

phase=all
case "${1:-}" in
  --build-only) phase=build; shift ;;
  --run-only) phase=run; shift ;;
esac
seconds="${QUORVANE_FUZZ_SECONDS:-15}"
jobs="$(nproc)"

# The build's packages, with clang, its fuzzer and sanitizer runtimes and
# llvm-symbolizer (scripts/packages.txt).
bash scripts/setup.sh
clang_version=19

# QUORVANE_FUZZ_TREE=build-asan runs the targets the sanitizer build made
# with -DQUORVANE_FUZZ=ON (scripts/test.sh does so on CI); with --run-only.
build="${QUORVANE_FUZZ_TREE:-build-fuzz}"
# The libraries compile against a precompiled header, which the compiler
# cache keys only with these (as in scripts/test.sh).
case ",${CCACHE_SLOPPINESS:-}," in
  *,pch_defines,*) ;;
  *) export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:+$CCACHE_SLOPPINESS,}pch_defines,time_macros" ;;
esac
if [ "$phase" != run ]; then
  echo "== fuzz build ($root/$build, clang $clang_version)"
  CC="clang-$clang_version" CXX="clang++-$clang_version" \
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVANE_FUZZ=ON -DQUORVANE_BENCH=OFF \
    -DQUORVANE_FUZZ_OPT_LEVEL="${QUORVANE_FUZZ_OPT_LEVEL:--O0}" \
    -DCMAKE_C_COMPILER="clang-$clang_version" -DCMAKE_CXX_COMPILER="clang++-$clang_version" >/dev/null
  # Only the fuzz targets and the libraries they link; tests stay with g++.
  step "fuzz build" cmake --build "$build" -j "$jobs" --target qv_fuzz_all
fi
[ "$phase" != build ] || exit 0

if [ $# -gt 0 ]; then
  targets=("$@")
else
  # Targets whose own checks fail and are to be mended in their own change,
  # left out of the default run (named, they still run).
  pending=" "
  targets=()
  for f in fuzz/*_fuzz.cc; do
    n="$(basename "$f" _fuzz.cc)"
    [[ "$pending" == *" $n "* ]] || targets+=("$n")
  done
fi

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:allocator_may_return_null=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export ASAN_SYMBOLIZER_PATH="${ASAN_SYMBOLIZER_PATH:-/usr/bin/llvm-symbolizer-$clang_version}"

# Each target runs on one core: as many run side by side as there are cores.
run_one() {
  local n="$1"
  local bin="$build/fuzz/${n}_fuzz"
  local seeds="fuzz/corpus/$n"
  local work="$build/corpus/$n"
  local art="$build/artifacts/$n"
  local log="$build/fuzz-$n.log"
  [ -x "$bin" ] || { echo "no fuzz target $n"; return 1; }
  mkdir -p "$work" "$art"
  # New inputs go to the first directory (the working corpus); the seeds
  # are read only. -timeout turns one slow input into a failure (a hang).
  # A fixed seed keeps CI runs repeatable; QUORVANE_FUZZ_SEED varies it.
  if "$bin" "$work" "$seeds" -seed="${QUORVANE_FUZZ_SEED:-1}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
      -artifact_prefix="$art/" -print_final_stats=1 >"$log" 2>&1; then
    echo "== fuzz $n (${seconds}s): $(grep -E '^(stat::number_of_executed_units|stat::new_units_added)' "$log" | tr '\n' ' ')"
  else
    # One block per failure, written at once, so that parallel runs do not interleave.
    echo "!! $n failed; the input is in $art/ (log: $log)
$(grep -E 'ERROR|FUZZ_CHECK|runtime error|SUMMARY|Test unit written' "$log" | head -20)"
    return 1
  fi
}
export -f run_one
export build seconds

status_dir="$(mktemp -d)"
run_all() {
  printf '%s\n' "${targets[@]}" |
    xargs -P "$jobs" -I{} bash -c 'run_one "$1" || touch "$2/$1"' _ {} "$status_dir"
}
step "fuzz run (${#targets[@]} targets, ${seconds}s each, $jobs at a time)" run_all
failed=()
for n in "${targets[@]}"; do
  if [ -e "$status_dir/$n" ]; then failed+=("$n"); fi
done
rm -rf "$status_dir"

if [ ${#failed[@]} -gt 0 ]; then
  echo "== fuzzing failed: ${failed[*]}"
  exit 1
fi
echo "== fuzzing found nothing"
