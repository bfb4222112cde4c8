#!/usr/bin/env bash
# Installs what is missing, builds, creates an empty practice database in the
# program folder when there is none, and starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)" --target quenlor quenlor-mkdb
folder=build/app
shopt -s nocaseglob
existing=( "$folder"/[a]dt_a.gdb )  # a bracket makes it a pattern, so the case is ignored
shopt -u nocaseglob
if [ ! -e "${existing[0]}" ]; then
  build/tools/quenlor-mkdb "$folder/ADT_A.gdb"
fi
exec "$folder/quenlor"
