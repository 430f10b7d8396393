#!/usr/bin/env python3
"""Compiles each source of app/, modules/ and tools/ on its own, with -fsyntax-only and the compiler
command of the unity batch that holds it (from the build tree's compile_commands.json), and names
every source that does not compile so.

  compile_alone.py SOURCE-DIR BUILD-DIR [PATH-PREFIX…]

PATH-PREFIX (relative to SOURCE-DIR) limits the check to sources under those folders; the
default is app/, modules/ and tools/. The first source of a batch is left out: the build compiled it
with nothing before it. VANTLE_STANDALONE_JOBS sets how many compilers run at once (default: half
the machine's cores, at least one); they run at a lower priority, since the tests around them
mostly wait on the simulated handheld and leave cores idle."""
import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys


def batch_sources(unity_file):
    """The sources a unity batch includes, as CMake writes them: one #include "path" a line."""
    with open(unity_file, encoding="utf-8") as text:
        return re.findall(r'^#include "([^"]+)"\s*$', text.read(), re.M)


def alone_command(command, source):
    """The batch's compiler command, turned into a syntax check of one source: no object file, no
    dependency file, the source in place of the batch."""
    args = shlex.split(command)
    kept = []
    skip = 0
    for arg in args:
        if skip:
            skip -= 1
            continue
        if arg in ("-o", "-MF", "-MT", "-MQ"):
            skip = 1
            continue
        if arg in ("-c", "-MD", "-MMD") or arg.endswith("_cxx.cxx") or arg.endswith("_c.c"):
            continue
        kept.append(arg)
    return kept + ["-fsyntax-only", source]


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    source_dir = os.path.realpath(sys.argv[1])
    build_dir = sys.argv[2]
    prefixes = sys.argv[3:] or ["app/", "modules/", "tools/"]
    jobs = int(os.environ.get("VANTLE_STANDALONE_JOBS", max(1, (os.cpu_count() or 2) // 2)))
    with open(os.path.join(build_dir, "compile_commands.json"), encoding="utf-8") as listing:
        entries = json.load(listing)

    checks = {}
    batches = 0
    for entry in entries:
        if "/Unity/unity_" not in entry["file"]:
            continue  # compiled on its own by the build itself
        batches += 1
        for source in batch_sources(entry["file"])[1:]:
            path = os.path.realpath(source)
            relative = os.path.relpath(path, source_dir)
            if any(relative.startswith(prefix) for prefix in prefixes):
                checks.setdefault(relative, (entry["directory"], alone_command(entry["command"], path)))
    if batches == 0:
        print("the build compiles each source on its own: nothing to check apart")
        return 0
    if not checks:
        sys.exit(f"no source under {', '.join(prefixes)} found in the build's unity batches")

    def check(item):
        relative, (directory, command) = item
        done = subprocess.run(["nice", "-n", "10", *command], cwd=directory, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True)
        return relative, done.returncode, done.stdout

    failed = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for relative, status, output in pool.map(check, sorted(checks.items())):
            if status != 0:
                print(output, end="")
                failed.append(relative)
    if failed:
        print(f"\n{len(failed)} of {len(checks)} sources compile only inside their unity batch, "
              "leaning on what an earlier source of the batch included. Give each the includes it uses:")
        for relative in failed:
            print(f"  {relative}")
        return 1
    print(f"each of {len(checks)} sources compiles on its own")
    return 0


if __name__ == "__main__":
    sys.exit(main())
