#!/usr/bin/env bash
# Load run of catalogue-server on 127.0.0.1 with ab (apache2-utils), not a test.
#
#   bench/server/load.sh [SERVER_BINARY]      (default build/server/catalogue-server)
#
# Concurrency 200, with and without keep-alive, for a listing page, a search and a description
# page, while 20 clients beside the load send a request one byte every 3 s. Prints requests per
# second, p50 and p99 in ms, failures (errors and non-2xx answers) and the server's peak
# memory. The 404 row is the HTTP floor of the same run: no storage behind it. All of it comes
# from 127.0.0.1, so that server allows as many connections from one address as the load needs.
# LOAD_REQUESTS (default 20000) requests per row, LOAD_CONCURRENCY (default 200),
# LOAD_SERVER_ARGS extra server options (e.g. --cache-ms 0 to read the catalogue every time).
#
# Then a second server with its defaults faces a silent crowd (silent_crowd.py, python3): 10000
# connections that never send a byte, opened again as the server closes them, first from
# 127.0.0.1 alone, then spread 64 to an address over 127.0.1.x (the server's whole capacity),
# while a client on 127.0.0.2 asks for the listing every 100 ms; its latencies alone are the
# baseline. LOAD_CROWD_SECONDS (default 30) per crowd.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
server="${1:-$root/build/server/catalogue-server}"
requests="${LOAD_REQUESTS:-20000}"
concurrency="${LOAD_CONCURRENCY:-200}"
slow_clients=20
crowd_seconds="${LOAD_CROWD_SECONDS:-30}"
command -v ab >/dev/null || { echo "ab is missing: apt-get install apache2-utils" >&2; exit 1; }
command -v python3 >/dev/null || { echo "python3 is missing" >&2; exit 1; }
[ -x "$server" ] || { echo "no server at $server" >&2; exit 1; }

work="$(mktemp -d)"
server_pid=""
slow_pids=()
stop_server() {
  [ -n "$server_pid" ] && kill -TERM "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  server_pid=""
}
cleanup() {
  for pid in "${slow_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  stop_server
  rm -rf "$work"
}
trap cleanup EXIT

start_server() { # server options...; sets server_pid, base and port
  rm -f "$work/out"
  "$server" --port 0 --db "$work/catalogue.sqlite" --demo-records 540 "$@" >"$work/out" 2>"$work/server.log" &
  server_pid=$!
  for _ in $(seq 100); do grep -q '^listening on' "$work/out" 2>/dev/null && break; sleep 0.1; done
  base="$(sed -n 's/^listening on \(http:.*\)$/\1/p' "$work/out")"
  [ -n "$base" ] || { echo "server did not start" >&2; cat "$work/server.log" >&2; exit 1; }
  port="${base##*:}"; port="${port%/}"
}

# shellcheck disable=SC2086
start_server --max-connections-per-client 1000 ${LOAD_SERVER_ARGS:-}

# One peer that never finishes its request: the request line, then one byte every 3 s.
slow_client() {
  exec 3<>"/dev/tcp/127.0.0.1/$port" || exit 0
  printf 'GET /admin_upload.php?page=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n' >&3
  while printf 'X' >&3 2>/dev/null; do sleep 3; done
}

run() { # name keepalive path [count non-2xx as failures: yes|no]
  local out
  out="$(ab -q -r -s 10 $2 -c "$concurrency" -n "$requests" "${base%/}$3" 2>&1)" || true
  awk -v name="$1" -v ka="${2:+yes}" -v count_non2xx="${4:-yes}" '
    /^Requests per second:/ { rps = $4 }
    /^Failed requests:/ { failed = $3 }
    /^Non-2xx responses:/ { non2xx = $3 }
    /^  50%/ { p50 = $2 }
    /^  99%/ { p99 = $2 }
    END { printf "%-26s %-4s %9s %6s %6s %7d\n", name, (ka ? ka : "no"), rps, p50, p99,
                 failed + (count_non2xx == "yes" ? non2xx : 0) }' <<<"$out"
}

search="/admin_upload.php?page=1&q=%E7%94%B5%E5%BD%B1&t=0"
ab -q -c 10 -n 500 "${base}admin_upload.php?page=1" >/dev/null 2>&1 || true # warm the cache

printf '%-26s %-4s %9s %6s %6s %7s\n' row keep req/s p50ms p99ms failed
run "listing, alone" "" "/admin_upload.php?page=1"
run "listing, alone" "-k" "/admin_upload.php?page=1"
for _ in $(seq "$slow_clients"); do slow_client & slow_pids+=($!); done
sleep 1
for keep in "" "-k"; do
  run "listing + 20 slow" "$keep" "/admin_upload.php?page=1"
  run "search + 20 slow" "$keep" "$search"
  run "description + 20 slow" "$keep" "/detail/7"
  run "404 floor + 20 slow" "$keep" "/nothing" no
done
printf 'slow clients still connected: %s of %s\n' \
  "$(for pid in "${slow_pids[@]}"; do kill -0 "$pid" 2>/dev/null && echo; done | wc -l)" \
  "$slow_clients"
printf 'server peak memory (VmHWM): %s\n' "$(awk '/^VmHWM/ { print $2, $3 }' "/proc/$server_pid/status")"
printf 'log lines: %s\n' "$(grep -c '" [0-9][0-9][0-9] ' "$work/server.log")"
for pid in "${slow_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
slow_pids=()
stop_server

printf '\nsilent crowd against a server with its defaults, %s s each\n' "$crowd_seconds"
start_server --no-access-log
python3 "$root/bench/server/silent_crowd.py" "$port" --seconds "$crowd_seconds"
python3 "$root/bench/server/silent_crowd.py" "$port" --seconds "$crowd_seconds" --per-address 64
printf 'server peak memory (VmHWM): %s\n' "$(awk '/^VmHWM/ { print $2, $3 }' "/proc/$server_pid/status")"
