#!/usr/bin/env bash
# Builds the Debian package of the build under test into a scratch directory and checks its name,
# its control fields, that it holds exactly the expected files under /usr, and that lintian passes it.
#   deb-test.sh BUILD_DIR INSTALLED_FILES_LIST VERSION
set -euo pipefail
build=$1 expected=$2 version=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

arch=$(dpkg --print-architecture)
"${CPACK:-cpack}" -G DEB --config "$build/CPackConfig.cmake" -B "$scratch" > "$scratch/cpack.log" ||
  { cat "$scratch/cpack.log"; exit 1; }
deb="$scratch/velmora_${version}_${arch}.deb"
[ -f "$deb" ] || { ls "$scratch"; echo "FAIL: no $(basename "$deb")"; exit 1; }

dpkg-deb -c "$deb" | awk '{ print $6 }' > "$scratch/entries"
outside=$(grep -v '^\./usr/' "$scratch/entries" || true)
[ -z "$outside" ] && echo "all entries under ./usr/" || fail "entries outside ./usr/: $outside"
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./usr/||' | LC_ALL=C sort > "$scratch/files"
LC_ALL=C sort "$expected" > "$scratch/expected"
diff -u "$scratch/expected" "$scratch/files" || fail "the package's files are not the expected set"

field() { dpkg-deb -f "$deb" "$1"; }
check_field() {
  local name=$1 want=$2 got
  got=$(field "$name")
  [ "$got" = "$want" ] || fail "$name is '$got', not '$want'"
}
check_field Package velmora
check_field Version "$version"
check_field Architecture "$arch"
check_field Section electronics
# From dpkg-shlibdeps: the Qt libraries the binaries link, not a hand-written list.
depends=$(field Depends)
for lib in libqt6core6 libqt6gui6 libqt6widgets6 libqt6sql6 libc6 libqt6sql6-sqlite; do
  grep -Eq "(^|, )$lib( |,|$)" <<< "$depends" || fail "Depends lacks $lib: $depends"
done
# The ledger's drivers are plugins: the default one depended on, the shared one recommended.
recommends=$(field Recommends)
[ "$recommends" = "libqt6sql6-psql" ] || fail "Recommends is '$recommends', not 'libqt6sql6-psql'"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ "$(field Description | wc -l)" -ge 3 ] || fail "no long description"

# The changelog dpkg and lintian read names this version.
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/velmora/changelog.gz | gzip -dc > "$scratch/changelog" ||
  fail "no changelog.gz"
changed=$(dpkg-parsechangelog -l "$scratch/changelog" -S Version 2>&1) || true
[ "$changed" = "$version" ] || fail "the changelog's latest version is '$changed', not '$version'"

# What a Debian archive's check says of the package: any error or warning fails.
if ! lintian --fail-on error,warning "$deb" > "$scratch/lintian.log" 2>&1; then
  fail "lintian:"
  grep -v '^running with root privileges' "$scratch/lintian.log"
fi

[ "$failed" -eq 0 ] && echo "$(basename "$deb"): $(wc -l < "$scratch/files") files; Depends: $depends"
exit "$failed"
