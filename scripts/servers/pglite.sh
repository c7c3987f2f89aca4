#!/usr/bin/env bash
# pglite.sh start DIR ENV_FILE | stop DIR
# PGlite (PostgreSQL 18 in WebAssembly) with the pgvector extension, served over the wire protocol on a
# free loopback port by pglite-server from tests/node_modules. In-memory database, no TLS (connect with
# sslmode=disable), user postgres without password, database postgres. It runs one backend and takes
# one client at a time: with more, its multiplexer interleaves the clients' protocol messages (one
# client's Bind lands on another's Parse). Tests that use it are named *PGlite* and hold ctest's lock
# on it (cmake/Vorn.cmake); they keep to their own schemas and leave no session settings behind.
set -euo pipefail
cmd="${1:-}"; dir="${2:-}"
[ -n "$dir" ] || { echo "usage: pglite.sh start DIR ENV_FILE | stop DIR" >&2; exit 2; }
root="$(cd "$(dirname "$0")/../.." && pwd)"
server="$root/tests/node_modules/.bin/pglite-server"

# shellcheck source=../lib/ports.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib/ports.sh"

stop_server() {
    if [ -s "$dir/pglite.pid" ]; then
        kill "$(cat "$dir/pglite.pid")" 2>/dev/null || true
        rm -f "$dir/pglite.pid"
    fi
}

case "$cmd" in
start)
    env_file="${3:?env file}"
    [ -x "$server" ] || { echo "pglite.sh: $server missing; run scripts/setup --test" >&2; exit 1; }
    mkdir -p "$dir"
    for attempt in 1 2 3; do
        port="$(free_port)"
        "$server" --host 127.0.0.1 --port "$port" --max-connections 1 \
            --extensions @electric-sql/pglite-pgvector:vector >"$dir/server.log" 2>&1 &
        echo $! > "$dir/pglite.pid"
        # Start-up compiles the WebAssembly build first: allow it a minute.
        for _ in $(seq 1 600); do
            grep -q "listening" "$dir/server.log" && break
            kill -0 "$(cat "$dir/pglite.pid")" 2>/dev/null || break
            sleep 0.1
        done
        if grep -q "listening" "$dir/server.log"; then
            cat >> "$env_file" <<EOF
VORN_TEST_PGLITE_HOST=127.0.0.1
VORN_TEST_PGLITE_PORT=$port
VORN_TEST_PGLITE_DATABASE=postgres
VORN_TEST_PGLITE_USER=postgres
EOF
            exit 0
        fi
        echo "pglite.sh: server did not start on port $port (attempt $attempt)" >&2
        tail -n 5 "$dir/server.log" >&2 || true
        stop_server
    done
    exit 1
    ;;
stop)
    stop_server
    ;;
*)
    echo "usage: pglite.sh start DIR ENV_FILE | stop DIR" >&2; exit 2;;
esac
