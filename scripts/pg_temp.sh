#!/usr/bin/env bash
# A throw-away PostgreSQL server for tests and benchmarks.
#
#   scripts/pg_temp.sh start DIR   initdb in DIR/data, start the server with
#                                  its Unix socket in DIR (no TCP), and print
#                                  its connection string
#   scripts/pg_temp.sh stop DIR    stop it (DIR stays; remove it yourself)
#
# The server's programs come from `pg_config --bindir` (Debian keeps them
# off PATH). PostgreSQL refuses to run as root, so under root the server
# runs as the user "postgres", which then owns DIR. Durability is off
# (fsync, synchronous_commit): nothing here outlives the test run.
set -euo pipefail

cmd="${1:-}"
dir="${2:-}"
if [ -z "$cmd" ] || [ -z "$dir" ]; then
  echo "usage: $0 start|stop DIR" >&2
  exit 2
fi
bindir="$(pg_config --bindir)"
dir="$(cd "$dir" && pwd)"

as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

case "$cmd" in
  start)
    if [ "$(id -u)" -eq 0 ]; then
      chown postgres: "$dir"
      user=postgres
    else
      user="$(id -un)"
    fi
    as_owner "$bindir/initdb" -D "$dir/data" -U "$user" -A trust -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 ||
      { cat "$dir/initdb.log" >&2; exit 1; }
    as_owner "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
      -o "-k $dir -c listen_addresses='' -c fsync=off -c synchronous_commit=off -c full_page_writes=off" \
      start >/dev/null || { cat "$dir/server.log" >&2; exit 1; }
    echo "host=$dir user=$user dbname=postgres"
    ;;
  stop)
    as_owner "$bindir/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null
    ;;
  *)
    echo "usage: $0 start|stop DIR" >&2
    exit 2
    ;;
esac
