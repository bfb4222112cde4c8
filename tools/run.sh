#!/usr/bin/env bash
# Installs what is missing, builds, installs the program into its program
# folder (CMAKE_INSTALL_PREFIX, by default ~/.local/opt/quenlor), creates an
# empty practice database there when the folder holds none, and starts the
# installed program. The practice's data stays in that folder, whatever
# happens to the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUENLOR_BUILD_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)" --target quenlor quenlor-mkdb
cmake --install build >/dev/null
folder=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' build/CMakeCache.txt)
shopt -s nocaseglob
existing=( "$folder"/[a]dt_a.gdb )  # a bracket makes it a pattern, so the case is ignored
shopt -u nocaseglob
if [ ! -e "${existing[0]}" ]; then
  "$folder/quenlor-mkdb" "$folder/ADT_A.gdb"
fi
echo "Starting $folder/quenlor"
exec "$folder/quenlor"
