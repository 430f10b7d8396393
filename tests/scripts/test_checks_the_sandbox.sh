#!/usr/bin/env bash
# scripts/test, from a copy of the scripts folder with a set-up that installs nothing and a cmake that
# notes its calls, on machines that refuse the simulated handheld's sandbox: it stops before the build
# and says what to enable. The refusals are real: user namespaces switched off inside a user namespace
# of the test's own (user.max_user_namespaces is 0 there), a bwrap that is not there and, when the test
# runs as root, a setuid copy of bwrap run by another user. Where the sandbox starts, the check passes.
set -uo pipefail
scripts="${1:?usage: test_checks_the_sandbox.sh SCRIPTS-FOLDER}"
scratch="$(mktemp -d /var/tmp/vantle-sandbox-check.XXXXXX)"
trap 'rm -rf "$scratch"' EXIT
chmod 755 "$scratch"
mkdir -p "$scratch/root" "$scratch/stubs"
cp -a "$scripts" "$scratch/root/scripts"
printf '#!/bin/sh\nexit 0\n' > "$scratch/root/scripts/setup"
for tool in cmake ctest ninja; do
  printf '#!/bin/sh\necho "%s $*" >> "%s/calls"\nexit 1\n' "$tool" "$scratch" > "$scratch/stubs/$tool"
done
chmod -R a+rX "$scratch"
chmod +x "$scratch"/stubs/*
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# This machine starts the sandbox: the check says nothing and passes.
said="$(bash -c 'source "$1/scripts/lib/simulator-sandbox.sh" && check_simulator_sandbox' check "$scratch/root" 2>&1)"
[[ $? -eq 0 && -z "$said" ]] || fail "the check refused a machine that starts the sandbox: $said"

# Runs scripts/test (with the given command in front) and checks that it stopped before cmake and said
# each of the expected lines.
stops_saying() {
  local case="$1"; shift
  local -a before=()
  while [[ "$1" != -- ]]; do before+=("$1"); shift; done
  shift
  rm -f "$scratch/calls"
  local out status
  out="$(cd "$scratch" && PATH="$scratch/stubs:$PATH" "${before[@]}" bash "$scratch/root/scripts/test" 2>&1 < /dev/null)"
  status=$?
  [[ $status -ne 0 ]] || fail "$case: scripts/test went on"
  [[ ! -s "$scratch/calls" ]] || fail "$case: scripts/test built anyway: $(tr '\n' ';' < "$scratch/calls")"
  local line
  for line in "$@" "scripts/test stopped before building: most tests start the simulated handheld."; do
    [[ "$out" == *"$line"* ]] || fail "$case: it did not say '$line'"
  done
  if [[ $failures -gt 0 ]]; then printf '%s\n' "--- $case: scripts/test said:" "$out"; fi
}

stops_saying "user namespaces switched off" \
  unshare --user --map-root-user bash -c 'echo 0 > /proc/sys/user/max_user_namespaces && exec "$@"' off -- \
  "bwrap: Creating new namespace failed" \
  "User namespaces are switched off (user.max_user_namespaces is 0)" \
  "  sudo sysctl -w user.max_user_namespaces=15000" \
  "  echo user.max_user_namespaces=15000 | sudo tee -a /etc/sysctl.d/60-user-namespaces.conf"

stops_saying "no bubblewrap" env VANTLE_SIM_BWRAP="$scratch/no-bwrap" -- \
  "The simulated handheld can't start: $scratch/no-bwrap (bubblewrap) isn't installed." \
  "Install it with: sudo apt install bubblewrap"

if [[ "$(id -u)" == 0 ]] && command -v setpriv > /dev/null &&
   [[ ",$(findmnt -no OPTIONS --target "$scratch")," != *,nosuid,* ]]; then
  cp "${VANTLE_SIM_BWRAP:-/usr/bin/bwrap}" "$scratch/bwrap" && chmod 4755 "$scratch/bwrap"
  stops_saying "setuid bwrap" env VANTLE_SIM_BWRAP="$scratch/bwrap" setpriv --reuid=65534 --regid=65534 --clear-groups -- \
    "bubblewrap said: bwrap: --cap-add in setuid mode can be used only by root" \
    "$scratch/bwrap is setuid root, and a setuid bwrap gives no capabilities to the handheld's init." \
    "  sudo chmod u-s $scratch/bwrap"
else
  echo "not run: a setuid bwrap used by another user (needs root, and a folder mounted without nosuid)"
fi
exit $(( failures > 0 ))
