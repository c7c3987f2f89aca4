#pragma once

#include <netinet/in.h>
#include <optional>
#include <sys/types.h>

namespace vorn {

// The user id that owns the client socket of a TCP connection accepted on `listener`, asked
// of the kernel by its address pair (sock_diag). Nothing when the kernel cannot tell, for
// example because the client already closed its socket.
std::optional<uid_t> loopbackPeerUid(const sockaddr_in& peer, const sockaddr_in& listener);

} // namespace vorn
