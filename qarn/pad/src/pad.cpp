// pad.cpp: chunks with reference counts; see pad.h for the design.
#include "pad.h"

#include <cstdlib>
#include <cstring>

#include "check.h"

namespace {

// Remaining heap requests granted before pads fail on purpose; < 0: no limit.
long pad_heap_budget = -1;

// Whether the next heap request may go to the heap (see pad_fail_after).
bool _pad_heap_grant()
{
    if (pad_heap_budget < 0)
        return true;
    if (pad_heap_budget == 0)
        return false;
    pad_heap_budget--;
    return true;
}

char *chunk_data(pad_chunk_t *chunk)
{
    return reinterpret_cast<char *>(chunk + 1);
}

// Clears a zero-filling pad's chunk for its next use.  Only the bytes before
// next_offset were ever handed out since the chunk was last clear, so only
// they need clearing: a chunk given up early, or reset, costs what it used.
void _pad_chunk_clear(pad_chunk_t *chunk)
{
    std::memset(chunk_data(chunk), 0, chunk->next_offset);
}

}  // namespace

void pad_fail_after(long n)
{
    pad_heap_budget = n;
}

// The last reference of a chunk went: it moves to the front of the free
// list, cleared for its next use when the pad zero-fills.  A free chunk keeps
// n_refs 0, so a block released twice is caught by the check on n_refs.
void pad_internal::chunk_release(pad_chunk_t *chunk)
{
    pad_t *pad = chunk->pad;
    chunk->n_refs = 0;
    link_remove(&chunk->link);
    link_prepend(&pad->free_chunks, &chunk->link);
    if (pad->flags & PAD_ZERO)
        _pad_chunk_clear(chunk);
}

pad_t *pad_new(unsigned chunk_size, unsigned flags)
{
    if (!_pad_heap_grant())
        return nullptr;
    pad_t *pad = static_cast<pad_t *>(std::malloc(sizeof(pad_t)));
    if (!pad)
        return nullptr;
    pad->chunk = nullptr;
    pad->chunk_size = (chunk_size + 8191u) & ~8191u;
    pad->flags = flags;
    link_init(&pad->free_chunks);
    link_init(&pad->used_chunks);
    return pad;
}

// The pad is left without a current chunk when the heap refuses.
pad_chunk_t *pad_internal::take_chunk(pad_t *pad)
{
    if (pad->chunk) {
        pad_chunk_t *old = pad->chunk;
        pad->chunk = nullptr;
        chunk_unref(old);
    }
    pad_chunk_t *chunk;
    if (!link_empty(&pad->free_chunks)) {
        chunk = link_entry(pad->free_chunks.next, pad_chunk_t, link);
        link_remove(&chunk->link);
    } else {
        if (!_pad_heap_grant())
            return nullptr;
        std::size_t bytes = sizeof(pad_chunk_t) + pad->chunk_size;
        void *mem = (pad->flags & PAD_ZERO) ? std::calloc(1, bytes) : std::malloc(bytes);
        if (!mem)
            return nullptr;
        chunk = static_cast<pad_chunk_t *>(mem);
    }
    chunk->pad = pad;
    chunk->n_refs = 1;
    chunk->next_offset = 0;
    link_prepend(&pad->used_chunks, &chunk->link);
    pad->chunk = chunk;
    return chunk;
}

void pad_reset(pad_t *pad)
{
    ASSERT(pad);
    pad->chunk = nullptr;
    link_t *pos, *n;
    link_for_each_safe(pos, n, &pad->used_chunks) {
        pad_chunk_t *chunk = link_entry(pos, pad_chunk_t, link);
        chunk->n_refs = 0;
        if (pad->flags & PAD_ZERO)
            _pad_chunk_clear(chunk);
    }
    link_splice_front(&pad->free_chunks, &pad->used_chunks);
}

void pad_free(pad_t *pad)
{
    ASSERT(pad);
    pad_reset(pad);
    link_t *pos, *n;
    link_for_each_safe(pos, n, &pad->free_chunks)
        std::free(link_entry(pos, pad_chunk_t, link));
    std::free(pad);
}

unsigned pad_validate(const pad_t *pad)
{
    ASSERT(pad);
    ASSERT(pad->chunk_size % 8192 == 0);
    pad_t *p = const_cast<pad_t *>(pad);
    bool current_seen = !p->chunk;
    unsigned live = 0;
    link_t *pos;
    for (pos = p->used_chunks.next; pos != &p->used_chunks; pos = pos->next) {
        ASSERT(pos->next->prev == pos);
        pad_chunk_t *chunk = link_entry(pos, pad_chunk_t, link);
        ASSERT(chunk->pad == pad);
        ASSERT(chunk->next_offset <= pad->chunk_size);
        ASSERT(chunk->n_refs >= 1);
        current_seen |= chunk == p->chunk;
        live += chunk->n_refs - (chunk == p->chunk);
    }
    ASSERT(current_seen);
    for (pos = p->free_chunks.next; pos != &p->free_chunks; pos = pos->next) {
        ASSERT(pos->next->prev == pos);
        pad_chunk_t *chunk = link_entry(pos, pad_chunk_t, link);
        ASSERT(chunk->pad == pad);
        ASSERT(chunk != p->chunk);
        ASSERT(chunk->n_refs == 0);
    }
    return live;
}
