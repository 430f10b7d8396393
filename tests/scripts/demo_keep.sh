#!/usr/bin/env bash
# scripts/demo-handheld --keep keeps the handheld of the last run as it was left: a game started on
# it and a save written there are still there; without --keep the handheld is made anew.
#   demo_keep.sh SCRIPTS-FOLDER SIM-ADB SIM-CTL
set -euo pipefail
scripts="$1" adb="$2" ctl="$3"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
export VANTLE_SIM_HOME="$scratch/handheld"
fail() { echo "FAIL: $*"; exit 1; }
running() { "$ctl" get rp5 /tasks | grep -q '"com.retroarch.aarch64"'; }

"$scripts/demo-handheld" "$ctl" >/dev/null
"$adb" -s RP5SIM0001 shell am start -n com.retroarch.aarch64/com.retroarch.browser.retroactivity.RetroActivityFuture >/dev/null
save="$("$ctl" fs-root rp5)/storage/emulated/0/RetroArch/saves/Left.srm"
printf 'progress' > "$save"
running || fail "the game did not start on the handheld"

"$scripts/demo-handheld" "$ctl" --keep >/dev/null
running || fail "--keep ended the game running on the handheld"
[[ "$(cat "$save" 2>/dev/null)" == progress ]] || fail "--keep lost the handheld's save"

"$scripts/demo-handheld" "$ctl" >/dev/null
running && fail "without --keep the game still runs on a handheld that is made anew"
[[ -e "$save" ]] && fail "without --keep the old save is still there"
echo "ok"
