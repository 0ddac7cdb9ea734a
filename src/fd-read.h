// fd-read.h: read a descriptor until a buffer is full or the file ends.
#pragma once

#include <cstddef>

#include <sys/types.h>

// Read from `fd` into `buf` until `size` bytes are in or the file ends,
// reading again after a signal interrupted a read.  The bytes read (fewer
// than `size` only at the end of the file), or -1 with errno set by the
// read that failed.
ssize_t fd_read(int fd, void *buf, size_t size);
