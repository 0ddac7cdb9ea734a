// share-web.cpp: a browser build's deflate for links (share.h): none.  The
// page deflates and inflates them itself (CompressionStream, web/link.js)
// and hands the program the compact form (page.h), so these refuse.
#include "share.h"

bool share_deflate(const uint8_t *, size_t, uint8_t **out, size_t *out_n)
{
    *out = nullptr;
    *out_n = 0;
    return false;
}

share_inflate_t share_inflate(const uint8_t *, size_t, uint8_t *, size_t, size_t *out_n)
{
    *out_n = 0;
    return SHARE_NOT_HERE;
}
