#!/usr/bin/env bash
# Installs the Debian packages that are missing, and says nothing when all are there.
#   deps.sh        what building and running the program need
#   deps.sh test   that, and what the tests need
set -euo pipefail
packages=(
  cmake g++ make pkg-config
  qt6-base-dev
  firebird-dev libfbclient2 firebird3.0-server-core
  libzip-dev
)
if [ "${1:-}" = test ]; then
  packages+=(
    libgtest-dev googletest zlib1g-dev
    firebird3.0-utils firebird3.0-server   # isql-fb, and the server binary for the server lane
    unzip p7zip-full zip
    xvfb xauth procps util-linux
    clang libclang-rt-14-dev               # the fuzz stage
  )
elif [ -n "${1:-}" ]; then
  echo "usage: $0 [test]" >&2
  exit 2
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
