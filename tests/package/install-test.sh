#!/usr/bin/env bash
# Installs the build under test into a scratch DESTDIR and checks what lands there: exactly the
# expected files, each one valid for the tool that reads it on a desktop.
#   install-test.sh BUILD_DIR INSTALLED_FILES_LIST
set -euo pipefail
build=$1 expected=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

DESTDIR="$scratch/root" "${CMAKE:-cmake}" --install "$build" --prefix /usr > "$scratch/install.log"
usr="$scratch/root/usr"

(cd "$usr" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort) > "$scratch/installed"
LC_ALL=C sort "$expected" > "$scratch/expected"
diff -u "$scratch/expected" "$scratch/installed" || fail "the installed files are not the expected set"

desktop-file-validate "$usr"/share/applications/*.desktop || fail "desktop-file-validate"
# The tree check also finds the desktop entry the metainfo launches and the icon it names.
appstreamcli validate-tree --no-net --strict --pedantic "$scratch/root" || fail "appstreamcli validate-tree"

# The MIME package as the desktop's database reads it: a .hex file gets a type the desktop entry
# offers velmora for, and every type the entry lists is that one or an alias of it.
cp -r "$usr/share/mime" "$scratch/mime"
XDG_DATA_DIRS="$scratch" update-mime-database "$scratch/mime" > "$scratch/mime.log" 2>&1
hex_type=$(awk -F: '$3 == "*.hex" { print $2 }' "$scratch/mime/globs2")
handled=$(sed -n 's/^MimeType=//p' "$usr"/share/applications/*.desktop)
[ -n "$hex_type" ] || fail "no MIME type for *.hex: $(cat "$scratch/mime.log")"
[[ ";$handled" == *";$hex_type;"* ]] || fail "the desktop entry's MimeType=$handled lacks $hex_type"
IFS=';' read -ra listed <<< "$handled"
for type in "${listed[@]}"; do
  [ "$type" = "$hex_type" ] || grep -qxF "$type $hex_type" "$scratch/mime/aliases" ||
    fail "MimeType $type is neither $hex_type nor an alias of it"
done

for page in "$usr"/share/man/man1/*.1.gz; do
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
  gzip -t "$page" || fail "$(basename "$page") is not gzip data"
done

for size in 48 64 128 256; do
  icon="$usr/share/icons/hicolor/${size}x${size}/apps/velmora.png"
  file -b "$icon" | grep -q "^PNG image data, $size x $size," || fail "$icon is not a $size px PNG: $(file -b "$icon")"
done

[ "$failed" -eq 0 ] && echo "installed files: $(wc -l < "$scratch/installed"), all valid"
exit "$failed"
