#!/usr/bin/env bash
# Two catalogue-server processes on one PostgreSQL catalogue behind HAProxy, in a private
# network namespace. Under ab load at concurrency 100 one server is stopped with SIGTERM and
# started again: not one request may fail. Then an import shows through both servers at once,
# although each keeps its answers for a minute.
#   balanced_servers.sh CATALOGUE_SERVER POSTGRES_STATE_DIR
# Exits 77 (skipped) where network namespaces cannot be made.
set -euo pipefail
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND"' ERR

server=$1
state=$2
cluster=$(cat "$state/cluster")
host_uri=$(cat "$state/uri")
port=${host_uri##*:}
port=${port%%/*}

namespace=dorvane-balanced-$$
if ! ip netns add "$namespace" 2>/dev/null; then
  echo "SKIP: no network namespaces here"
  exit 77
fi
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  ip netns del "$namespace" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
# Background processes are started with ip netns exec itself, which becomes the program, so
# that their pid is the program's.
inside() { ip netns exec "$namespace" "$@"; }
inside ip link set lo up

# The database server listens on the host's loopback; inside, its Unix socket reaches it.
psql "$host_uri" -qc "DROP DATABASE IF EXISTS balanced WITH (FORCE)" -c "CREATE DATABASE balanced"
uri="postgresql://dorvane@/balanced?host=$cluster&port=$port"

declare -A server_pid
start_server() { # NAME PORT
  ip netns exec "$namespace" "$server" --db "$uri" --port "$2" --cache-ms 60000 --no-access-log \
    --max-connections-per-client 512 >"$work/$1.out" 2>>"$work/$1.log" &
  server_pid[$1]=$!
  pids+=("$!")
  for _ in $(seq 1 100); do
    grep -q '^listening on' "$work/$1.out" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "FAIL: server $1 did not start"; cat "$work/$1.log"; exit 1
}
start_server one 18081
start_server two 18082

cat >"$work/haproxy.cfg" <<CONFIG
global
    maxconn 1000
defaults
    mode http
    timeout connect 2s
    timeout client 30s
    timeout server 30s
    retries 3
    # Only failures that leave the request unanswered are sent again: a 503 from a server
    # must not be hidden by a retry.
    retry-on conn-failure empty-response
    option redispatch 1
frontend catalogue
    bind 127.0.0.1:18080
    default_backend servers
backend servers
    option httpchk GET /admin_upload.php?page=1
    # A refused connection marks the server down at once, so that the retries go elsewhere
    # instead of waiting for the next check.
    default-server check inter 200ms fall 1 rise 2 maxconn 60 observe layer4 error-limit 1 on-error mark-down
    server one 127.0.0.1:18081
    server two 127.0.0.1:18082
CONFIG
ip netns exec "$namespace" haproxy -f "$work/haproxy.cfg" -db >"$work/haproxy.log" 2>&1 &
pids+=("$!")
for _ in $(seq 1 50); do
  inside curl -fs -o /dev/null http://127.0.0.1:18080/ 2>/dev/null && break
  sleep 0.1
done

inside ab -q -c 100 -n 20000 'http://127.0.0.1:18080/admin_upload.php?page=1' >"$work/ab.txt" 2>&1 &
load=$!
sleep 1
kill -0 "$load" 2>/dev/null || { echo "FAIL: the load ended before the restart"; exit 1; }
kill -TERM "${server_pid[one]}"
stopped=0
wait "${server_pid[one]}" || stopped=$?
[ "$stopped" -eq 0 ] || { echo "FAIL: server one ended with $stopped"; tail "$work/one.log"; exit 1; }
start_server one 18081
wait "$load" || { echo "FAIL: ab failed"; cat "$work/ab.txt"; exit 1; }
grep -E '^(Complete|Failed) requests|^Non-2xx|^Time taken' "$work/ab.txt"
if ! grep -qE '^Failed requests: +0$' "$work/ab.txt" || grep -q '^Non-2xx' "$work/ab.txt" ||
   ! grep -qE '^Complete requests: +20000$' "$work/ab.txt"; then
  echo "FAIL: requests failed during the restart"; cat "$work/ab.txt"; exit 1
fi

row='{"category":"均衡","title":"经由一台导入","password":"pw","time_added":"2099-01-01 00:00:00","downloads":[]}'
echo "$row" | inside "$server" --db "$uri" import - --format jsonl
for name_port in one:18081 two:18082; do
  shown=no
  for _ in $(seq 1 20); do
    if inside curl -fs "http://127.0.0.1:${name_port#*:}/admin_upload.php?page=1" | grep -q 经由一台导入; then
      shown=yes; break
    fi
    sleep 0.1
  done
  [ "$shown" = yes ] || { echo "FAIL: server ${name_port%%:*} does not show the import"; exit 1; }
done
echo "PASS"
