#!/usr/bin/env bash
# Installs the Debian packages Quenlor needs to build, run and test, when missing.
set -euo pipefail
packages=(
  cmake g++ make pkg-config
  qt6-base-dev
  firebird-dev libfbclient2 firebird3.0-server-core firebird3.0-utils firebird3.0-server
  libarchive-dev
  libgtest-dev googletest
  unzip p7zip-full zip
  xvfb xauth procps util-linux
  clang libclang-rt-14-dev
)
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
