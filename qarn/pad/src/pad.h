// pad.h: a chunked bump allocator for many small blocks of similar lifetime.
//
// A pad carves blocks one after the other out of its current chunk by moving
// an offset; a released block is never reused on its own.  Each chunk counts
// the blocks that still live in it, plus one while it is the current chunk, so
// releasing blocks never takes the current chunk away.  When the count of a
// retired chunk drops to zero the whole chunk goes to the pad's free list and
// is taken again (last in, first out) before the heap is asked for more.
// Memory only grows: chunks stay with the pad until pad_free, and pad_reset
// invalidates every block at once while keeping all chunks.
//
// Layout.  A chunk is one heap allocation: a pad_chunk_t header, then a data
// area of chunk_size bytes.  A block of `size` bytes takes size + 8 bytes,
// rounded up to a multiple of 8: a pointer word holding the chunk's address,
// then the block.  Blocks are 8-byte aligned, and pad_put finds a block's
// chunk from the word in front of it, so it needs no pad argument.
//
// Zero filling.  With PAD_ZERO every block reads as zero when handed out: new
// chunks come zero-filled from the heap, the used part of a chunk's data area
// (up to next_offset) is cleared each time the chunk becomes free (last block
// released, or pad_reset), and blocks are cut only from space of the current
// chunk never handed out since.  So beyond next_offset a chunk is all zero.
//
// Invariants: every chunk is in exactly one of free_chunks and used_chunks;
// the current chunk is in used_chunks; next_offset <= chunk_size; a chunk in
// used_chunks holds n_refs >= 1.
//
// Failures: when the heap is exhausted pad_new and pad_get return null; blocks
// handed out before stay valid.  Misuse (null pad or block, a request larger
// than the chunk, a block released twice) stops the program through ASSERT.
// A pad and its blocks belong to one thread.
#pragma once

#include <cstdint>
#include <cstring>

#include "check.h"
#include "link.h"

// Flag for pad_new: every block is handed out zero-filled.  Other bits are ignored.
constexpr unsigned PAD_ZERO = 1;

struct pad_chunk_t;

// The pad.  Read its fields, never write them.
struct pad_t {
    pad_chunk_t *chunk;   // current chunk blocks are carved from; null when new, after pad_reset
                          // and after a failed chunk allocation
    uint32_t chunk_size;  // usable bytes in every chunk; a multiple of 8192
    uint32_t flags;       // PAD_ZERO or not
    link_t free_chunks;   // chunks holding no live block and not current; front taken first
    link_t used_chunks;   // the current chunk and every chunk still holding live blocks; newest first
};

// The header at the start of every chunk; the data area follows it.  Its
// size is a multiple of 8 on 32-bit targets too (WebAssembly), where its
// fields add up to 20 bytes.
struct alignas(8) pad_chunk_t {
    pad_t *pad;            // the owning pad
    link_t link;           // place in the pad's free_chunks or used_chunks
    uint32_t n_refs;       // one per live block, plus one while current
    uint32_t next_offset;  // first byte of the data area not yet handed out
};

static_assert(sizeof(pad_chunk_t) % 8 == 0, "the data area behind the header must stay 8-byte aligned");

// --- Lifecycle ---

// A new pad whose chunks hold chunk_size bytes rounded up to a multiple of 8192
// (320, 3072 and 4608 all give 8192).  Allocates no chunk yet.  Null when the
// heap is exhausted.
pad_t *pad_new(unsigned chunk_size, unsigned flags);

// Invalidates every block of the pad and gives all its memory, the pad record
// included, back to the heap.
void pad_free(pad_t *pad);

// --- Changes ---

// A block of `size` bytes, 8-byte aligned (zero-filled with PAD_ZERO), valid
// until pad_put, pad_reset or pad_free; null when the heap is exhausted.  size
// must be at most chunk_size - 8.  Calls the heap only when the current chunk
// lacks room and no free chunk is left.  (Inline, below.)
inline void *pad_get(pad_t *pad, unsigned size);

// Releases a block obtained from any pad; the block must not be used again.
// (Inline, below.)
inline void pad_put(void *ptr);

// Invalidates every block of the pad at once.  All chunks stay with the pad for
// reuse: no memory goes back to the heap.  The next pad_get starts with the
// chunk that was started most recently.
void pad_reset(pad_t *pad);

// --- Checks, for tests ---

// Walks both chunk lists and asserts the invariants above; returns the number
// of live blocks of the pad.  Takes time proportional to the number of chunks:
// not for the hot path.
unsigned pad_validate(const pad_t *pad);

// Test hook.  After n more successful heap requests (pad records and chunks,
// all pads together) every further request fails as an exhausted heap would,
// until the hook is called again; n < 0, the default, lifts the limit.  Lets
// tests make memory run out at an exact point.  Not thread-safe.
void pad_fail_after(long n);

// --- Inline fast paths ---
//
// pad_get and pad_put run once per block, so their common cases (room in
// the current chunk; a chunk that keeps other references) are inline here
// and cost no call; taking another chunk and freeing one live in pad.cpp.
// The steps they share with pad.cpp are the pad's own, not for callers.

namespace pad_internal {

// Gives up the current chunk, which lacks room, and makes another one
// current: the front free chunk, or a new one.  Null when the heap refuses.
pad_chunk_t *take_chunk(pad_t *pad);

// Sends a chunk whose last reference went to the front of its pad's free list.
void chunk_release(pad_chunk_t *chunk);

// Takes one reference on a chunk.
inline void chunk_ref(pad_chunk_t *chunk)
{
    ASSERT(chunk->pad);
    chunk->n_refs++;
    ASSERT(chunk->n_refs != 0);
}

// Drops one reference on a chunk; the last one frees it.
inline void chunk_unref(pad_chunk_t *chunk)
{
    ASSERT(chunk);
    ASSERT(chunk->pad);
    ASSERT(chunk->n_refs > 0);
    if (chunk->n_refs != 1)
        chunk->n_refs--;
    else
        chunk_release(chunk);
}

}  // namespace pad_internal

inline void *pad_get(pad_t *pad, unsigned size)
{
    ASSERT(pad);
    ASSERT(size <= pad->chunk_size);
    // size <= chunk_size < 2^32 - 8191, so neither sum wraps.
    uint32_t need = (size + 15u) & ~7u;
    pad_chunk_t *chunk = pad->chunk;
    if (!chunk || uint64_t(chunk->next_offset) + need > pad->chunk_size) {
        chunk = pad_internal::take_chunk(pad);
        if (!chunk)
            return nullptr;
    }
    pad_internal::chunk_ref(chunk);
    char *word = reinterpret_cast<char *>(chunk + 1) + chunk->next_offset;
    pad->chunk->next_offset += need;
    ASSERT(pad->chunk->next_offset <= pad->chunk_size);
    // The word is stored last, so the compiler need not reload the pad's
    // fields after a store it cannot tell apart from them.
    std::memcpy(word, &chunk, sizeof chunk);
    return word + sizeof chunk;
}

inline void pad_put(void *ptr)
{
    ASSERT(ptr);
    pad_chunk_t *chunk;
    std::memcpy(&chunk, static_cast<char *>(ptr) - sizeof chunk, sizeof chunk);
    pad_internal::chunk_unref(chunk);
}
