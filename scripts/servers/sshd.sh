#!/usr/bin/env bash
# sshd.sh start DIR ENV_FILE | stop DIR
# An OpenSSH server (Debian's openssh-server) on a free loopback port with its own host keys
# and config, everything under DIR, for the SSH tunnel tests:
#   - a test user made for this run (deleted at stop) with a random password and authorized
#     Ed25519, ECDSA, RSA (passphrase), RSA in the older PEM format (passphrase) and encrypted
#     Ed25519 (passphrase) keys; a DSA key and a corrupt key file that are refused;
#   - known_hosts files for "[127.0.0.1]:PORT": plain, hashed (ssh-keygen -H), ECDSA only,
#     a changed key, and a revoked key.
# Keys and passwords are made here at start; nothing secret lives in the repository.
set -euo pipefail
cmd="${1:-}"; dir="${2:-}"
[ -n "$dir" ] || { echo "usage: sshd.sh start DIR ENV_FILE | stop DIR" >&2; exit 2; }

# shellcheck source=../lib/ports.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib/ports.sh"

keygen() { # type file passphrase [bits]
    ssh-keygen -q -t "$1" ${4:+-b "$4"} -N "$3" -C "vorn-test-$1" -f "$2"
}

start() {
    local env_file="$1"
    dir="$(cd "$dir" && pwd)"
    find "$dir" -mindepth 1 -delete # keys of an earlier start would stop ssh-keygen
    chmod 755 "$dir"
    mkdir -p /run/sshd

    # Host keys: the server offers Ed25519 and ECDSA.
    keygen ed25519 "$dir/host_ed25519" ""
    keygen ecdsa "$dir/host_ecdsa" "" 256
    keygen ed25519 "$dir/other_host_ed25519" ""

    # Client keys.
    local passphrase password user
    passphrase="$(openssl rand -hex 12)"
    password="$(openssl rand -hex 12)"
    keygen ed25519 "$dir/id_ed25519" ""
    keygen ed25519 "$dir/id_ed25519_encrypted" "$passphrase"
    keygen rsa "$dir/id_rsa" "$passphrase" 3072
    keygen ecdsa "$dir/id_ecdsa" "" 384
    ssh-keygen -q -t rsa -b 2048 -m PEM -N "$passphrase" -C vorn-test-pem -f "$dir/id_rsa_pem"
    ssh-keygen -q -t dsa -N "" -f "$dir/id_dsa" 2>/dev/null || true
    head -c 300 "$dir/id_ed25519" > "$dir/id_corrupt"
    chmod 600 "$dir/id_corrupt" # unreadable for its content, not for its mode
    cat "$dir"/id_ed25519.pub "$dir"/id_ed25519_encrypted.pub "$dir"/id_rsa.pub \
        "$dir"/id_ecdsa.pub "$dir"/id_rsa_pem.pub > "$dir/authorized_keys"
    chmod 644 "$dir/authorized_keys"

    # A user of this run only; sshd without PAM needs a real password hash.
    user="vorn-ssh-$(openssl rand -hex 4)"
    useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin \
        --password "$(openssl passwd -6 "$password")" "$user"
    echo "$user" > "$dir/user"

    local port
    for _ in 1 2 3 4 5; do
        port="$(free_port)"
        cat > "$dir/sshd_config" <<CONF
Port $port
ListenAddress 127.0.0.1
HostKey $dir/host_ed25519
HostKey $dir/host_ecdsa
PidFile $dir/sshd.pid
AuthorizedKeysFile $dir/authorized_keys
AllowUsers $user
UsePAM no
StrictModes no
PasswordAuthentication yes
KbdInteractiveAuthentication no
PubkeyAuthentication yes
PermitRootLogin no
AllowTcpForwarding yes
AllowAgentForwarding no
X11Forwarding no
PermitTTY no
PrintMotd no
MaxStartups 100:30:200
MaxSessions 100
LogLevel VERBOSE
CONF
        rm -f "$dir/sshd.pid"
        /usr/sbin/sshd -f "$dir/sshd_config" -E "$dir/sshd.log"
        for _ in $(seq 1 50); do
            [ -s "$dir/sshd.pid" ] && port_in_use "$port" && break
            sleep 0.1
        done
        if [ -s "$dir/sshd.pid" ] && port_in_use "$port"; then break; fi
        port=""
    done
    [ -n "$port" ] || { echo "sshd did not start; see $dir/sshd.log" >&2; cat "$dir/sshd.log" >&2; exit 1; }

    # known_hosts files as ssh would have written them after a first connection.
    local name="[127.0.0.1]:$port" ed ecdsa other
    ed="$(cut -d' ' -f1,2 "$dir/host_ed25519.pub")"
    ecdsa="$(cut -d' ' -f1,2 "$dir/host_ecdsa.pub")"
    other="$(cut -d' ' -f1,2 "$dir/other_host_ed25519.pub")"
    printf '%s %s\n' "$name" "$ed" > "$dir/known_hosts"
    cp "$dir/known_hosts" "$dir/known_hosts_hashed"
    ssh-keygen -q -H -f "$dir/known_hosts_hashed" >/dev/null 2>&1
    rm -f "$dir/known_hosts_hashed.old"
    printf '%s %s\n' "$name" "$ecdsa" > "$dir/known_hosts_ecdsa"
    printf '%s %s\n' "$name" "$other" > "$dir/known_hosts_changed"
    printf '%s %s\n@revoked * %s\n' "$name" "$ed" "$ed" > "$dir/known_hosts_revoked"
    : > "$dir/known_hosts_empty"

    cat >> "$env_file" <<ENV
VORN_TEST_SSH_HOST=127.0.0.1
VORN_TEST_SSH_PORT=$port
VORN_TEST_SSH_USER=$user
VORN_TEST_SSH_PASSWORD=$password
VORN_TEST_SSH_KEY_PASSPHRASE=$passphrase
VORN_TEST_SSH_KEY_ED25519=$dir/id_ed25519
VORN_TEST_SSH_KEY_ED25519_ENCRYPTED=$dir/id_ed25519_encrypted
VORN_TEST_SSH_KEY_RSA=$dir/id_rsa
VORN_TEST_SSH_KEY_ECDSA=$dir/id_ecdsa
VORN_TEST_SSH_KEY_RSA_PEM=$dir/id_rsa_pem
VORN_TEST_SSH_KEY_DSA=$dir/id_dsa
VORN_TEST_SSH_KEY_CORRUPT=$dir/id_corrupt
VORN_TEST_SSH_KNOWN_HOSTS=$dir/known_hosts
VORN_TEST_SSH_KNOWN_HOSTS_HASHED=$dir/known_hosts_hashed
VORN_TEST_SSH_KNOWN_HOSTS_ECDSA=$dir/known_hosts_ecdsa
VORN_TEST_SSH_KNOWN_HOSTS_CHANGED=$dir/known_hosts_changed
VORN_TEST_SSH_KNOWN_HOSTS_REVOKED=$dir/known_hosts_revoked
VORN_TEST_SSH_KNOWN_HOSTS_EMPTY=$dir/known_hosts_empty
VORN_TEST_SSH_PID_FILE=$dir/sshd.pid
ENV
}

stop() {
    if [ -s "$dir/sshd.pid" ]; then
        local pid child
        pid="$(cat "$dir/sshd.pid")"
        # The listener first, then the connections it forked (by their ids).
        for child in $(pgrep -P "$pid" || true); do kill "$child" 2>/dev/null || true; done
        kill "$pid" 2>/dev/null || true
        for _ in $(seq 1 30); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        rm -f "$dir/sshd.pid"
    fi
    if [ -s "$dir/user" ]; then
        userdel --force "$(cat "$dir/user")" 2>/dev/null || true
        rm -f "$dir/user"
    fi
}

case "$cmd" in
start) start "${3:?ENV_FILE}" ;;
stop) stop ;;
*) echo "usage: sshd.sh start DIR ENV_FILE | stop DIR" >&2; exit 2 ;;
esac
