#!/usr/bin/env bash
# postgres.sh start DIR ENV_FILE | stop DIR
# Two PostgreSQL clusters (the major version set below) on free loopback ports, owned by the postgres
# user, everything under DIR:
#   tls/   ssl=on with a throw-away CA and server certificate (SAN DNS:localhost, IP:127.0.0.1), listening
#          on 127.0.0.1 and 127.0.0.2 (the second address is not in the certificate) and on a Unix socket
#          in tls/, log_statement=all, log_connections=on; role vorn (scram password, superuser, also over
#          the socket) and role vorn_cert (hostssl, client certificate only).
#   nossl/ ssl=off, role vorn with the same password.
# Keys and the password are made here at start; nothing secret lives in the repository.
set -euo pipefail
cmd="${1:-}"; dir="${2:-}"
[ -n "$dir" ] || { echo "usage: postgres.sh start DIR ENV_FILE | stop DIR" >&2; exit 2; }
major=15
bin=/usr/lib/postgresql/$major/bin

as_pg() { runuser -u postgres -- "$@"; }

# shellcheck source=../lib/ports.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib/ports.sh"

make_certs() {
    local c="$1/certs"
    mkdir -p "$c"
    (
        cd "$c"
        openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Vorn Test CA" \
            -keyout ca.key -out ca.crt -addext basicConstraints=critical,CA:TRUE \
            -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
        openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" -keyout server.key -out server.csr 2>/dev/null
        printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n' > server.ext
        openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 \
            -extfile server.ext -out server.crt 2>/dev/null
        openssl req -newkey rsa:2048 -nodes -subj "/CN=vorn_cert" -keyout client.key -out client.csr 2>/dev/null
        openssl x509 -req -in client.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 \
            -out client.crt 2>/dev/null
        # A second, unrelated CA: a server certificate it cannot verify.
        openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Other CA" \
            -keyout other-ca.key -out other-ca.crt 2>/dev/null
        cat client.crt client.key > client-combined.pem
        rm -f ./*.csr server.ext ./*.srl
        chmod 600 ./*.key client-combined.pem
    )
}

init_cluster() { # dir port listen ssl
    local d="$1" port="$2" listen="$3" ssl="$4"
    mkdir -p "$d"
    chown postgres:postgres "$d"
    chmod 700 "$d"
    as_pg "$bin/initdb" -D "$d/data" -U postgres -A trust --no-sync -E UTF8 --locale=C.UTF-8 >/dev/null
    cat >> "$d/data/postgresql.conf" <<EOF
port = $port
listen_addresses = '$listen'
unix_socket_directories = '$d'
max_connections = 200
shared_buffers = 64MB
fsync = off
synchronous_commit = off
full_page_writes = off
log_statement = 'all'
log_connections = on
log_line_prefix = '%m [%p] app=%a '
log_min_messages = warning
lc_messages = 'C'
password_encryption = 'scram-sha-256'
EOF
    if [ "$ssl" = on ]; then
        install -o postgres -g postgres -m 600 "$dir/certs/server.key" "$d/data/server.key"
        install -o postgres -g postgres -m 644 "$dir/certs/server.crt" "$d/data/server.crt"
        install -o postgres -g postgres -m 644 "$dir/certs/ca.crt" "$d/data/root.crt"
        cat >> "$d/data/postgresql.conf" <<EOF
ssl = on
ssl_cert_file = 'server.crt'
ssl_key_file = 'server.key'
ssl_ca_file = 'root.crt'
EOF
        cat > "$d/data/pg_hba.conf" <<EOF
local   all  postgres                 trust
local   all  all                      scram-sha-256
hostssl all  vorn_cert  127.0.0.0/8   cert
host    all  vorn_cert  127.0.0.0/8   reject
host    all  all        127.0.0.0/8   scram-sha-256
EOF
    else
        cat >> "$d/data/postgresql.conf" <<EOF
ssl = off
EOF
        cat > "$d/data/pg_hba.conf" <<EOF
local   all  postgres                 trust
host    all  all        127.0.0.0/8   scram-sha-256
EOF
    fi
}

start_cluster() { # dir port ; retries with a new port when another run took it meanwhile
    local d="$1"
    as_pg "$bin/pg_ctl" -D "$d/data" -l "$d/server.log" -w -t 60 start >/dev/null
}

psql_pg() { local d="$1"; shift; as_pg psql -X -q -v ON_ERROR_STOP=1 -h "$d" -p "$(cat "$d/port")" -d postgres "$@"; }

setup_roles() { # dir password with_cert_role
    local d="$1" pw="$2" cert="$3"
    psql_pg "$d" <<EOF
CREATE ROLE vorn LOGIN SUPERUSER PASSWORD '$pw';
CREATE DATABASE vorn OWNER vorn;
EOF
    if [ "$cert" = yes ]; then
        psql_pg "$d" -c "CREATE ROLE vorn_cert LOGIN; GRANT CONNECT ON DATABASE vorn TO vorn_cert;"
        psql_pg "$d" -d vorn -c "CREATE EXTENSION IF NOT EXISTS hstore;"
    fi
}

launch() { # name listen ssl -> prints port
    local name="$1" listen="$2" ssl="$3" d="$dir/$1" port
    for attempt in 1 2 3 4 5; do
        port="$(free_port)"
        rm -rf "$d"
        init_cluster "$d" "$port" "$listen" "$ssl"
        echo "$port" > "$d/port"
        if start_cluster "$d"; then
            # PostgreSQL starts when it can listen on any one of its addresses: each must be its.
            grep -q "could not create listen socket" "$d/server.log" || return 0
            as_pg "$bin/pg_ctl" -D "$d/data" -m immediate stop >/dev/null || true
        fi
        echo "postgres.sh: $name did not start on port $port (attempt $attempt)" >&2
        tail -n 5 "$d/server.log" >&2 || true
    done
    return 1
}

case "$cmd" in
start)
    env_file="${3:?env file}"
    mkdir -p "$dir"
    chmod 755 "$dir"
    make_certs "$dir"
    password="$(openssl rand -hex 16)"
    launch tls "127.0.0.1,127.0.0.2" on
    launch nossl "127.0.0.1" off
    setup_roles "$dir/tls" "$password" yes
    setup_roles "$dir/nossl" "$password" no
    cat >> "$env_file" <<EOF
VORN_TEST_PG_HOST=127.0.0.1
VORN_TEST_PG_PORT=$(cat "$dir/tls/port")
VORN_TEST_PG_DATABASE=vorn
VORN_TEST_PG_USER=vorn
VORN_TEST_PG_PASSWORD=$password
VORN_TEST_PG_LOG=$dir/tls/server.log
VORN_TEST_PG_CA=$dir/certs/ca.crt
VORN_TEST_PG_OTHER_CA=$dir/certs/other-ca.crt
VORN_TEST_PG_CERT_USER=vorn_cert
VORN_TEST_PG_CLIENT_CERT=$dir/certs/client.crt
VORN_TEST_PG_CLIENT_KEY=$dir/certs/client.key
VORN_TEST_PG_CLIENT_COMBINED=$dir/certs/client-combined.pem
VORN_TEST_PG_UNLISTED_HOST=127.0.0.2
VORN_TEST_PG_NOSSL_PORT=$(cat "$dir/nossl/port")
VORN_TEST_PG_SOCKET_DIR=$dir/tls
VORN_TEST_PG_MAJOR=$major
EOF
    ;;
stop)
    for name in tls nossl; do
        d="$dir/$name"
        if [ -f "$d/data/postmaster.pid" ]; then
            as_pg "$bin/pg_ctl" -D "$d/data" -m immediate -w -t 30 stop >/dev/null 2>&1 || true
        fi
    done
    ;;
*)
    echo "usage: postgres.sh start DIR ENV_FILE | stop DIR" >&2; exit 2;;
esac
