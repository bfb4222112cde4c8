#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the whole suite on the
# embedded engine, the data-access and import tests again against a Firebird
# server on loopback, and the whole suite once more under AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
jobs=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs" --timeout 900

# Server lane: a password of this run's own, the server stopped at the end.
password="qt$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')"
trap 'bash tools/fb-server.sh stop' EXIT
bash tools/fb-server.sh start "$password"
QUENLOR_TEST_SERVER=localhost QUENLOR_TEST_SERVER_PASSWORD="$password" \
  ctest --test-dir build --output-on-failure -j"$jobs" --timeout 900 -L server
bash tools/fb-server.sh stop
trap - EXIT

# Sanitizers: any report fails its test. LeakSanitizer does not read threads'
# TLS (use_tls=0): its walk of the TLS blocks of the Firebird client's own
# thread crashes its tracer; memory held only there is the libraries' own and
# is suppressed in tools/lsan.supp.
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DQUENLOR_SANITIZE=ON
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_odr_violation=0" \
LSAN_OPTIONS="suppressions=$PWD/tools/lsan.supp:print_suppressions=0:use_tls=0" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  ctest --test-dir build-asan --output-on-failure -j"$jobs" --timeout 1800

# The ADT reader under libFuzzer with AddressSanitizer, a few minutes over the
# seeds and the published KBV test file.
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Debug -DQUENLOR_FUZZ=ON -DQUENLOR_FUZZ_SECONDS=180 \
  -DQUENLOR_TEST_AREAS=fuzz
cmake --build build-fuzz -j"$jobs" --target fuzz_adt
ctest --test-dir build-fuzz --output-on-failure -L fuzz
