#!/usr/bin/env bash
# The check of app's folders (app_folders_one_way.sh) on small made-up app folders: each case is
# the sources it writes, whether the check must pass, and what its words must name.
#   app_folders_check_finds.sh CHECK-SCRIPT
set -euo pipefail
check="${1:?the check script}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

failures=0
# case NAME EXPECT(pass|fail) NAMED-TEXT FILE=INCLUDE…: a tree of app's four folders, each with one
# empty header, and each FILE holding the one include line given.
case_() {
  local name="$1" expect="$2" named="$3"
  shift 3
  local app="$work/$name"
  mkdir -p "$app"/{Design,Devices,Library,App}
  local folder
  for folder in Design Devices Library App; do : >"$app/$folder/$folder.hpp"; done
  local spec file include
  for spec in "$@"; do
    file="${spec%%=*}"
    include="${spec#*=}"
    mkdir -p "$(dirname "$app/$file")"
    printf '#pragma once\n\n%s\n' "$include" >"$app/$file"
  done
  local out rc=0
  out="$(bash "$check" "$app" 2>&1)" || rc=$?
  if [[ "$expect" == pass && $rc -ne 0 ]] || [[ "$expect" == fail && $rc -eq 0 ]]; then
    echo "FAIL $name: expected the check to $expect, it exited $rc:"
    echo "$out"
    failures=$((failures + 1))
  elif [[ -n "$named" && "$out" != *"$named"* ]]; then
    echo "FAIL $name: the check's words do not name \"$named\":"
    echo "$out"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

case_ down-arrows pass "" \
  'Devices/A.hpp=#include "Design/Design.hpp"' \
  'Library/B.cpp=#include "Devices/Devices.hpp"' \
  'App/C.cpp=#include "Library/Library.hpp"' \
  'App/D.hpp=#include "Design/Design.hpp"'
case_ a-floor-header-includes-the-top fail "app/Design/A.hpp:3 includes a header of App/" \
  'Design/A.hpp=#include "App/App.hpp"'
case_ a-source-includes-one-floor-up fail "app/Devices/B.cpp:3 includes a header of Library/" \
  'Devices/B.cpp=#include "Library/Library.hpp"'
case_ an-indented-include fail "app/Library/C.cpp:3 includes a header of App/" \
  'Library/C.cpp=  #  include "App/App.hpp"'
case_ an-include-through-the-parent fail "app/Devices/D.cpp:3 includes a header of App/" \
  'Devices/D.cpp=#include "../App/App.hpp"'
case_ a-header-in-a-subfolder fail "app/Design/Sub/E.hpp:3 includes a header of Devices/" \
  'Design/Sub/E.hpp=#include "Devices/Devices.hpp"'
case_ a-folder-without-a-place fail "app/Shared has no place" \
  'Shared/F.hpp=#include "Design/Design.hpp"'
case_ an-include-in-angle-brackets fail "app/Design/G.hpp:3 includes a header of App/" \
  'Design/G.hpp=#include <App/App.hpp>'

if [[ $failures -gt 0 ]]; then
  echo "$failures case(s) failed."
  exit 1
fi
