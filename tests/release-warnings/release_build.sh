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
# Each watched source is compiled with its own command from the release tree's compile database,
# as the release build compiles it. Asking ninja for the object files instead would build much
# more: a target's moc step waits until every library the target links is built, so one watched
# object of the application would compile every module first. No watched source includes what moc
# generates (a check below says so if one starts to).
python3 - "$source" "$build" "$here/watched-sources.txt" "$jobs" <<'PY'
import concurrent.futures, json, os, re, shlex, shutil, subprocess, sys
source, build, listing, jobs = sys.argv[1:]
entries = {os.path.realpath(e["file"]): e for e in json.load(open(os.path.join(build, "compile_commands.json")))}
watched = []
for line in open(listing):
    line = line.strip()
    if not line or line.startswith("#"):
        continue
    path = os.path.realpath(os.path.join(source, line))
    if path not in entries:
        sys.exit(f"{line} is not compiled by the release build: mend watched-sources.txt")
    if re.search(r'^\s*#\s*include\s*[<"](moc_[^">]*|[^">]*\.moc)[">]', open(path).read(), re.M):
        sys.exit(f"{line} includes moc output: build its target's moc step first")
    watched.append((line, entries[path]))
launcher = ["ccache"] if shutil.which("ccache") else []
def compile(item):
    line, entry = item
    args = shlex.split(entry["command"])
    output = args[args.index("-o") + 1]
    os.makedirs(os.path.dirname(os.path.join(entry["directory"], output)), exist_ok=True)
    done = subprocess.run(["nice", "-n", "10", *launcher, *args], cwd=entry["directory"],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return line, done.returncode, done.stdout
failed = 0
with concurrent.futures.ThreadPoolExecutor(max_workers=int(jobs)) as pool:
    for line, status, text in pool.map(compile, watched):
        if text:
            print(text, end="")
        if status != 0:
            print(f"{line}: the release build's compiler stopped (status {status})")
            failed += 1
if failed:
    sys.exit(1)
print(f"compiled {len(watched)} watched sources without a warning")
PY
