#!/usr/bin/env bash
# vantle --version and vantle --help answer on standard output and end with status 0 before anything
# else starts: no display is needed (the package's install test runs `vantle --version` on a machine
# without one), nothing is written to the person's settings or data. Each answer is checked whole.
#   version_and_help.sh VANTLE VERSION
set -euo pipefail
vantle="$1" version="$2"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

help_text="Usage: vantle [OPTION]
The control center for Android retro-gaming handhelds: finds the handheld over adb, keeps the library
of its games, starts them and streams them to a window on this PC.

Options:
  -h, --help   show this text and end
  --version    show Vantle's version and end
Qt's own options (-platform, -display, -style, …) are taken too.

Environment:
  VANTLE_ADB_PATH        the adb program (else adb on PATH, ~/Android/Sdk/platform-tools,
                         /usr/local/bin, /usr/bin)
  VANTLE_DATA_DIR        the data folder (else \$XDG_DATA_HOME/Vantle, ~/.local/share/Vantle)
  VANTLE_SCRCPY_SERVER   the stream server file pushed to the handheld
  VANTLE_RESOURCES_DIR   the folder of the read-only resources
  VANTLE_ARTWORK_NETWORK 0: no network request for box art
  VANTLE_LOG_DEBUG       1: also log the steps whose failure changes nothing

Files:
  ~/.config/Vantle/Vantle.conf   the preferences
  ~/.local/share/Vantle/         the library (vantle.sqlite), save backups, box art

The manual: man vantle"

# A bare environment: no display, a home of its own.
run() {
  env -i HOME="$scratch/home" PATH=/usr/bin:/bin ASAN_OPTIONS=detect_leaks=0 "$vantle" "$@" \
    > "$scratch/out" 2> "$scratch/err" && status=0 || status=$?
}
#   arguments | expected standard output
cases=(
  "--version|Vantle $version"
  "--help|$help_text"
  "-h|$help_text"
  "--version --help|Vantle $version"
)
for row in "${cases[@]}"; do
  args="${row%%|*}" want="${row#*|}"
  # shellcheck disable=SC2086
  run $args
  [[ $status -eq 0 ]] || fail "vantle $args ended with status $status: $(cat "$scratch/err")"
  [[ "$(cat "$scratch/out")" == "$want" ]] || {
    diff <(printf '%s\n' "$want") "$scratch/out" || true
    fail "vantle $args did not answer as above"
  }
  [[ ! -s "$scratch/err" ]] || fail "vantle $args wrote on standard error: $(cat "$scratch/err")"
done
[[ ! -e "$scratch/home" ]] || fail "vantle --version or --help made files under the home: $(find "$scratch/home")"
echo ok
