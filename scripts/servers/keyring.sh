#!/usr/bin/env bash
# A private D-Bus session with an unlocked gnome-keyring secret service, for the keyring tests.
set -euo pipefail
cmd="$1"; dir="$2"
case "$cmd" in
start)
    env_file="$3"
    mkdir -p "$dir/home" "$dir/data" "$dir/run"
    chmod 700 "$dir/run"
    dbus-daemon --session --fork --nopidfile --address="unix:path=$dir/bus" \
        --print-pid=3 3>"$dir/dbus.pid" >/dev/null
    for _ in $(seq 50); do [ -S "$dir/bus" ] && break; sleep 0.1; done
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/bus" HOME="$dir/home" \
        XDG_DATA_HOME="$dir/data" XDG_RUNTIME_DIR="$dir/run"
    # The login keyring is created and unlocked with a throwaway password.
    echo -n "vorn-test-keyring" | gnome-keyring-daemon --unlock --components=secrets --daemonize \
        >"$dir/keyring.env" 2>"$dir/keyring.log"
    sed -n 's/^GNOME_KEYRING_PID=//p' "$dir/keyring.env" >"$dir/keyring.pid"
    for _ in $(seq 50); do
        busctl --address="$DBUS_SESSION_BUS_ADDRESS" status org.freedesktop.secrets >/dev/null 2>&1 && break
        sleep 0.1
    done
    echo "DBUS_SESSION_BUS_ADDRESS=unix:path=$dir/bus" >>"$env_file"
    echo "VORN_TEST_KEYRING=1" >>"$env_file"
    ;;
stop)
    for f in keyring.pid dbus.pid; do
        [ -s "$dir/$f" ] && kill "$(cat "$dir/$f")" 2>/dev/null || true
    done
    ;;
esac
