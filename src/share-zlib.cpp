// share-zlib.cpp: the desktop's raw deflate for links (share.h), zlib's.
// The browser's page deflates with CompressionStream('deflate-raw'), the
// same format: a link made on either side reads on the other.
#include "share.h"

#include <climits>
#include <cstdlib>

#include <zlib.h>

bool share_deflate(const uint8_t *bytes, size_t n, uint8_t **out, size_t *out_n)
{
    *out = nullptr;
    *out_n = 0;
    if (n > UINT_MAX / 2)
        return false;
    z_stream z = {};
    // Raw deflate (negative window bits): no zlib header or checksum, what
    // CompressionStream('deflate-raw') reads.
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    uLong bound = deflateBound(&z, (uLong)n);
    uint8_t *buf = static_cast<uint8_t *>(malloc(bound));
    bool ok = false;
    if (buf) {
        z.next_in = const_cast<Bytef *>(bytes);
        z.avail_in = (uInt)n;
        z.next_out = buf;
        z.avail_out = (uInt)bound;
        ok = deflate(&z, Z_FINISH) == Z_STREAM_END;
    }
    deflateEnd(&z);
    if (!ok) {
        free(buf);
        return false;
    }
    *out = buf;
    *out_n = z.total_out;
    return true;
}

share_inflate_t share_inflate(const uint8_t *bytes, size_t n, uint8_t *out, size_t cap, size_t *out_n)
{
    *out_n = 0;
    if (n > UINT_MAX || cap > UINT_MAX)
        return SHARE_TOO_LARGE;
    z_stream z = {};
    int rc = inflateInit2(&z, -15);
    if (rc != Z_OK)
        return rc == Z_MEM_ERROR ? SHARE_NO_MEMORY : SHARE_DAMAGED;
    z.next_in = const_cast<Bytef *>(bytes);
    z.avail_in = (uInt)n;
    z.next_out = out;
    z.avail_out = (uInt)cap;
    // One call with all the input and the whole room: it stops at the
    // stream's end, at an error, or when the room is full.
    rc = inflate(&z, Z_FINISH);
    share_inflate_t result;
    if (rc == Z_STREAM_END)
        result = z.avail_in ? SHARE_DAMAGED : SHARE_INFLATED;  // bytes after the end
    else if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT)
        result = SHARE_DAMAGED;
    else if (rc == Z_MEM_ERROR)
        result = SHARE_NO_MEMORY;
    else if (z.avail_out == 0)
        result = SHARE_TOO_LARGE;  // the room is full and the stream goes on
    else
        result = SHARE_CUT_SHORT;  // the input ran out before the stream's end
    *out_n = z.total_out;
    inflateEnd(&z);
    return result;
}
