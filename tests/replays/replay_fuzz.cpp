// libFuzzer target: any bytes as a record's file.  The reader must answer
// every input with a record or one error line, never crash, read out of
// bounds or leak; a record it accepts must be written back as text it reads
// again to the same record.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "check.h"
#include "replay.h"

// The generator the reader compares a record's with: the desktop build's,
// which recorded the seeds, so that they are read past their header (a seed
// refused at its third line would leave the rest unfuzzed).
static const char *const GENERATOR = "glibc";

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    replay_t r = {};
    char error[256];
    if (!replay_read(&r, reinterpret_cast<const char *>(data), size, GENERATOR, error, sizeof(error))) {
        ASSERT(error[0] && !strchr(error, '\n'));
        return 0;
    }
    size_t n = replay_text_size(&r);
    char *text = static_cast<char *>(malloc(n));
    ASSERT(text);
    size_t len = replay_write(&r, text, n);
    replay_t again = {};
    ASSERT(replay_read(&again, text, len, GENERATOR, error, sizeof(error)));
    ASSERT(again.steps == r.steps && again.n_items == r.n_items && again.n_hashes == r.n_hashes &&
           again.final_hash == r.final_hash && again.score == r.score && again.draws == r.draws);
    free(text);
    replay_free(&again);
    replay_free(&r);
    return 0;
}
