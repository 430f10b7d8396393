# Sourced by scripts/package: install_test DEB BUILD-DIR WORK installs the package DEB on a clean
# Debian 12 and uses it there as a person would, everything said in WORK/install-test.log:
#  1. a minimal Debian 12 root (mmdebstrap --variant=apt bookworm: the essential packages and apt, from
#     Debian's archive, deb.debian.org with bookworm-updates and bookworm-security);
#  2. `apt-get install ./vantle_….deb` in it, recommended packages too as apt installs them by default,
#     and the list of every package that pulled in;
#  3. `vantle --version`, adb, Android's udev rules, Qt's Wayland plugin and each library vantle opens
#     when first needed, found in the root; the menu entry drawn from its desktop file and icon there
#     (WORK/menu-entry.png, with ffmpeg);
#  4. the simulated handheld of BUILD-DIR (the demo's handheld, scripts/demo-handheld), with what the
#     simulator itself needs installed in the root in a second step (not Vantle's dependencies);
#  5. vantle started in the root (bubblewrap: the root as /, the X server's socket, the simulator)
#     under Xvfb as root's desktop: its main window, and the handheld's seven games in its library;
#     a screenshot (WORK/vantle-in-debian-12.png); Ctrl+Q ends it with status 0;
#  6. `apt-get remove vantle`, then `dpkg --purge vantle`: every file of the package is gone, and the
#     person's settings (~/.config/Vantle) and library (~/.local/share/Vantle) are as they were.
# It runs as root (through sudo otherwise): mmdebstrap, the root's files and its sandbox need it.

install_test() {
  local deb="$1" build="$2" work="$3"
  local -a as_root=()
  [[ $(id -u) -eq 0 ]] || as_root=(sudo)
  local root="$work/root" log="$work/install-test.log" started="$SECONDS"
  [[ -d "$root" ]] && "${as_root[@]}" rm -rf --one-file-system "$root"
  rm -rf "$work"
  mkdir -p "$work"
  echo "The install test's log: $log"
  exec > >(tee "$log") 2>&1

  local xvfb_pid="" vantle_pid=""
  # shellcheck disable=SC2317  # run by the trap
  finish() {
    # Each by its id (a bare `wait` would also wait for the log's tee, which ends only after this).
    local pid
    for pid in ${vantle_pid:-} ${xvfb_pid:-}; do
      kill "$pid" 2>/dev/null
      wait "$pid" 2>/dev/null
    done
    if [[ -n "${root:-}" && -d "${root:-}" ]]; then "${as_root[@]}" rm -rf --one-file-system "$root"; fi
    return 0
  }
  trap finish EXIT
  fail() { echo "INSTALL TEST FAILED: $*"; exit 1; }
  step() { echo; echo "== [$(( (SECONDS - started) / 60 ))m$(( (SECONDS - started) % 60 ))s] $*"; }
  # A command inside the root, as in a chroot: the root as /, its own /dev and /tmp, this machine's
  # /proc and resolver. This machine's /proc rather than one of the sandbox's own: bubblewrap covers
  # parts of a /proc it mounts, and the kernel then lets no sandbox inside (the simulated handheld's
  # shell) mount one of its own.
  in_root() {
    "${as_root[@]}" bwrap --bind "$root" / --dev /dev --bind /proc /proc --perms 1777 --tmpfs /tmp \
      --ro-bind /etc/resolv.conf /etc/resolv.conf --die-with-parent --cap-add ALL \
      --setenv DEBIAN_FRONTEND noninteractive --setenv PATH /usr/sbin:/usr/bin:/sbin:/bin "$@"
  }
  installed() { in_root dpkg-query -W -f '${db:Status-Abbrev} ${Package}\n' | awk '$1 == "ii" { print $2 }' | sort; }

  step "1. A minimal Debian 12 root from Debian's archive: mmdebstrap --variant=apt bookworm"
  "${as_root[@]}" mmdebstrap --variant=apt bookworm "$root" || fail "mmdebstrap could not make the root"
  in_root apt-get update -q || fail "apt-get update failed in the root"
  installed > "$work/packages-before.txt"
  echo "The root holds $(wc -l < "$work/packages-before.txt") packages."

  step "2. apt-get install ./$(basename "$deb")"
  in_root --ro-bind "$(dirname "$deb")" /srv/package --chdir /srv/package \
    apt-get install -y "./$(basename "$deb")" || fail "apt-get could not install the package"
  installed > "$work/packages-after.txt"
  local pulled
  pulled="$(comm -13 "$work/packages-before.txt" "$work/packages-after.txt")"
  echo "apt pulled in $(grep -c . <<<"$pulled") packages with vantle:"
  fmt -w 100 <<<"$(tr '\n' ' ' <<<"$pulled")" | sed 's/^/  /'

  step "3. What the package brings: vantle --version, adb, the udev rules, the Wayland plugin, the libraries opened on demand"
  local answer expected
  expected="Vantle $(dpkg-deb -f "$deb" Version)"
  answer="$(in_root vantle --version)" || fail "vantle --version failed: $answer"
  echo "vantle --version: $answer"
  [[ "$answer" == "$expected" ]] || fail "vantle --version said '$answer', not '$expected'"
  in_root adb version | head -1 || fail "the adb the package depends on does not run"
  local file
  for file in /lib/udev/rules.d/51-android.rules /usr/lib/x86_64-linux-gnu/qt6/plugins/platforms/libqwayland-generic.so \
              /usr/share/applications/vantle.desktop /usr/share/metainfo/app.vantle.Vantle.metainfo.xml \
              /usr/share/man/man1/vantle.1.gz /usr/share/icons/hicolor/48x48/apps/vantle.png /usr/share/doc/vantle/copyright; do
    [[ -e "$root$file" ]] || fail "$file is not in the root"
    echo "present: $file"
  done
  # The menu entry as a menu draws it: the icon its Icon= names, at the hicolor theme's 48 pixels,
  # beside its Name= and Comment=, all read from the root.
  if command -v ffmpeg >/dev/null; then
    local entry="$root/usr/share/applications/vantle.desktop" icon
    sed -n 's/^Name=//p' "$entry" > "$work/entry-name.txt"
    sed -n 's/^Comment=//p' "$entry" > "$work/entry-comment.txt"
    icon="$root/usr/share/icons/hicolor/48x48/apps/$(sed -n 's/^Icon=//p' "$entry").png"
    ffmpeg -loglevel error -y -f lavfi -i "color=c=0xf6f5f4:s=420x64" -i "$icon" -filter_complex \
      "[0][1]overlay=12:8,drawtext=font=Sans:textfile=$work/entry-name.txt:fontsize=17:fontcolor=0x202020:x=72:y=12,drawtext=font=Sans:textfile=$work/entry-comment.txt:fontsize=13:fontcolor=0x606060:x=72:y=36" \
      -frames:v 1 "$work/menu-entry.png" && echo "The menu entry, drawn from the root's desktop file and icon: $work/menu-entry.png"
  fi
  local soname
  while read -r soname; do
    in_root ldconfig -p | grep -q "^[[:space:]]*$soname " || fail "$soname, which vantle opens, is not in the root"
    echo "opens on demand: $soname (present)"
  done < "$build/on-demand-libraries.txt"

  step "4. The simulated handheld (from $build), and what the simulator itself needs in the root"
  local sim="$build/handheld-sim" handheld="$work/handheld"
  local -a sim_packages=(bubblewrap mksh toybox sqlite3)
  mapfile -t -O ${#sim_packages[@]} sim_packages < <(
    find "$sim" -type f -perm /111 -exec ldd {} + 2>/dev/null | awk '$2 == "=>" && $3 ~ /^\// { print $3 }' | sort -u \
      | while read -r library; do dpkg -S "$(realpath "$library")" 2>/dev/null || dpkg -S "$library" 2>/dev/null; done \
      | cut -d: -f1 | sort -u)
  echo "The simulator's packages: ${sim_packages[*]}"
  in_root apt-get install -y --no-install-recommends "${sim_packages[@]}" > "$work/simulator-packages.log" 2>&1 \
    || { cat "$work/simulator-packages.log"; fail "the simulator's packages could not be installed in the root"; }
  VANTLE_SIM_HOME="$handheld" "$(dirname "${BASH_SOURCE[0]}")/../demo-handheld" "$sim/bin/handheld-sim-ctl" >/dev/null \
    || fail "the simulated handheld could not be set up"
  local listed
  listed="$(in_root --ro-bind "$sim" "$sim" --bind "$handheld" "$handheld" --setenv VANTLE_SIM_HOME "$handheld" \
            "$sim/bin/adb" devices -l | sed -n 2p)"
  echo "In the root, the simulator's adb lists: $listed"
  [[ "$listed" == RP5SIM0001* ]] || fail "the simulated handheld is not listed in the root"

  step "5. Vantle in the root under Xvfb, against the simulated handheld"
  exec 8> "$work/display"
  Xvfb -displayfd 8 -screen 0 1280x800x24 -nolisten tcp > "$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  exec 8>&-
  local display deadline=$((SECONDS + 60))
  while [[ ! -s "$work/display" && $SECONDS -lt $deadline ]]; do sleep 0.1; done
  display=":$(cat "$work/display")"
  [[ "$display" != ":" ]] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
  echo "X server $display"
  local socket="/tmp/.X11-unix/X${display#:}"
  in_root --ro-bind "$sim" "$sim" --bind "$handheld" "$handheld" --bind "$socket" "$socket" \
    --setenv HOME /root --setenv DISPLAY "$display" --setenv XDG_RUNTIME_DIR /tmp \
    --setenv VANTLE_SIM_HOME "$handheld" --setenv VANTLE_ADB_PATH "$sim/bin/adb" --setenv VANTLE_ARTWORK_NETWORK 0 \
    --chdir /root vantle > "$work/vantle.log" 2>&1 &
  vantle_pid=$!
  # The main window: shown, of vantle's window class, titled "<page> — Vantle" (xdotool's own match
  # of a name misses a title that is not Latin-1, so the title is compared here). Waits are long: the
  # machine may be busy.
  local window="" title="" candidate deadline=$((SECONDS + 300))
  while [[ -z "$window" && $SECONDS -lt $deadline ]]; do
    for candidate in $(DISPLAY="$display" xdotool search --onlyvisible --class '^vantle$' 2>/dev/null); do
      title="$(DISPLAY="$display" xdotool getwindowname "$candidate" 2>/dev/null)" || continue
      [[ "$title" == *" — Vantle" ]] && { window="$candidate"; break; }
    done
    kill -0 "$vantle_pid" 2>/dev/null || { cat "$work/vantle.log"; fail "vantle ended before its window showed"; }
    sleep 0.2
  done
  [[ -n "$window" ]] || { cat "$work/vantle.log"; fail "no Vantle main window within 5 minutes"; }
  echo "Vantle's window: $title"
  # The library the handheld's folders and playlists fill (scripts/demo-handheld's seven games).
  local database="$root/root/.local/share/Vantle/vantle.sqlite" games=""
  local want="Cave Runner
Lighthouse Keeper
Moon Garden
Neon Drift
Pixel Quest Advance
Star Hopper
Tiny Tank"
  deadline=$((SECONDS + 300))
  while [[ $SECONDS -lt $deadline ]]; do
    games="$("${as_root[@]}" sqlite3 -readonly "$database" 'SELECT display_name FROM games ORDER BY display_name' 2>/dev/null)" || true
    [[ "$games" == "$want" ]] && break
    kill -0 "$vantle_pid" 2>/dev/null || { cat "$work/vantle.log"; fail "vantle ended before its library was filled"; }
    sleep 0.1
  done
  [[ "$games" == "$want" ]] || { cat "$work/vantle.log"; fail "after 5 minutes the library holds '$games', not the handheld's seven games"; }
  echo "The library holds the handheld's games:"
  sed 's/^/  /' <<<"$games"
  if command -v ffmpeg >/dev/null; then
    sleep 2  # the covers drawn
    ffmpeg -loglevel error -y -f x11grab -video_size 1280x800 -i "$display" -frames:v 1 "$work/vantle-in-debian-12.png" \
      && echo "Screenshot: $work/vantle-in-debian-12.png"
  fi
  # The keyboard focus given to the window (there is no window manager to activate it), then Ctrl+Q.
  DISPLAY="$display" xdotool windowfocus "$window"
  sleep 0.5
  DISPLAY="$display" xdotool key --clearmodifiers ctrl+q
  local status=0
  wait "$vantle_pid" || status=$?
  vantle_pid=""
  echo "vantle ended on Ctrl+Q with status $status; its log:"
  sed 's/^/  | /' "$work/vantle.log"
  [[ $status -eq 0 ]] || fail "vantle ended with status $status"

  step "6. apt-get remove vantle, then dpkg --purge vantle: the person's library and settings stay"
  local person=(.config/Vantle .local/share/Vantle)
  person_files() { "${as_root[@]}" bash -c 'cd "$1/root" && find .config/Vantle .local/share/Vantle -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum' _ "$root"; }
  person_files > "$work/person-before.txt" || fail "the person's files cannot be read"
  grep -q ' .config/Vantle/Vantle.conf$' "$work/person-before.txt" || fail "no settings were saved: ${person[*]}"
  grep -q ' .local/share/Vantle/vantle.sqlite$' "$work/person-before.txt" || fail "no library was saved"
  echo "The person's files ($(wc -l < "$work/person-before.txt")):"
  sed 's/^/  /' "$work/person-before.txt"
  in_root dpkg-query -L vantle | while read -r file; do [[ -f "$root$file" ]] && echo "$file"; done > "$work/package-files.txt"
  in_root apt-get remove -y vantle || fail "apt-get remove vantle failed"
  # A package from a file, removed, is no longer known to apt; dpkg purges what is left of it.
  in_root dpkg --purge vantle || fail "dpkg --purge vantle failed"
  answer="$(in_root dpkg-query -W -f '${db:Status-Status}' vantle 2>/dev/null || true)"
  [[ -z "$answer" || "$answer" == not-installed ]] || fail "after the purge dpkg says vantle is '$answer'"
  while read -r file; do
    [[ -e "$root$file" ]] && fail "$file, of the package, is still there after the purge"
  done < "$work/package-files.txt"
  echo "All $(wc -l < "$work/package-files.txt") files of the package are gone."
  person_files > "$work/person-after.txt" || fail "the person's files are gone after the purge"
  diff "$work/person-before.txt" "$work/person-after.txt" || fail "the person's files changed with the package's removal"
  echo "The person's library and settings are as they were."

  trap - EXIT
  finish
  step "The install test passed, in $(( (SECONDS - started) / 60 )) min $(( (SECONDS - started) % 60 )) s."
}
