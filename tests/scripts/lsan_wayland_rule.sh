#!/usr/bin/env bash
# The leak rule for libwayland-client in tests/lsan.supp hides only Qt's blocks: the blocks it matches
# are allocated inside libwayland-client, and nothing of Vantle's reaches that library. Vantle's
# program does not link it (only Qt's Wayland platform plugin, loaded at run time, does), and no
# source of Vantle's includes its headers or calls it.
set -uo pipefail
source_dir="${1:?usage: lsan_wayland_rule.sh SOURCE-DIR VANTLE-PROGRAM}"
program="${2:?usage: lsan_wayland_rule.sh SOURCE-DIR VANTLE-PROGRAM}"
failures=0
rules="$(grep -n 'wayland' "$source_dir/tests/lsan.supp" | grep -v ':#')"
if [[ "$rules" != *":leak:libwayland-client.so" || "$(wc -l <<<"$rules")" != 1 ]]; then
  echo "tests/lsan.supp should hold exactly one rule naming Wayland, leak:libwayland-client.so; it holds: $rules"
  failures=$((failures + 1))
fi
needed="$(readelf -d "$program" | grep NEEDED)"
if grep -qi 'wayland' <<<"$needed"; then
  echo "$program links a Wayland library itself:"
  grep -i wayland <<<"$needed"
  failures=$((failures + 1))
fi
uses="$(grep -rnE '#include *[<"]wayland-|\bwl_(display|proxy|registry|surface|seat|compositor)_[a-z_]+ *\(' \
          "$source_dir/app" "$source_dir/modules" "$source_dir/tools" 2>/dev/null)"
if [[ -n "$uses" ]]; then
  echo "Vantle's sources use libwayland-client, whose leaks the rule would hide:"
  echo "$uses"
  failures=$((failures + 1))
fi
if ((failures)); then exit 1; fi
echo "the libwayland-client rule covers Qt's blocks only: $program links no Wayland library and no source calls one"
