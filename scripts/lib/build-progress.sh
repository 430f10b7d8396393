# Sourced by the scripts that build: build_with_progress BUILD-DIR TARGET… says first about how long
# the build will take on this machine (when there is much to build), then builds with ninja's
# progress shown: steps done of all, the share done and the seconds so far.

# The compilers' work in a whole build, in CPU-minutes on one core of an 8-core x86-64 server (no
# compiler cache; measured on a sample of each build's compilations): the release build of vantle
# with g++ 12, each source on its own and in the unity batches scripts/run builds (whole, measured:
# 943 CPU-seconds on a busy machine), and the sanitizer build of everything with clang 14, each
# source on its own and as the unity build scripts/test makes (2,686 CPU-seconds with full debug
# information; its line tables only, as scripts/test builds, take about 38% less on a sample).
vantle_release_cpu_minutes=65
vantle_release_unity_cpu_minutes=15
vantle_test_cpu_minutes=110
vantle_test_unity_cpu_minutes=28

build_with_progress() {
  local build="$1"
  shift
  local cores todo all minutes
  cores="$(nproc)"
  # The compilations the targets need, and those whose object file is not there yet (ninja's dry
  # run cannot tell: it stops at CMake's check of the source folders).
  read -r all todo < <(ninja -C "$build" -t commands "$@" 2>/dev/null | awk -v dir="$build" '
    / -c / { for (i = 1; i < NF; i++) if ($i == "-o") { all++; if (system("test -e \"" dir "/" $(i + 1) "\"")) todo++ } }
    END { print all + 0, todo + 0 }')
  if [[ "$todo" -gt 20 && "$all" -gt 0 ]]; then
    local whole=$vantle_release_cpu_minutes unity=0
    grep -q -x 'VANTLE_UNITY_BUILD:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null && unity=1
    [[ $unity -eq 1 ]] && whole=$vantle_release_unity_cpu_minutes
    if grep -q -x 'VANTLE_SANITIZE:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
      whole=$vantle_test_cpu_minutes
      [[ $unity -eq 1 ]] && whole=$vantle_test_unity_cpu_minutes
    fi
    # ninja runs one job a core; a busy machine is slower than this.
    minutes=$(( (whole * todo + all * cores - 1) / (all * cores) ))
    (( minutes < 1 )) && minutes=1
    echo "Building: $todo of $all compilations to do, usually about $minutes minute(s) on this machine's $cores cores" \
         "(longer while other work keeps them busy; later builds redo only what changed)."
  fi
  NINJA_STATUS="${NINJA_STATUS:-[%f/%t %p %es] }" cmake --build "$build" --parallel "$cores" --target "$@"
}
