// libFuzzer target: any bytes as a link of a game.  The first byte says
// which door they come in by: even, the rest is a link's text (share_read:
// the fragment, base64url, inflate, the compact form); odd, the rest is a
// compact form already inflated (share_unpack, where the page hands it
// over).  Every input is a record or one error line, never a crash, a read
// out of bounds or a leak; a compact form that is read is the one
// share_pack writes for its record, byte for byte (there is one way to
// write each record), and a link that is read packs to a record that reads
// back the same.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "check.h"
#include "share.h"

static const char *const GENERATORS[] = {"glibc", "emscripten-musl", nullptr};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    replay_t r = {};
    char error[256];
    bool ok;
    if (data[0] % 2 == 0)
        ok = share_read(&r, reinterpret_cast<const char *>(data + 1), size - 1, GENERATORS, error, sizeof(error));
    else
        ok = share_unpack(&r, data + 1, size - 1, GENERATORS, error, sizeof(error));
    if (!ok) {
        ASSERT(error[0] && !strchr(error, '\n'));
        ASSERT(!r.items && !r.n_items);
        return 0;
    }
    size_t room = share_pack_size(&r);
    uint8_t *packed = static_cast<uint8_t *>(malloc(room));
    ASSERT(packed);
    size_t n = share_pack(&r, packed, room);
    if (data[0] % 2)
        ASSERT(n == size - 1 && !memcmp(packed, data + 1, n));
    replay_t again = {};
    ASSERT(share_unpack(&again, packed, n, GENERATORS, error, sizeof(error)));
    ASSERT(again.steps == r.steps && again.n_items == r.n_items && again.draws == r.draws &&
           again.score == r.score && again.final_hash == r.final_hash && !strcmp(again.version, r.version));
    for (uint32_t i = 0; i < r.n_items; i++)
        ASSERT(again.items[i].what == r.items[i].what && again.items[i].count == r.items[i].count &&
               again.items[i].walk == r.items[i].walk);
    free(packed);
    replay_free(&again);
    replay_free(&r);
    return 0;
}
