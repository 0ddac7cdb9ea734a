// Tests of the pad allocator: chunk sizes, block steps, reference counts,
// reuse of free chunks, zero filling, reset, failures and the assertions.
#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "check-testing.h"
#include "pad.h"

namespace {

// Frees the pad at the end of a test, and lifts any heap limit it set.
struct scoped_pad {
    pad_t *pad;
    scoped_pad(unsigned chunk_size, unsigned flags) : pad(pad_new(chunk_size, flags)) {}
    ~scoped_pad()
    {
        pad_fail_after(-1);
        if (pad)
            pad_free(pad);
    }
    pad_t *operator->() const { return pad; }
    operator pad_t *() const { return pad; }
};

unsigned list_length(const link_t *head)
{
    unsigned n = 0;
    for (const link_t *l = head->next; l != head; l = l->next)
        n++;
    return n;
}

pad_chunk_t *front(link_t *head)
{
    return link_empty(head) ? nullptr : link_entry(head->next, pad_chunk_t, link);
}

pad_chunk_t *chunk_of(void *block)
{
    pad_chunk_t *chunk;
    std::memcpy(&chunk, static_cast<char *>(block) - sizeof chunk, sizeof chunk);
    return chunk;
}

bool all_zero(const void *p, size_t n)
{
    const unsigned char *b = static_cast<const unsigned char *>(p);
    for (size_t i = 0; i < n; i++)
        if (b[i])
            return false;
    return true;
}

TEST(PadNew, RoundsChunkSizeUpToMultipleOf8192)
{
    struct {
        unsigned asked, chunk_size;
    } cases[] = {{1, 8192}, {320, 8192}, {3072, 8192}, {4608, 8192}, {8192, 8192}, {8193, 16384}, {16384, 16384}};
    for (auto c : cases) {
        scoped_pad pad(c.asked, PAD_ZERO);
        ASSERT_TRUE(pad.pad);
        EXPECT_EQ(pad->chunk_size, c.chunk_size) << "asked " << c.asked;
        EXPECT_EQ(pad->flags, unsigned(PAD_ZERO));
        EXPECT_EQ(pad->chunk, nullptr);
        EXPECT_TRUE(link_empty(&pad->free_chunks));
        EXPECT_TRUE(link_empty(&pad->used_chunks));
    }
}

TEST(PadGet, FirstRequestAllocatesExactlyOneChunk)
{
    scoped_pad pad(8192, PAD_ZERO);
    pad_fail_after(1);  // one heap request allowed: the chunk
    void *a = pad_get(pad, 16);
    ASSERT_TRUE(a);
    EXPECT_EQ(list_length(&pad->used_chunks), 1u);
    EXPECT_EQ(list_length(&pad->free_chunks), 0u);
    EXPECT_EQ(pad->chunk, front(&pad->used_chunks));
    EXPECT_EQ(chunk_of(a), pad->chunk);
    EXPECT_EQ(pad->chunk->pad, pad.pad);
    EXPECT_EQ(pad->chunk->n_refs, 2u);  // the block and being current
    EXPECT_EQ(static_cast<char *>(a), reinterpret_cast<char *>(pad->chunk + 1) + 8);
    EXPECT_EQ(pad_validate(pad), 1u);
}

TEST(PadGet, BlockStepIsSizePlusWordRoundedTo8)
{
    struct {
        unsigned size, step;
    } cases[] = {{0, 8}, {1, 16}, {7, 16}, {8, 16}, {9, 24}, {48, 56}, {160, 168}, {8184, 8192}};
    for (auto c : cases) {
        scoped_pad pad(8192, PAD_ZERO);
        char *a = static_cast<char *>(pad_get(pad, c.size));
        ASSERT_TRUE(a);
        EXPECT_EQ(pad->chunk->next_offset, c.step) << "size " << c.size;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 8, 0u);
        if (c.step * 2 <= pad->chunk_size) {
            char *b = static_cast<char *>(pad_get(pad, c.size));
            EXPECT_EQ(b - a, ptrdiff_t(c.step)) << "size " << c.size;  // distinct, even for 0 bytes
            EXPECT_EQ(pad->chunk->next_offset, 2 * c.step);
        }
    }
}

TEST(PadGet, LargestRequestFillsAWholeChunk)
{
    scoped_pad pad(8192, 0);
    void *a = pad_get(pad, 8184);
    ASSERT_TRUE(a);
    pad_chunk_t *first = pad->chunk;
    EXPECT_EQ(first->next_offset, 8192u);
    void *b = pad_get(pad, 8);  // no room left: a second chunk
    ASSERT_TRUE(b);
    EXPECT_NE(pad->chunk, first);
    EXPECT_EQ(list_length(&pad->used_chunks), 2u);
    pad_put(a);
    pad_put(b);
    EXPECT_EQ(pad_validate(pad), 0u);
}

TEST(PadDeath, RequestsBeyondTheChunk)
{
    // 8185 to 8192 bytes pass the size check but fit no chunk; more fail the size check.
    for (unsigned size : {8185u, 8188u, 8192u})
        EXPECT_ASSERTION(
            {
                pad_t *pad = pad_new(8192, PAD_ZERO);
                pad_get(pad, size);
            },
            "pad->chunk->next_offset <= pad->chunk_size")
            << size;
    for (unsigned size : {8193u, 16384u, UINT_MAX})
        EXPECT_ASSERTION(
            {
                pad_t *pad = pad_new(8192, PAD_ZERO);
                pad_get(pad, size);
            },
            "size <= pad->chunk_size")
            << size;
}

TEST(PadDeath, NullArguments)
{
    EXPECT_ASSERTION(pad_get(nullptr, 8), "pad");
    EXPECT_ASSERTION(pad_reset(nullptr), "pad");
    EXPECT_ASSERTION(pad_free(nullptr), "pad");
    EXPECT_ASSERTION(pad_put(nullptr), "ptr");
}

TEST(PadDeath, BrokenChunkWord)
{
    alignas(8) static unsigned char block[16];
    EXPECT_ASSERTION(pad_put(block + 8), "chunk");  // a null word in front of the block

    alignas(8) static pad_chunk_t orphan = {nullptr, {&orphan.link, &orphan.link}, 2, 0};
    pad_chunk_t *p = &orphan;
    std::memcpy(block, &p, sizeof p);
    EXPECT_ASSERTION(pad_put(block + 8), "chunk->pad");
}

TEST(PadDeath, ReferenceCounts)
{
    // Releasing a block twice: its retired chunk went free with the first
    // release.  (With PAD_ZERO the clearing also wipes the block's chunk word,
    // and the check on "chunk" catches it.)
    EXPECT_ASSERTION(
        {
            pad_t *pad = pad_new(8192, 0);
            void *a = pad_get(pad, 8184);
            pad_get(pad, 8);
            pad_put(a);
            pad_put(a);
        },
        "chunk->n_refs > 0");
    // The count of the current chunk wraps around.
    EXPECT_ASSERTION(
        {
            pad_t *pad = pad_new(8192, PAD_ZERO);
            pad_get(pad, 8);
            pad->chunk->n_refs = UINT32_MAX;
            pad_get(pad, 8);
        },
        "chunk->n_refs != 0");
    EXPECT_ASSERTION(
        {
            pad_t *pad = pad_new(8192, PAD_ZERO);
            pad_get(pad, 8);
            pad->chunk->pad = nullptr;
            pad_get(pad, 8);
        },
        "chunk->pad");
}

TEST(PadPut, ReleasingEveryBlockKeepsTheCurrentChunk)
{
    scoped_pad pad(8192, PAD_ZERO);
    std::vector<void *> blocks;
    for (int i = 0; i < 3; i++)
        blocks.push_back(pad_get(pad, 48));
    pad_chunk_t *chunk = pad->chunk;
    for (void *b : blocks)
        pad_put(b);
    EXPECT_EQ(pad->chunk, chunk);
    EXPECT_EQ(chunk->n_refs, 1u);
    EXPECT_EQ(list_length(&pad->used_chunks), 1u);
    EXPECT_TRUE(link_empty(&pad->free_chunks));
    // New blocks continue behind the released ones.
    char *next = static_cast<char *>(pad_get(pad, 48));
    EXPECT_EQ(next, static_cast<char *>(blocks[2]) + 56);
    EXPECT_EQ(chunk->next_offset, 4 * 56u);
    pad_put(next);
}

TEST(PadPut, RetiredChunkFreedByItsLastBlockIsTakenNext)
{
    scoped_pad pad(8192, PAD_ZERO);
    void *a = pad_get(pad, 5000);
    pad_chunk_t *first = pad->chunk;
    void *b = pad_get(pad, 5000);  // first is full now: a second chunk
    pad_chunk_t *second = pad->chunk;
    ASSERT_NE(first, second);
    EXPECT_EQ(front(&pad->used_chunks), second);  // new chunks go to the front
    EXPECT_EQ(first->n_refs, 1u);                 // retired, one live block
    pad_put(a);
    EXPECT_EQ(front(&pad->free_chunks), first);
    EXPECT_EQ(list_length(&pad->used_chunks), 1u);
    pad_fail_after(0);  // whatever comes next must not touch the heap
    void *c = pad_get(pad, 5000);  // second lacks room: first is taken again, from offset 0
    ASSERT_TRUE(c);
    EXPECT_EQ(pad->chunk, first);
    EXPECT_EQ(c, a);
    EXPECT_EQ(first->n_refs, 2u);
    EXPECT_EQ(second->n_refs, 1u);  // retired, b still lives
    EXPECT_EQ(pad_validate(pad), 2u);
    pad_put(b);
    pad_put(c);
}

TEST(PadGet, ChunkGivenUpWithNoLiveBlockIsTakenAgainAtOnce)
{
    scoped_pad pad(8192, PAD_ZERO);
    void *a = pad_get(pad, 8000);
    pad_chunk_t *chunk = pad->chunk;
    pad_put(a);
    pad_fail_after(0);
    void *b = pad_get(pad, 8000);  // no room: given up, freed, taken again
    EXPECT_EQ(b, a);
    EXPECT_EQ(pad->chunk, chunk);
    EXPECT_EQ(chunk->next_offset, 8008u);
    EXPECT_EQ(list_length(&pad->used_chunks) + list_length(&pad->free_chunks), 1u);
    pad_put(b);
}

TEST(PadZero, BlocksReadZeroAfterReleaseAndAfterReset)
{
    scoped_pad pad(8192, PAD_ZERO);
    // Dirty a chunk completely, retire it and release all its blocks.
    std::vector<void *> blocks;
    for (int i = 0; i < 8192 / 168; i++) {
        blocks.push_back(pad_get(pad, 160));
        std::memset(blocks.back(), 0xa5, 160);
    }
    pad_chunk_t *dirty = pad->chunk;
    void *other = pad_get(pad, 8000);
    for (void *b : blocks)
        pad_put(b);
    ASSERT_EQ(front(&pad->free_chunks), dirty);
    void *again = pad_get(pad, 8184);  // takes the freed chunk
    ASSERT_EQ(pad->chunk, dirty);
    EXPECT_TRUE(all_zero(again, 8184));
    std::memset(again, 0x5a, 8184);
    std::memset(other, 0x5a, 8000);

    pad_reset(pad);
    for (int i = 0; i < 2; i++) {
        void *p = pad_get(pad, 8184);
        EXPECT_TRUE(all_zero(p, 8184)) << i;
    }
}

TEST(PadZero, WithoutTheFlagChunksAreNotCleared)
{
    scoped_pad pad(8192, 2);  // other bits are ignored: no zero filling
    char *a = static_cast<char *>(pad_get(pad, 48));
    std::memset(a, 0x77, 48);
    pad_reset(pad);
    char *b = static_cast<char *>(pad_get(pad, 48));
    EXPECT_EQ(b, a);
    EXPECT_EQ(b[0], 0x77);
}

TEST(PadReset, KeepsEveryChunkAndStartsWithTheNewest)
{
    scoped_pad pad(8192, PAD_ZERO);
    for (int i = 0; i < 5; i++)
        pad_get(pad, 3000);  // two blocks per chunk: three chunks
    pad_chunk_t *newest = pad->chunk;
    EXPECT_EQ(list_length(&pad->used_chunks), 3u);
    pad_reset(pad);
    EXPECT_EQ(pad->chunk, nullptr);
    EXPECT_TRUE(link_empty(&pad->used_chunks));
    EXPECT_EQ(list_length(&pad->free_chunks), 3u);
    EXPECT_EQ(front(&pad->free_chunks), newest);
    EXPECT_EQ(pad_validate(pad), 0u);
    pad_fail_after(0);  // no heap request is needed to refill three chunks
    for (int i = 0; i < 6; i++)
        EXPECT_TRUE(pad_get(pad, 3000)) << i;
    EXPECT_EQ(list_length(&pad->used_chunks), 3u);
    EXPECT_FALSE(pad_get(pad, 3000));
}

TEST(PadPut, BlocksGoBackToTheirOwnPad)
{
    scoped_pad one(8192, PAD_ZERO), two(8192, PAD_ZERO);
    void *a = pad_get(one, 48);
    void *b = pad_get(two, 48);
    void *c = pad_get(two, 48);
    EXPECT_EQ(one->chunk->n_refs, 2u);
    EXPECT_EQ(two->chunk->n_refs, 3u);
    pad_put(b);
    EXPECT_EQ(one->chunk->n_refs, 2u);
    EXPECT_EQ(two->chunk->n_refs, 2u);
    pad_put(a);
    EXPECT_EQ(one->chunk->n_refs, 1u);
    EXPECT_EQ(pad_validate(one), 0u);
    EXPECT_EQ(pad_validate(two), 1u);
    pad_put(c);
}

TEST(PadFailure, ExhaustedHeap)
{
    pad_fail_after(0);
    EXPECT_EQ(pad_new(8192, PAD_ZERO), nullptr);
    pad_fail_after(-1);

    scoped_pad pad(8192, PAD_ZERO);
    void *a = pad_get(pad, 8000);
    std::memset(a, 1, 8000);
    pad_fail_after(0);
    EXPECT_EQ(pad_get(pad, 8000), nullptr);
    EXPECT_EQ(pad->chunk, nullptr);  // the full chunk was given up
    EXPECT_EQ(static_cast<char *>(a)[7999], 1);  // earlier blocks stay valid
    EXPECT_EQ(pad_validate(pad), 1u);
    pad_fail_after(-1);
    void *b = pad_get(pad, 8000);
    ASSERT_TRUE(b);
    EXPECT_EQ(list_length(&pad->used_chunks), 2u);
    pad_put(a);
    pad_put(b);
}

}  // namespace
