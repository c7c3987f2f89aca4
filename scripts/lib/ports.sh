# Sourced by the server scripts: free loopback ports for servers started by hand.
port_in_use() { ss -Htln "sport = :$1" | grep -q .; }

free_port() {
    local p
    for _ in $(seq 1 200); do
        p=$((20000 + RANDOM % 40000))
        port_in_use "$p" || { echo "$p"; return; }
    done
    echo "no free port" >&2; return 1
}
