# Sourced by scripts/test.sh and scripts/fuzz.sh: `step NAME COMMAND...`
# runs the command and prints how long it took; `steps_summary` prints
# every step of the run so far, so that a slow step shows in every log.
# Steps of child scripts are collected in the file QV_STEPS_FILE, which the
# first script to source this makes.
if [ -z "${QV_STEPS_FILE:-}" ]; then
  QV_STEPS_FILE="$(mktemp /tmp/qv-steps.XXXXXX)"
  export QV_STEPS_FILE
  QV_STEPS_OWNER=1
  # When the run began, for the summary's wall-clock line.
  QV_STEPS_START="$(date +%s)"
  export QV_STEPS_START
fi

qv_minutes() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }

step() {
  local name="$1"; shift
  local t0=$SECONDS rc=0
  "$@" || rc=$?
  local took=$((SECONDS - t0))
  printf '%s\t%s\t%s\n' "$name" "$took" "$rc" >>"$QV_STEPS_FILE"
  # The free space after each step: a build that fails for want of disk
  # shows where it went.
  local free
  free="$(df -Ph . 2>/dev/null | awk 'NR == 2 {print $4}')"
  echo "== $name: $(qv_minutes "$took")$([ "$rc" -eq 0 ] || echo " (failed, exit $rc)")${free:+ ($free free)}"
  return "$rc"
}

steps_summary() {
  [ -s "$QV_STEPS_FILE" ] || return 0
  # Locals of its own: a caller's variables of these names (the exit
  # status an EXIT trap is about to return) must survive the loop.
  local total=0 name took rc
  echo "== time per step"
  while IFS=$'\t' read -r name took rc; do
    printf '   %-48s %8s%s\n' "$name" "$(qv_minutes "$took")" "$([ "$rc" -eq 0 ] || echo '  failed')"
    total=$((total + took))
  done <"$QV_STEPS_FILE"
  # Test steps run beside the next build step, so the sum is more than the
  # run took.
  printf '   %-48s %8s\n' "all steps, summed" "$(qv_minutes "$total")"
  if [ -n "${QV_STEPS_START:-}" ]; then
    printf '   %-48s %8s\n' "wall clock" "$(qv_minutes $(($(date +%s) - QV_STEPS_START)))"
  fi
}
