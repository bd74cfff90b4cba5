// Who is at the other end of a loopback TCP connection: whether the socket
// that connected belongs to this process or one it started (WebKit's
// network process, also inside its sandbox), found through /proc: the
// connection's socket in the kernel's TCP table, then that socket among the
// open descriptors of this process's descendants. So the engine's proxy
// serves WebKit alone, not any local process that finds its port.
#pragma once

#include <cstdint>

namespace web::webkit {

// `peerPort` is the connecting side's port, `localPort` the listening
// side's (both on 127.0.0.1 or ::1).
bool loopbackPeerIsOurs(uint16_t peerPort, uint16_t localPort);

}  // namespace web::webkit
