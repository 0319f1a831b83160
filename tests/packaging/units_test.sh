#!/usr/bin/env bash
# systemd-analyze verify accepts both units without a word of complaint
# (unknown keys only warn, so any output fails the test).
# usage: units_test.sh SYSTEM_UNIT USER_UNIT MAN_PAGE
# The units must start an existing binary: pass the build tree's copies.
set -euo pipefail
system_unit=$1 user_unit=$2 page=$3

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# Both are installed as vaxel-agent.service; Documentation= must find the page.
mkdir -p "$scratch/system" "$scratch/user" "$scratch/man/man1" "$scratch/runtime"
cp "$system_unit" "$scratch/system/vaxel-agent.service"
cp "$user_unit" "$scratch/user/vaxel-agent.service"
cp "$page" "$scratch/man/man1/vaxel-agent.1"
export MANPATH=$scratch/man HOME=$scratch XDG_RUNTIME_DIR=$scratch/runtime

status=0
verify() {
  local out
  if ! out=$(systemd-analyze "$@" 2>&1) || [[ -n $out ]]; then
    printf 'systemd-analyze %s:\n%s\n' "$*" "$out" >&2
    status=1
  fi
}
verify verify "$scratch/system/vaxel-agent.service"
verify --user verify "$scratch/user/vaxel-agent.service"
exit $status
