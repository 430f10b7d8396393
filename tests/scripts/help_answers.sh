#!/usr/bin/env bash
# Runs every program in the given scripts folder with --help (and -h) from a copy of the folder, with
# the tools a script would use to do its work (cmake, ctest, apt-get, sudo, dpkg-query, python3,
# xvfb-run, git) replaced by stubs that note any call. Each must exit 0, print its usage naming
# itself, call none of those tools and leave the copy's tree as it was.
set -uo pipefail
scripts="${1:?usage: help_answers.sh SCRIPTS-FOLDER}"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/root" "$scratch/stubs"
cp -a "$scripts" "$scratch/root/scripts"
for tool in cmake ctest ninja apt-get sudo dpkg-query python3 xvfb-run Xvfb git nproc; do
  printf '#!/bin/sh\necho "%s $*" >> "%s/calls"\nexit 1\n' "$tool" "$scratch" > "$scratch/stubs/$tool"
  chmod +x "$scratch/stubs/$tool"
done
before="$(cd "$scratch/root" && find . | sort)"
failures=0
count=0
for script in "$scratch"/root/scripts/*; do
  [[ -f "$script" && -x "$script" ]] || continue
  name="$(basename "$script")"
  for flag in --help -h; do
    count=$((count + 1))
    out="$(cd "$scratch" && PATH="$scratch/stubs:$PATH" "$script" "$flag" 2>"$scratch/err" < /dev/null)"
    status=$?
    problem=""
    if [[ $status -ne 0 ]]; then problem="exited $status"
    elif [[ "$out" != *"scripts/$name"* ]]; then problem="printed no usage naming scripts/$name"
    elif [[ -s "$scratch/err" ]]; then problem="wrote to standard error: $(head -c 300 "$scratch/err")"
    elif [[ -s "$scratch/calls" ]]; then problem="ran $(tr '\n' ';' < "$scratch/calls")"
    elif [[ "$(cd "$scratch/root" && find . | sort)" != "$before" ]]; then problem="changed the tree"
    fi
    if [[ -n "$problem" ]]; then
      echo "FAIL scripts/$name $flag: $problem"
      failures=$((failures + 1))
    else
      echo "ok   scripts/$name $flag"
    fi
    rm -f "$scratch/calls"
  done
done
# A folder without programs would pass vacuously.
[[ $count -gt 0 ]] || { echo "FAIL no programs in $scripts"; exit 1; }
exit $(( failures > 0 ))
