# Sourced by the scripts that build: build_with_progress BUILD-DIR TARGET… says first about how long
# the build will take on this machine (when there is much to build), then builds with ninja's
# progress shown: steps done of all, the share done and the seconds so far.

# The compiler's work in a whole release build of vantle, in CPU-minutes (a 2024 x86-64 desktop
# core, g++ 12, no compiler cache). A build of the tests with the sanitizers is about three times
# that.
vantle_release_cpu_minutes=75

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
    local scale=1
    [[ "$build" == */test || "$build" == */tsan ]] && scale=3
    # ninja runs one job a core; a busy machine is slower than this.
    minutes=$(( (vantle_release_cpu_minutes * scale * todo + all * cores - 1) / (all * cores) ))
    (( minutes < 1 )) && minutes=1
    echo "Building: $todo of $all steps to do, usually about $minutes minute(s) on this machine's $cores cores" \
         "(longer while other work keeps them busy; later builds redo only what changed)."
  fi
  NINJA_STATUS="${NINJA_STATUS:-[%f/%t %p %es] }" cmake --build "$build" --parallel "$cores" --target "$@"
}
