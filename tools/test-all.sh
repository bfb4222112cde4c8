#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the whole suite on the
# embedded engine, the data-access and import tests again against a private
# Firebird server on loopback, and the whole suite once more under
# AddressSanitizer and UndefinedBehaviorSanitizer; then fuzzes the ADT reader.
# The machine's own Firebird set-up is left as it was, and checked to be.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh test
jobs=$(nproc)

# What the run must leave alone: the machine's Firebird configuration and
# databases, its lock folder, and every Firebird process running now. A
# process named firebird of our own stands for a server running beside us:
# anything that ends processes by that name ends it too.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/quenlor-test-all-XXXXXX")
fbdir=""
sentinel=""
cleanup() {
  [ -z "$fbdir" ] || bash tools/fb-server.sh stop "$fbdir" || true
  [ -z "$sentinel" ] || kill "$sentinel" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
cp /bin/sleep "$scratch/firebird"
"$scratch/firebird" infinity </dev/null >/dev/null 2>&1 &
sentinel=$!
until [ "$(cat "/proc/$sentinel/comm" 2>/dev/null)" = firebird ]; do sleep 0.05; done

machine_state() {
  local d
  for d in /etc/firebird /var/lib/firebird; do
    [ -e "$d" ] || continue
    find "$d" -printf '%p %y %m %u %g %s %l\n' 2>/dev/null | sort
    find "$d" -type f -readable -print0 2>/dev/null | sort -z | xargs -0 -r sha256sum
  done
}
# pid, name and start time (field 22 of /proc/PID/stat) of each live Firebird process;
# a zombie counts as ended
firebird_processes() {
  local pid
  for pid in $(pgrep -x 'firebird|fbguard' || true); do
    echo "$pid $(awk '$3 != "Z" { print $2, $22 }' "/proc/$pid/stat" 2>/dev/null)"
  done | sort
}
machine_state > "$scratch/state.before"
firebird_processes > "$scratch/processes.before"
lock_folder=$(stat -c %i /tmp/firebird 2>/dev/null || true)  # the embedded engine's, shared with every user
check_machine() {
  machine_state > "$scratch/state.after"
  if ! diff -u "$scratch/state.before" "$scratch/state.after" >&2; then
    echo "the machine's Firebird set-up changed $1" >&2
    exit 1
  fi
  if [ -n "$lock_folder" ] && [ "$(stat -c %i /tmp/firebird 2>/dev/null)" != "$lock_folder" ]; then
    echo "/tmp/firebird was removed $1" >&2
    exit 1
  fi
  local pid rest
  while read -r pid rest; do
    if [ "$pid $(awk '$3 != "Z" { print $2, $22 }' "/proc/$pid/stat" 2>/dev/null)" != "$pid $rest" ]; then
      echo "Firebird process $pid $rest, running before, is gone $1" >&2
      exit 1
    fi
  done < "$scratch/processes.before"
}

# The tests' Firebird client: the machine's configuration without the Loopback
# provider, through which a database file missing on purpose would be tried on
# the machine's own server at localhost:3050, a login there with the test's
# password.
bash tools/fb-server.sh client "$scratch/fb-client"
export FIREBIRD="$scratch/fb-client"

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUENLOR_BUILD_TESTS=ON -DQUENLOR_STRICT=ON
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs" --timeout 900

# Server lane: a private server of this run, in a folder of its own, stopped by
# its pid and removed at the end, also when a test fails.
fbdir="$scratch/fb-server"
bash tools/fb-server.sh start "$fbdir"
QUENLOR_TEST_SERVER="localhost/$(cat "$fbdir/port")" QUENLOR_TEST_SERVER_PASSWORD="$(cat "$fbdir/password")" \
  ctest --test-dir build --output-on-failure -j"$jobs" --timeout 900 -L server
bash tools/fb-server.sh stop "$fbdir"
fbdir=""
check_machine "during the server lane"

# Sanitizers: any report fails its test. LeakSanitizer does not read threads'
# TLS (use_tls=0): its walk of the TLS blocks of the Firebird client's own
# thread crashes its tracer; memory held only there is the libraries' own and
# is suppressed in tools/lsan.supp.
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DQUENLOR_SANITIZE=ON -DQUENLOR_STRICT=ON
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_odr_violation=0" \
LSAN_OPTIONS="suppressions=$PWD/tools/lsan.supp:print_suppressions=0:use_tls=0" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  ctest --test-dir build-asan --output-on-failure -j"$jobs" --timeout 1800

# The ADT reader under libFuzzer with AddressSanitizer, a few minutes over the
# seeds and the published KBV test file.
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Debug -DQUENLOR_FUZZ=ON -DQUENLOR_FUZZ_SECONDS=180 -DQUENLOR_STRICT=ON \
  -DQUENLOR_TEST_AREAS=fuzz
cmake --build build-fuzz -j"$jobs" --target fuzz_adt
ctest --test-dir build-fuzz --output-on-failure -L fuzz

check_machine "during the run"
echo "The machine's Firebird set-up and its running Firebird processes are as before."
