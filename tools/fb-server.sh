#!/usr/bin/env bash
# A private Firebird server for the server test lane, kept entirely in one folder:
# its own configuration root, security database, SYSDBA password, lock folder and
# a free loopback port. It runs as the calling user and touches nothing of the
# machine's own Firebird set-up (/etc/firebird, /var/lib/firebird, /tmp/firebird,
# a server already running on 3050). Only its log lines go where every Firebird
# engine on the machine writes them (/var/log/firebird), a place built into it.
#   fb-server.sh start DIR    DIR: a new or empty folder; writes DIR/port and DIR/password
#   fb-server.sh stop DIR     ends that server by its own pid and removes DIR
#   fb-server.sh client DIR   a client configuration root for the test processes
#                             (FIREBIRD=DIR): the machine's own, without the
#                             Loopback provider, through which a local database
#                             name the engine cannot open (a missing file) is
#                             tried on the machine's server at localhost:3050
set -euo pipefail
server=/usr/sbin/firebird
# the distribution's engine files, used read-only
engine=$(ls /usr/lib/*/firebird/3.0/plugins/libEngine12.so 2>/dev/null | head -n 1) || true
fbroot=${engine%/plugins/libEngine12.so}

usage() { echo "usage: $0 start DIR | stop DIR" >&2; exit 2; }
[ $# -eq 2 ] || usage
dir=$2

# The pid in DIR/pid while it is still our server: a live process started
# with FIREBIRD=DIR (a reused pid or a zombie does not qualify).
own_pid() {
  local pid
  pid=$(cat "$dir/pid" 2>/dev/null) || return 1
  [ -n "$pid" ] && { tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null | grep -qxF "FIREBIRD=$dir" && echo "$pid"
}

port_in_use() {
  # local addresses in /proc/net/tcp{,6} are hex; state 0A is LISTEN
  local hex
  hex=$(printf '%04X' "$1")
  awk -v p=":$hex" 'NR > 1 && $4 == "0A" && substr($2, length($2) - 4) == p { found = 1 } END { exit !found }' \
    /proc/net/tcp /proc/net/tcp6 2>/dev/null
}

# True once the process has ended (gone, or a zombie waiting to be reaped).
ended() {
  local state
  state=$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null) || true
  [ -z "$state" ] || [ "$state" = Z ]
}

stop_server() {
  local pid
  if pid=$(own_pid); then
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 1 150); do ended "$pid" && break; sleep 0.1; done
    if own_pid >/dev/null; then
      kill -KILL "$pid" 2>/dev/null || true
      for _ in $(seq 1 50); do ended "$pid" && break; sleep 0.1; done
    fi
  fi
  rm -f "$dir/pid"
}

# DIR made a configuration root: the engine's files linked, the character
# sets module copied (loaded through a link, none of its character sets is
# found), the machine's plugins.conf copied.
new_root() {
  [ -n "$engine" ] || { echo "the Firebird engine is missing (Debian package firebird3.0-server-core)" >&2; exit 1; }
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd -P)
  [ -z "$(ls -A "$dir")" ] || { echo "$dir is not empty" >&2; exit 1; }
  for f in plugins UDF firebird.msg; do ln -s "$fbroot/$f" "$dir/$f"; done
  mkdir "$dir/intl"
  cp "$fbroot/intl/libfbintl.so" "$fbroot/intl/fbintl.conf" "$dir/intl/"
  cp "$fbroot/plugins.conf" "$dir/plugins.conf"
}

case "$1" in
client)
  new_root
  { cat "$fbroot/firebird.conf"; echo; echo "Providers = Remote, Engine12"; } > "$dir/firebird.conf"
  ;;
start)
  [ -x "$server" ] || { echo "$server is missing (Debian package firebird3.0-server)" >&2; exit 1; }
  new_root
  mkdir "$dir/lock" "$dir/tmp"
  echo "security.db = $dir/security3.fdb" > "$dir/databases.conf"
  export FIREBIRD="$dir" FIREBIRD_LOCK="$dir/lock" FIREBIRD_TMP="$dir/tmp"

  password="qt$(od -An -N9 -tx1 /dev/urandom | tr -d ' \n')"
  (umask 077 && echo "$password" > "$dir/password")
  for _ in 1 2 3 4 5; do
    port=$((20000 + $(od -An -N2 -tu2 /dev/urandom | tr -d ' ') % 40000))
    port_in_use "$port" && continue
    cat > "$dir/firebird.conf" <<EOF
RemoteServicePort = $port
RemoteBindAddress = 127.0.0.1
SecurityDatabase = $dir/security3.fdb
AuthServer = Srp
UserManager = Srp
UdfAccess = None
EOF
    if [ ! -e "$dir/security3.fdb" ]; then
      # embedded access, under this root: the new database is its own security database
      printf "create database '%s' user SYSDBA;\ncreate user SYSDBA password '%s' using plugin Srp;\ncommit;\n" \
        "$dir/security3.fdb" "$password" | isql-fb -q >"$dir/setup.log" 2>&1 ||
        { cat "$dir/setup.log" >&2; exit 1; }
    fi
    "$server" >"$dir/server.log" 2>&1 </dev/null &
    pid=$!
    echo "$pid" > "$dir/pid"
    # ready once a SYSDBA login with this run's password succeeds on the port
    for _ in $(seq 1 100); do
      # still our child here, so its pid cannot be reused; a zombie has ended
      ended "$pid" && break   # most likely the port was taken meanwhile
      if env -u FIREBIRD -u FIREBIRD_LOCK -u FIREBIRD_TMP \
           fbsvcmgr "localhost/$port:service_mgr" -user SYSDBA -password "$password" -info_server_version \
           >/dev/null 2>&1; then
        echo "$port" > "$dir/port"
        exit 0
      fi
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    rm -f "$dir/pid"
  done
  echo "the private Firebird server did not start" >&2
  cat "$dir/server.log" >&2 2>/dev/null || true
  exit 1
  ;;
stop)
  [ -d "$dir" ] || exit 0
  dir=$(cd "$dir" && pwd -P)
  stop_server
  rm -rf "$dir"
  ;;
*) usage ;;
esac
