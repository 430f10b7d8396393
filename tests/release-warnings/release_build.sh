#!/usr/bin/env bash
# The release build's compiler and flags (g++, -O3 -DNDEBUG, as scripts/run builds) with every warning
# an error, in a build tree of its own. By default it compiles the sources of watched-sources.txt
# (those the optimiser once found warnings in); VANTLE_RELEASE_CHECK=all builds the whole program and
# the simulated handheld. VANTLE_RELEASE_CHECK_JOBS sets how many compilers run at once.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source="${1:?usage: release_build.sh SOURCE-DIR BUILD-DIR}"
build="${2:?usage: release_build.sh SOURCE-DIR BUILD-DIR}"
jobs="${VANTLE_RELEASE_CHECK_JOBS:-$(nproc)}"
cmake -S "$source" -B "$build" -G Ninja -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
      -DCMAKE_BUILD_TYPE=Release -DVANTLE_BUILD_TESTS=OFF -DVANTLE_BUILD_BENCH=OFF \
      -DVANTLE_WARNINGS_AS_ERRORS=ON >/dev/null
if [[ "${VANTLE_RELEASE_CHECK:-watched}" == all ]]; then
  exec nice -n 10 cmake --build "$build" --parallel "$jobs" --target vantle handheld-sim
fi
# Each watched source's object file in the release tree (its generated sources come with it).
mapfile -t objects < <(python3 - "$source" "$build" "$here/watched-sources.txt" <<'PY'
import json, os, shlex, sys
source, build, listing = sys.argv[1:]
def output(entry):
    args = shlex.split(entry["command"])
    return args[args.index("-o") + 1]
outputs = {os.path.realpath(e["file"]): output(e) for e in json.load(open(os.path.join(build, "compile_commands.json")))}
for line in open(listing):
    line = line.strip()
    if not line or line.startswith("#"):
        continue
    path = os.path.realpath(os.path.join(source, line))
    if path not in outputs:
        sys.exit(f"{line} is not compiled by the release build: mend watched-sources.txt")
    print(outputs[path])
PY
)
nice -n 10 cmake --build "$build" --parallel "$jobs" --target "${objects[@]}"
echo "compiled ${#objects[@]} watched sources without a warning"
