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
