#!/usr/bin/env bash
# scripts/demo starts its Vantle with settings and data of its own, apart from the person's: a person
# whose settings hold a stream server digest (as the README says to record it) and whose library
# lives in the usual place finds neither read nor changed, wherever XDG_CONFIG_HOME points; the
# demo's own settings are made anew, or kept with --keep. The demo runs from a copy of the scripts
# folder whose build steps are stubs, over a build tree holding the simulator's adb and control tool
# and, in place of Vantle, a program that notes the environment it was started with and saves a
# setting where Vantle's settings are.
#   demo_settings_apart.sh SCRIPTS-FOLDER SIM-ADB SIM-CTL
set -euo pipefail
scripts="$1" adb="$2" ctl="$3"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

root="$scratch/root"
mkdir -p "$root" "$scratch/stubs"
cp -a "$scripts" "$root/scripts"
printf '#!/bin/sh\nexit 0\n' > "$root/scripts/setup"
for tool in cmake ninja; do printf '#!/bin/sh\nexit 0\n' > "$scratch/stubs/$tool"; done
chmod +x "$root/scripts/setup" "$scratch"/stubs/*
build="$root/build/release"
mkdir -p "$build/handheld-sim/bin" "$build/bin"
ln -s "$adb" "$build/handheld-sim/bin/adb"
ln -s "$ctl" "$build/handheld-sim/bin/handheld-sim-ctl"
printf 'SIMSCRCPY-SERVER version=4.1\n' > "$build/handheld-sim/scrcpy-server"
# Where Qt keeps Vantle's settings: $XDG_CONFIG_HOME/Vantle/Vantle.conf, else ~/.config/Vantle/.
cat > "$build/bin/vantle" <<STUB
#!/usr/bin/env bash
env > "$scratch/vantle.env"
settings="\${XDG_CONFIG_HOME:-\$HOME/.config}/Vantle/Vantle.conf"
if [[ -f "\$settings" ]]; then cp "\$settings" "$scratch/vantle.read"; else rm -f "$scratch/vantle.read"; fi
mkdir -p "\$(dirname "\$settings")"
printf '[General]\ndemo.saved=1\n' > "\$settings"
STUB
chmod +x "$build/bin/vantle"

# The person's own settings and library.
home="$scratch/home"
digest="vantle.stream.serverSHA256=$(printf '0%.0s' {1..64})"
person_config() { mkdir -p "$1/Vantle"; printf '[General]\n%s\n' "$digest" > "$1/Vantle/Vantle.conf"; }
mkdir -p "$home/.local/share/Vantle"
printf 'library' > "$home/.local/share/Vantle/library.sqlite"
person_config "$home/.config"
person_config "$scratch/elsewhere"

value() { sed -n "s/^$1=//p" "$scratch/vantle.env"; }
run_demo() {  # run_demo XDG_CONFIG_HOME-or-empty [--keep]
  local config="$1"
  shift
  local -a env=(-u XDG_CONFIG_HOME -u VANTLE_DATA_DIR -u VANTLE_SIM_HOME HOME="$home" PATH="$scratch/stubs:$PATH")
  [[ -n "$config" ]] && env+=(XDG_CONFIG_HOME="$config")
  rm -f "$scratch/vantle.env"
  env "${env[@]}" "$root/scripts/demo" "$@" > "$scratch/demo.out" 2>&1 || { cat "$scratch/demo.out"; fail "scripts/demo $* failed"; }
  [[ -f "$scratch/vantle.env" ]] || fail "scripts/demo $* did not start Vantle"
}

for config in "" "$home/.config" "$scratch/elsewhere"; do
  what="with XDG_CONFIG_HOME ${config:-unset}"
  run_demo "$config"
  settings="$(value XDG_CONFIG_HOME)"
  [[ "$settings" == "$root/build/demo/"* ]] || fail "$what: the demo's settings are at '$settings', not in build/demo"
  [[ "$(value VANTLE_DATA_DIR)" == "$root/build/demo/"* ]] || fail "$what: the demo's data is at '$(value VANTLE_DATA_DIR)'"
  [[ -e "$scratch/vantle.read" ]] && fail "$what: the demo's Vantle read settings: $(cat "$scratch/vantle.read")"
  for file in "$home/.config/Vantle/Vantle.conf" "$scratch/elsewhere/Vantle/Vantle.conf"; do
    grep -qx "$digest" "$file" || fail "$what: the person's settings $file changed"
    grep -q demo "$file" && fail "$what: the demo saved into the person's settings $file"
  done
  [[ "$(cat "$home/.local/share/Vantle/library.sqlite")" == library ]] || fail "$what: the person's library changed"
done

# The demo's settings from the last run: kept with --keep, made anew without.
run_demo "" --keep
grep -q demo.saved "$scratch/vantle.read" 2>/dev/null || fail "--keep lost the demo's own settings"
run_demo ""
[[ -e "$scratch/vantle.read" ]] && fail "without --keep the demo's settings of the last run were read"
echo "ok"
