#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package, checks what it holds, extracts it into a
# temporary folder and runs the program from there. Installs nothing.
# usage: package_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
docs=$(cd "$(dirname "$0")/../docs" && pwd)
metainfo=./usr/share/metainfo/org.dovimar.Dovimar.metainfo.xml
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

(cd "$work" && cpack --config "$build/CPackConfig.cmake" -B "$work/out" >/dev/null)
package=$(ls "$work"/out/dovimar_*.deb)
contents=$(dpkg-deb -c "$package")
for path in ./usr/bin/dovimar ./usr/share/man/man1/dovimar.1 ./usr/share/applications/dovimar.desktop \
            ./usr/share/icons/hicolor/scalable/apps/dovimar.svg ./usr/share/doc/dovimar/copyright ./usr/share/dovimar/demo.wav $metainfo; do
    grep -q " $path\$" <<<"$contents" || { echo "package lacks $path"; echo "$contents"; exit 1; }
done
dpkg-deb -f "$package" Depends | grep -q libsndfile1 || { echo "package does not depend on libsndfile1"; exit 1; }

dpkg-deb -x "$package" "$work/root"
version=$("$work/root/usr/bin/dovimar" --version)
[[ "$version" =~ ^dovimar\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "extracted dovimar --version printed: $version"; exit 1; }
# Under a session manager with no sound file in its folder, the installed demo sound plays.
/usr/bin/python3 "$(dirname "$0")/nsm_test.py" --installed-demo "$work/root/usr/bin/dovimar" ||
    { echo "the extracted dovimar does not find its installed demo sound"; exit 1; }
grep -q "^MimeType=.*audio/flac" "$work/root/usr/share/applications/dovimar.desktop"
if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$work/root/usr/share/applications/dovimar.desktop"
fi
# The AppStream metainfo as installed: valid, and showing the pictures of docs/.
appstreamcli validate --no-net "$work/root/$metainfo" || { echo "appstreamcli rejects the metainfo"; exit 1; }
shots=$(sed -n 's|.*<image[^>]*>.*/\([^/<]*\)</image>.*|\1|p' "$work/root/$metainfo")
[ -n "$shots" ] || { echo "the metainfo shows no screenshot"; exit 1; }
for shot in $shots; do
    [ -f "$docs/$shot" ] || { echo "the metainfo shows $shot, which docs/ does not hold"; exit 1; }
done
grep -q "<release version=\"${version#dovimar }\"" "$work/root/$metainfo" ||
    { echo "the metainfo has no release entry for ${version#dovimar }"; exit 1; }
echo "package: $(basename "$package") holds the program, man page, desktop entry, icon and AppStream metainfo" \
     "(screenshots: $(echo $shots)), the demo sound it finds; $version"
