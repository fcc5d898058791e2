#!/usr/bin/env bash
# The step timer of scripts/test.sh: the summary an EXIT trap prints must not
# change the status the trap returns.
set -u
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail=0
for want in 0 3; do
  cat >"$work/run.sh" <<EOS
unset QV_STEPS_FILE
source "$here/steps.sh"
finish() { local rc=\$?; steps_summary; rm -f "\$QV_STEPS_FILE"; exit "\$rc"; }
trap finish EXIT
step "passes" true
step "fails" false || true
exit $want
EOS
  out="$(bash "$work/run.sh" 2>&1)"
  got=$?
  if [ "$got" != "$want" ]; then echo "FAIL: exit $got, want $want"; echo "$out"; fail=1; fi
  case "$out" in *"fails"*"failed"*) ;; *) echo "FAIL: no failed step in the summary"; echo "$out"; fail=1 ;; esac
  case "$out" in *"wall clock"*) ;; *) echo "FAIL: no wall-clock line in the summary"; echo "$out"; fail=1 ;; esac
done
[ "$fail" = 0 ] && echo "ok"
exit "$fail"
