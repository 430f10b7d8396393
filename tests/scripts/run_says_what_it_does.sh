#!/usr/bin/env bash
# scripts/run, from a copy of the scripts folder with a set-up that installs nothing and a cmake that
# fails as CMake does (its progress on standard output, the error on standard error): the first line
# says what is being set up, before CMake has run, and a failed set-up shows everything CMake said.
set -uo pipefail
scripts="${1:?usage: run_says_what_it_does.sh SCRIPTS-FOLDER}"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/root" "$scratch/stubs"
cp -a "$scripts" "$scratch/root/scripts"
printf '#!/bin/sh\nexit 0\n' > "$scratch/root/scripts/setup"
cat > "$scratch/stubs/cmake" <<STUB
#!/bin/sh
echo "cmake ran" >> "$scratch/order"
echo "-- The CXX compiler identification is GNU 12.2.0"
echo "CMake Error at CMakeLists.txt:12 (find_package): Could not find Qt6" >&2
exit 1
STUB
chmod +x "$scratch/stubs/cmake"
out="$(PATH="$scratch/stubs:$PATH" bash "$scratch/root/scripts/run" 2>&1 < /dev/null)"
status=$?
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
[[ $status -ne 0 ]] || fail "a failed set-up did not fail scripts/run"
first="$(head -n 1 <<<"$out")"
[[ "$first" == "Setting up the build in $scratch/root/build/release"* ]] || fail "the first line is not the set-up note: '$first'"
[[ "$out" == *"-- The CXX compiler identification is GNU 12.2.0"* ]] || fail "CMake's progress was not shown on failure"
[[ "$out" == *"CMake Error at CMakeLists.txt:12"* ]] || fail "CMake's error was not shown"
[[ "$(cat "$scratch/order" 2>/dev/null)" == "cmake ran" ]] || fail "cmake did not run once"
if [[ $failures -gt 0 ]]; then
  printf '%s\n' "--- scripts/run said:" "$out"
  exit 1
fi
echo "ok: $first"
