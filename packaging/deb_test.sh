#!/usr/bin/env bash
# Builds the Debian package from BUILD_DIR, unpacks it into a scratch root
# and checks that the client starts from there and that the menu entry,
# icons and dependencies are in place. Leaves the machine unchanged.
set -euo pipefail
build=${1:?usage: deb_test.sh BUILD_DIR}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

(cd "$build" && cpack -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1) || {
  cat "$scratch/cpack.log"; exit 1; }
deb=$(ls "$scratch"/out/*.deb)
dpkg-deb -x "$deb" "$scratch/root"

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for package in libqt6widgets6 libcurl4 libavcodec59 libssl3 libudt0 qt6-qpa-plugins; do
  grep -q "$package" <<<"$depends" || { echo "missing dependency $package"; exit 1; }
done

root=$scratch/root/usr
for file in share/applications/ovidra.desktop share/icons/hicolor/64x64/apps/ovidra.png \
            share/icons/hicolor/128x128/apps/ovidra.png lib/ovidra/res/bitmap_390.png; do
  [ -f "$root/$file" ] || { echo "missing $file"; exit 1; }
done
grep -q '^Exec=ovidra$' "$root/share/applications/ovidra.desktop"
grep -q '^Icon=ovidra$' "$root/share/applications/ovidra.desktop"

version=$(QT_QPA_PLATFORM=offscreen "$root/bin/ovidra" --version)
echo "$version"
[ "$version" = "ovidra 3.6" ] || { echo "unexpected version text"; exit 1; }
"$root/bin/ovidra-cli" 2>/dev/null && exit 1  # usage without a command: non-zero
echo "package ok: $(basename "$deb")"
