// slow-fsync.cpp: see slow-fsync.h.
#include "slow-fsync.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

std::atomic<unsigned> slow_ms{0};

}  // namespace

void slow_fsync_set(unsigned ms)
{
    slow_ms = ms;
}

extern "C" int fsync(int fd)
{
    // Read once, so both parts come from one value: 1500 gives 1 s and 500000000 ns. An
    // interrupted sleep resumes with what is left.
    if (unsigned ms = slow_ms) {
        struct timespec left = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
        while (nanosleep(&left, &left) && errno == EINTR) {
        }
    }
    // The raw system call, since calling fsync here would come back into this function.
    return (int)syscall(SYS_fsync, fd);
}
