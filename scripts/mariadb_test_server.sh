#!/usr/bin/env bash
# A throw-away MariaDB server for the tests.
#
#   mariadb_test_server.sh start DIR   fresh data directory in DIR, server on
#                                      127.0.0.1 at a free port with its own
#                                      socket; writes DIR/env, the
#                                      TS_MARIADB_* settings to source
#   mariadb_test_server.sh stop DIR    stops the server started in DIR
#
# The test user's password is TS_MARIADB_PASSWORD when set, else a new random
# one per start. It is written only to DIR/env (mode 600), never printed.
set -euo pipefail

action=${1:-}
dir=${2:-}
if [[ -z $action || -z $dir ]]; then
  echo "usage: $0 start|stop DIR" >&2
  exit 2
fi

database=${TS_MARIADB_DATABASE:-tsdata_test}
user=${TS_MARIADB_USER:-tsdata}

stop() {
  local pidfile=$dir/mariadbd.pid
  [[ -f $pidfile ]] || return 0
  local pid
  pid=$(<"$pidfile")
  if kill -0 "$pid" 2>/dev/null; then
    kill "$pid"
    for _ in $(seq 1 300); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
  fi
  rm -f "$pidfile" "$dir/env"
}

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

start() {
  stop
  rm -rf "$dir"
  mkdir -p "$dir/data"
  dir=$(cd "$dir" && pwd)
  local as_user=()
  ((EUID == 0)) && as_user=(--user=root)
  mariadb-install-db --no-defaults --datadir="$dir/data" --auth-root-authentication-method=socket \
    --skip-test-db "${as_user[@]}" >"$dir/install.log" 2>&1 || {
    cat "$dir/install.log" >&2
    return 1
  }
  local port socket=$dir/mariadbd.sock
  port=$(free_port)
  mariadbd --no-defaults --datadir="$dir/data" --socket="$socket" --port="$port" --bind-address=127.0.0.1 \
    --pid-file="$dir/mariadbd.pid" --log-error="$dir/error.log" --skip-name-resolve \
    --innodb-buffer-pool-size=64M --max-allowed-packet=64M "${as_user[@]}" 2>"$dir/startup.log" &
  local pid=$!
  echo "$pid" >"$dir/mariadbd.pid"
  for _ in $(seq 1 300); do
    mariadb-admin --no-defaults --socket="$socket" -uroot ping >/dev/null 2>&1 && break
    kill -0 "$pid" 2>/dev/null || {
      cat "$dir/startup.log" "$dir/error.log" >&2
      return 1
    }
    sleep 0.1
  done
  local password=${TS_MARIADB_PASSWORD:-$(openssl rand -hex 16)}
  # The statements go through stdin so that the password shows in no process list.
  mariadb --no-defaults --socket="$socket" -uroot <<SQL
CREATE DATABASE \`$database\` CHARACTER SET utf8mb4;
CREATE USER '$user'@'127.0.0.1' IDENTIFIED BY '$password';
GRANT ALL ON \`$database\`.* TO '$user'@'127.0.0.1';
SQL
  (
    umask 077
    cat >"$dir/env" <<ENV
export TS_MARIADB_HOST=127.0.0.1
export TS_MARIADB_PORT=$port
export TS_MARIADB_USER=$user
export TS_MARIADB_PASSWORD=$password
export TS_MARIADB_DATABASE=$database
export TS_MARIADB_SOCKET=$socket
ENV
  )
  echo "MariaDB test server on 127.0.0.1:$port (data in $dir)"
}

case $action in
  start) start ;;
  stop) stop ;;
  *)
    echo "usage: $0 start|stop DIR" >&2
    exit 2
    ;;
esac
