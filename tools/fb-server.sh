#!/usr/bin/env bash
# Starts or stops a Firebird server on loopback for the server test lane.
#   fb-server.sh start PASSWORD   sets SYSDBA's password, listens on 127.0.0.1:3050 only
#   fb-server.sh stop
set -euo pipefail
conf=/etc/firebird/3.0/firebird.conf
secdb=/var/lib/firebird/3.0/system/security3.fdb
pidfile=/tmp/quenlor-fbserver.pid
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
case "${1:-}" in
start)
  pw="$2"
  "$0" stop >/dev/null 2>&1 || true
  # loopback only
  $sudo sed -i -E 's/^#?\s*RemoteBindAddress\s*=.*/RemoteBindAddress = 127.0.0.1/' "$conf"
  grep -q '^RemoteBindAddress = 127.0.0.1' "$conf" || echo 'RemoteBindAddress = 127.0.0.1' | $sudo tee -a "$conf" >/dev/null
  # SYSDBA's password for this run, set through embedded access to the security database
  printf "create or alter user SYSDBA password '%s' using plugin Srp;\ncommit;\n" "$pw" |
    $sudo isql-fb -q -user SYSDBA "$secdb" >/dev/null
  $sudo mkdir -p /run/firebird3.0 && $sudo chown firebird:firebird /run/firebird3.0
  # embedded runs as root may have left lock files the server's user cannot use
  $sudo rm -rf /tmp/firebird
  $sudo runuser -u firebird -- /usr/sbin/firebird > /tmp/quenlor-fbserver.log 2>&1 &
  echo $! > "$pidfile"
  for _ in $(seq 1 100); do
    if (exec 3<>/dev/tcp/127.0.0.1/3050) 2>/dev/null; then exit 0; fi
    sleep 0.1
  done
  echo "Firebird server did not start" >&2
  cat /tmp/quenlor-fbserver.log >&2 || true
  exit 1
  ;;
stop)
  if [ -f "$pidfile" ]; then
    $sudo kill "$(cat "$pidfile")" 2>/dev/null || true
    for _ in $(seq 1 50); do kill -0 "$(cat "$pidfile")" 2>/dev/null || break; sleep 0.1; done
    rm -f "$pidfile"
  fi
  $sudo pkill -x firebird 2>/dev/null || true
  ;;
*) echo "usage: $0 start PASSWORD | stop" >&2; exit 2 ;;
esac
