// Links of games (share.h, game-share.cpp): the pinned records made into
// links and read back, each kind of bad link with its one line, and a
// bounded run of mutated links, none of which may crash, read out of bounds
// or play a game that does not reach what it claims.  The real codec, zlib
// and the real rules, played unseen; no window.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "game-internal.h"
#include "random.h"
#include "share.h"

namespace {

const char *const PINNED[] = {"delivery.replay", "television.replay", "later-level.replay", "older-browser.replay"};
const char PAGE[] = "https://example.org/velk/";

replay_t read_pinned(const char *name)
{
    replay_t r = {};
    char error[256];
    std::string path = std::string("tests/replays/") + name;
    EXPECT_TRUE(replay_read_file(&r, path.c_str(), RANDOM_GENERATORS, error, sizeof(error))) << name << ": " << error;
    return r;
}

std::vector<uint8_t> pack(const replay_t *r)
{
    std::vector<uint8_t> bytes(share_pack_size(r));
    bytes.resize(share_pack(r, bytes.data(), bytes.size()));
    return bytes;
}

// The fragment of a link holding `bytes` as its compact form.
std::string link_of(const std::vector<uint8_t> &bytes)
{
    uint8_t *deflated;
    size_t n;
    EXPECT_TRUE(share_deflate(bytes.data(), bytes.size(), &deflated, &n));
    std::string text(share_base64_size(n), '\0');
    share_base64_write(deflated, n, text.data());
    free(deflated);
    return std::string("#") + SHARE_TAG + text;
}

std::string make_link(const replay_t *r)
{
    char error[256];
    char *link = share_make(r, PAGE, error, sizeof(error));
    EXPECT_NE(link, nullptr) << error;
    std::string s = link ? link : "";
    free(link);
    return s;
}

// Read a link as murv does: decoded, then its game played unseen.
bool load(const std::string &link, replay_t *r, std::string *error)
{
    char line[256] = "";
    bool ok = game_record_load(link.c_str(), r, line, sizeof(line));
    *error = line;
    return ok;
}

void append_varint(std::vector<uint8_t> *out, uint64_t v)
{
    while (v >= 0x80) {
        out->push_back((uint8_t)(v | 0x80));
        v >>= 7;
    }
    out->push_back((uint8_t)v);
}

// A compact form written field by field, for forms no record gives.
std::vector<uint8_t> form(uint8_t format, const char *generator, uint64_t draws, std::vector<uint64_t> items,
                          uint64_t claimed_items, uint64_t score, bool hash = true)
{
    std::vector<uint8_t> b;
    b.reserve(64 + 10 * items.size());
    for (uint8_t c : {format, (uint8_t)5, (uint8_t)'1', (uint8_t)'.', (uint8_t)'1', (uint8_t)'.', (uint8_t)'0'})
        b.push_back(c);
    b.push_back((uint8_t)strlen(generator));
    for (const char *g = generator; *g; g++)
        b.push_back((uint8_t)*g);
    append_varint(&b, draws);
    append_varint(&b, claimed_items);
    for (uint64_t v : items)
        append_varint(&b, v);
    append_varint(&b, score);
    for (int i = 0; hash && i < 8; i++)
        b.push_back(0x5a);
    return b;
}

}  // namespace

// Every pinned record goes into a link of a few dozen characters and comes
// back as the same record: its items, draws, score and final hash from the
// link, and every hash of 30 steps from playing it unseen.
TEST(ShareLink, EachPinnedRecordMakesALinkThatReadsBackAsTheSameRecord)
{
    for (const char *name : PINNED) {
        SCOPED_TRACE(name);
        replay_t rec = read_pinned(name);
        std::string link = make_link(&rec);
        ASSERT_EQ(link.rfind(std::string(PAGE) + "#v1.", 0), 0u) << link;
        EXPECT_LT(link.size(), 200u);
        // The compact form alone, without deflate: the same record.
        std::vector<uint8_t> bytes = pack(&rec);
        replay_t unpacked = {};
        char error[256];
        ASSERT_TRUE(share_unpack(&unpacked, bytes.data(), bytes.size(), RANDOM_GENERATORS, error, sizeof(error)))
            << error;
        EXPECT_EQ(unpacked.n_hashes, 0u);
        EXPECT_EQ(pack(&unpacked), bytes);
        replay_free(&unpacked);

        replay_t back = {};
        std::string line;
        ASSERT_TRUE(load(link, &back, &line)) << line;
        EXPECT_STREQ(back.version, rec.version);
        EXPECT_STREQ(back.random, rec.random);
        EXPECT_EQ(back.draws, rec.draws);
        EXPECT_EQ(back.steps, rec.steps);
        EXPECT_EQ(back.score, rec.score);
        EXPECT_EQ(back.final_hash, rec.final_hash);
        ASSERT_EQ(back.n_items, rec.n_items);
        for (uint32_t i = 0; i < rec.n_items; i++) {
            EXPECT_EQ(back.items[i].what, rec.items[i].what) << "item " << i;
            EXPECT_EQ(back.items[i].count, rec.items[i].count) << "item " << i;
            EXPECT_EQ(back.items[i].walk, rec.items[i].walk) << "item " << i;
        }
        ASSERT_EQ(back.n_hashes, rec.n_hashes);
        for (uint32_t i = 0; i < rec.n_hashes; i++)
            EXPECT_EQ(back.hashes[i], rec.hashes[i]) << "hash " << i;
        // Its fragment alone reads the same.
        replay_t fragment = {};
        ASSERT_TRUE(load(link.substr(link.find('#')), &fragment, &line)) << line;
        EXPECT_EQ(fragment.n_hashes, rec.n_hashes);
        replay_free(&fragment);
        replay_free(&back);
        replay_free(&rec);
    }
}

TEST(ShareLink, Base64urlWithoutPadding)
{
    struct {
        const char *bytes;
        const char *text;
    } cases[] = {
        {"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"foob", "Zm9vYg"}, {"\xfb\xff", "-_8"},
    };
    for (const auto &c : cases) {
        size_t n = strlen(c.bytes);
        std::string text(share_base64_size(n), '\0');
        EXPECT_EQ(share_base64_write(reinterpret_cast<const uint8_t *>(c.bytes), n, text.data()), strlen(c.text));
        EXPECT_EQ(text, c.text);
        uint8_t out[8];
        size_t got = 99;
        char error[128];
        ASSERT_TRUE(share_base64_read(c.text, strlen(c.text), out, &got, error, sizeof(error))) << error;
        EXPECT_EQ(std::string(reinterpret_cast<char *>(out), got), c.bytes);
    }
}

// Each way a link can be wrong gives one line saying how, and no record.
TEST(ShareLink, BadLinksGiveOneLineSayingWhatIsWrong)
{
    replay_t rec = read_pinned("delivery.replay");
    const std::string good = make_link(&rec);
    const std::string fragment = good.substr(good.find('#'));
    std::vector<uint8_t> bytes = pack(&rec);
    std::vector<uint8_t> trailing = bytes;
    trailing.push_back(0);
    std::vector<uint8_t> cut_form(bytes.begin(), bytes.end() - 3);
    replay_t liar = {};
    char error[256];
    ASSERT_TRUE(share_unpack(&liar, bytes.data(), bytes.size(), RANDOM_GENERATORS, error, sizeof(error)));
    liar.score += 420;
    std::string claims_more = link_of(pack(&liar));
    liar.score -= 420;
    liar.final_hash ^= 1;
    std::string other_end = link_of(pack(&liar));
    replay_free(&liar);
    std::vector<uint8_t> zeros(SHARE_PACKED_MAX + 1, 0);
    std::string base64_chars = fragment;
    base64_chars[10] = '*';
    std::string changed = fragment;
    changed[12] = changed[12] == 'A' ? 'B' : 'A';

    struct {
        const char *name;
        std::string link;
        const char *line;  // how the one line starts
    } cases[] = {
        {"no fragment", "https://example.org/velk/", "not a link to a game of Velk"},
        {"a foreign fragment", "https://example.org/velk/#top", "not a link to a game of Velk"},
        {"another format", "#v2.AAAA", "a game link of format 2; this game reads format 1"},
        {"cut short by half", fragment.substr(0, fragment.size() / 2 + (fragment.size() / 2 % 4 == 1)), "cut short"},
        {"cut short in a character", fragment.substr(0, 4 + 4 * 5 + 1), "cut short"},
        {"a character of another alphabet", base64_chars, "damaged: a character"},
        {"a character changed", changed, "damaged"},
        {"too long", "#v1." + std::string(SHARE_TEXT_MAX + 1, 'A'), "too large"},
        {"inflates too far", link_of(zeros), "too large"},
        {"bytes after the record", link_of(trailing), "damaged: bytes follow"},
        {"the compact form cut short", link_of(cut_form), "cut short"},
        {"a form of another version", link_of(form(2, "glibc", 0, {0}, 1, 0)), "damaged: version 2"},
        {"a huge count of items", link_of(form(1, "glibc", 0, {}, UINT32_MAX, 0)), "cut short"},
        {"more items than a uint32", link_of(form(1, "glibc", 0, {}, 1ull << 40, 0)), "damaged"},
        {"steps past the bound", link_of(form(1, "glibc", 0, {(uint64_t)SHARE_STEPS_MAX * 13, 0}, 2, 0)),
         "too large"},
        {"a run past the bound", link_of(form(1, "glibc", 0, {((uint64_t)SHARE_STEPS_MAX + 1) * 13}, 1, 0)),
         "damaged: an item"},
        {"an event with steps", link_of(form(1, "glibc", 0, {13 + 10}, 1, 0)), "damaged: an event"},
        {"five events in a row", link_of(form(1, "glibc", 0, {11, 12, 11, 12, 11}, 5, 0)), "damaged: more than 4"},
        {"draws past the bound", link_of(form(1, "glibc", REPLAY_DRAWS_MAX + 1, {}, 0, 0)), "damaged: the numbers"},
        {"another generator", link_of(form(1, "macos", 0, {}, 0, 0)), "recorded with the random numbers of macos"},
        {"a varint longer than needed", link_of({1, 1, 'x', 5, 'g', 'l', 'i', 'b', 'c', 0x80, 0x00}), "damaged"},
        {"no final hash", link_of(form(1, "glibc", 0, {}, 0, 0, false)), "cut short"},
        {"a score its game does not reach", claims_more, "damaged: its game does not play out"},
        {"an end its game does not reach", other_end, "damaged: its game does not play out"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        replay_t r = {};
        std::string line;
        EXPECT_FALSE(load(c.link, &r, &line));
        EXPECT_EQ(line.rfind(c.line, 0), 0u) << line;
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        EXPECT_EQ(r.items, nullptr);
        EXPECT_EQ(r.n_items, 0u);
    }
    replay_free(&rec);
}

// Mutated links, every kind a message or a fuzzer makes: cut anywhere,
// characters and bits changed, random text after the tag, random compact
// forms.  Each is a record that plays out to what it claims, or one line;
// bounded to a couple of seconds.
TEST(ShareLink, MutatedLinksNeverCrashAndEachIsARecordOrOneLine)
{
    std::mt19937 rng(20261218);
    std::vector<std::string> links;
    std::vector<std::vector<uint8_t>> forms;
    for (const char *name : PINNED) {
        replay_t rec = read_pinned(name);
        links.push_back(make_link(&rec));
        forms.push_back(pack(&rec));
        replay_free(&rec);
    }
    const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_#.=%/ ";
    auto start = std::chrono::steady_clock::now();
    int tried = 0, read = 0;
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(2)) {
        std::string link = links[rng() % links.size()];
        size_t tag = link.find('#') + 4;
        switch (rng() % 5) {
        case 0:  // cut short
            link.resize(tag + rng() % (link.size() - tag));
            break;
        case 1:  // characters changed
            for (unsigned k = rng() % 3 + 1; k--;)
                link[tag + rng() % (link.size() - tag)] = alphabet[rng() % (sizeof(alphabet) - 1)];
            break;
        case 2: {  // random text after the tag
            link.resize(tag);
            for (unsigned k = rng() % 200; k--;)
                link += alphabet[rng() % 64];
            break;
        }
        case 3: {  // bits of the compact form flipped, or a varint of claims put in
            std::vector<uint8_t> f = forms[rng() % forms.size()];
            if (rng() % 2) {
                for (unsigned k = rng() % 3 + 1; k--;)
                    f[rng() % f.size()] ^= (uint8_t)(1u << (rng() % 8));
            } else {
                std::vector<uint8_t> huge;
                append_varint(&huge, (uint64_t)rng() << (rng() % 40));
                f.insert(f.begin() + (long)(rng() % f.size()), huge.begin(), huge.end());
            }
            link = link_of(f);
            break;
        }
        default: {  // random bytes as the compact form
            std::vector<uint8_t> f(rng() % 64);
            for (auto &b : f)
                b = (uint8_t)rng();
            if (!f.empty() && rng() % 2)
                f[0] = SHARE_FORMAT;
            link = link_of(f);
            break;
        }
        }
        // A drawn count far above the pinned games' costs seconds to play,
        // and says nothing more here: those are read but not played.
        replay_t r = {};
        char line[256] = "";
        bool ok = share_read(&r, link.c_str(), link.size(), RANDOM_GENERATORS, line, sizeof(line));
        if (ok && r.draws < 100000 && r.steps < 30 * 60)
            ok = game_link_check(&r, line, sizeof(line));
        else if (ok)
            replay_free(&r);
        tried++;
        if (ok) {
            read++;
            EXPECT_EQ(r.n_hashes, r.steps / REPLAY_HASH_EVERY);
        } else {
            EXPECT_NE(line[0], 0) << link;
            EXPECT_EQ(strchr(line, '\n'), nullptr) << link;
            EXPECT_EQ(r.items, nullptr) << link;
        }
        replay_free(&r);
    }
    printf("     %d mutated links, %d of them whole games that play out\n", tried, read);
    EXPECT_GT(tried, 100);
}
