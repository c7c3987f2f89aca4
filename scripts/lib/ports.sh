# Sourced by the server scripts: free loopback ports for servers started by hand.
port_in_use() { ss -Htln "sport = :$1" | grep -q .; }

# Below the kernel's range for outgoing connections: a client socket that happens to take the same
# port number as its local end would keep a server from listening on it (the many loopback
# connections of a test run make that likely).
free_port() {
    local p low=32768 high
    read -r low high < /proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || true
    [ "$low" -gt 12000 ] || low=32768
    for _ in $(seq 1 200); do
        p=$((10000 + RANDOM % (low - 10000)))
        port_in_use "$p" || { echo "$p"; return; }
    done
    echo "no free port" >&2; return 1
}
