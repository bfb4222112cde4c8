#!/usr/bin/env bash
# install_test.sh BUILD_DIR QUENLOR_MKDB
# `cmake --install` into a program folder holding a practice database, the site
# number and an earlier program file: the program files are replaced, ADT_A.gdb
# and bsnr.txt stay byte for byte, and the launcher starts the installed program.
set -euo pipefail
build=$1 mkdb=$2
tmp=$(mktemp -d "${TMPDIR:-/tmp}/quenlor-install-test-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

folder="$tmp/program folder"   # a space, as in many a home folder's name
mkdir -p "$folder" "$tmp/home"
"$mkdb" --user SYSDBA "$folder/ADT_A.gdb"
printf '123456789\r\n' > "$folder/bsnr.txt"
echo 'an earlier build' > "$folder/quenlor"
before=$(cd "$folder" && sha256sum ADT_A.gdb bsnr.txt)

env -u XDG_DATA_HOME HOME="$tmp/home" cmake --install "$build" --prefix "$folder" > "$tmp/install.log" ||
  { cat "$tmp/install.log" >&2; fail "cmake --install failed"; }

[ "$(cd "$folder" && sha256sum ADT_A.gdb bsnr.txt)" = "$before" ] || fail "ADT_A.gdb or bsnr.txt changed"
for f in quenlor quenlor-mkdb; do [ -x "$folder/$f" ] || fail "$f is not installed"; done
[ "$(head -c 4 "$folder/quenlor")" = $'\x7fELF' ] || fail "the program file was not replaced"

launcher="$tmp/home/.local/share/applications/quenlor.desktop"
[ -f "$launcher" ] || fail "no launcher in ~/.local/share/applications"
grep -qxF "Exec=\"$folder/quenlor\"" "$launcher" || fail "the launcher does not start the installed program: $(grep Exec "$launcher")"
