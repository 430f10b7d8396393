#!/usr/bin/env bash
# scripts/package assembles the Debian package from a build tree (here the test tree's vantle: the
# Release build is scripts/package's own, too long for every CI run) and its three checks pass:
# lintian with no error, desktop-file-validate, appstreamcli validate. Then the package itself: every
# hicolor size the theme's index.theme has an apps folder for (at its pixel size), the menu entry, the
# AppStream metadata, the manual page, the copyright file and changelog, everything owned by root, no
# stream server file; its dependencies name what vantle links and opens and the programs it runs, at
# Debian 12's versions.
#   package_checks.sh SOURCE-DIR BUILD-DIR
set -euo pipefail
source_dir="$1" build="$2"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

"$source_dir/scripts/package" --from "$build" --out "$scratch/out" --gzip > "$scratch/package.log" 2>&1 \
  || { cat "$scratch/package.log"; fail "scripts/package failed"; }
cat "$scratch/package.log"
for heading in "== lintian" "== desktop-file-validate" "== appstreamcli validate --no-net" "== appstreamcli validate-tree"; do
  grep -q "^$heading" "$scratch/package.log" || fail "scripts/package ran no '$heading'"
done
grep -q '^E: ' "$scratch/package.log" && fail "lintian reported an error"
version="$(sed -n 's/^project(Vantle VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")"
deb="$scratch/out/vantle_${version}_$(dpkg --print-architecture).deb"
[[ -f "$deb" ]] || fail "no $deb"

# The contents.
dpkg-deb -c "$deb" > "$scratch/contents"
awk '$2 != "root/root" { print }' "$scratch/contents" | grep . && fail "files not owned by root (above)"
grep -i 'scrcpy-server' "$scratch/contents" && fail "a stream server file is in the package"
mkdir "$scratch/unpacked"
dpkg-deb -x "$deb" "$scratch/unpacked"
for file in usr/bin/vantle usr/share/applications/vantle.desktop usr/share/metainfo/app.vantle.Vantle.metainfo.xml \
            usr/share/man/man1/vantle.1.gz usr/share/doc/vantle/copyright usr/share/doc/vantle/changelog.gz \
            usr/share/icons/hicolor/scalable/apps/vantle.svg usr/share/vantle/resources/device-manifest.json; do
  [[ -f "$scratch/unpacked/$file" ]] || fail "/$file is not in the package"
done
# Every apps folder of the hicolor theme but the symbolic one (a different, one-colour drawing that
# menus do not ask for), at Size × Scale pixels.
awk '/^\[/ { folder = substr($0, 2, length($0) - 2); size = ""; scale = 1; next }
     /^Size=/ { size = substr($0, 6) } /^Scale=/ { scale = substr($0, 7) }
     /^$/ && folder ~ /\/apps$/ && folder !~ /^(scalable|symbolic)/ && size != "" { print folder, size * scale; folder = "" }' \
  /usr/share/icons/hicolor/index.theme > "$scratch/sizes"
[[ $(wc -l < "$scratch/sizes") -ge 26 ]] || fail "hicolor's index.theme lists only: $(cat "$scratch/sizes")"
while read -r folder pixels; do
  icon="$scratch/unpacked/usr/share/icons/hicolor/$folder/vantle.png"
  [[ -f "$icon" ]] || fail "no icon for hicolor's $folder"
  size="$(file -b "$icon" | grep -o '[0-9]* x [0-9]*')"
  [[ "$size" == "$pixels x $pixels" ]] || fail "hicolor's $folder icon is $size, not $pixels x $pixels"
done < "$scratch/sizes"
man --warnings -E UTF-8 -l -Tutf8 -Z "$scratch/unpacked/usr/share/man/man1/vantle.1.gz" 2>&1 >/dev/null | grep . \
  && fail "the manual page has groff warnings (above)"

# The dependencies: each named, each with a version.
depends="$(dpkg-deb -f "$deb" Depends)"
recommends="$(dpkg-deb -f "$deb" Recommends)"
echo "Depends: $depends"
echo "Recommends: $recommends"
for package in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libqt6svg6 libqt6dbus6 libsqlite3-0 \
               libavcodec59 libavutil57 libswscale6 libsdl2-2.0-0 libcurl4 libavahi-client3 libqrencode4 libsodium23 \
               adb android-sdk-platform-tools-common qt6-wayland; do
  found=0 versioned='^[^ ]+ \(>= [^)]+\)$'
  while read -r item; do
    [[ "${item%% *}" == "$package" && "$item" =~ $versioned ]] && found=1
  done < <(sed 's/, /\n/g' <<<"$depends")
  [[ $found -eq 1 ]] || fail "Depends names no versioned $package"
done
# The programs at the version Debian 12's archive holds, without its Debian revision.
for package in adb android-sdk-platform-tools-common qt6-wayland avahi-daemon; do
  candidate="$(apt-cache policy "$package" | sed -n 's/^ *Candidate: //p')"
  grep -qF "$package (>= ${candidate%-*})" <<<"$depends, $recommends" || fail "$package is not at Debian 12's ${candidate%-*}"
done
[[ "$recommends" == "avahi-daemon (>= "* && "$recommends" != *,* ]] || fail "Recommends is '$recommends', not avahi-daemon alone"
echo ok
