/*
 * Points descriptors 0 to 2 at /dev/null, then closes everything from 3 up.
 */
#include "CallerHandles.h"

#include <fcntl.h>
#include <unistd.h>

void dropCallerHandles() {
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
        // If 0, 1 or 2 was closed on entry, open() may have returned it, and it must then stay
        // open.
        if (null > 2) ::close(null);
    }
    ::close_range(3, ~0U, 0);
}
