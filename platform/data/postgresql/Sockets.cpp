#include "Sockets.h"

#ifdef _WIN32
#include <winsock2.h>
#endif

namespace qm::pg {

void startSockets()
{
#ifdef _WIN32
    // Once for the program's life; a failure shows as the first socket call's own error.
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
#endif
}

} // namespace qm::pg
