#pragma once

namespace qm::pg {

// Windows' sockets work only once a program has started them (WSAStartup), which libpq does
// for itself on its first connection; the name lookup and the probe of a server that failed run
// before or beside it. Called before any of them; nothing elsewhere.
void startSockets();

} // namespace qm::pg
