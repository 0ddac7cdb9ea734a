// fd-read.cpp: see fd-read.h.  A plain descriptor, no stdio stream: a
// stream allocates its buffer.
#include "fd-read.h"

#include <cerrno>

#include <unistd.h>

ssize_t fd_read(int fd, void *buf, size_t size)
{
    char *at = static_cast<char *>(buf);
    size_t n = 0;
    while (n < size) {
        ssize_t got = read(fd, at + n, size - n);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        n += (size_t)got;
    }
    return (ssize_t)n;
}
