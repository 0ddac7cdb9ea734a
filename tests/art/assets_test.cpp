// The sound files the game reads from assets/: their formats, lengths and
// levels read straight from the files, and SDL_mixer loading each of them as
// the game does.
#include <SDL.h>
#include <SDL_mixer.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#ifdef VELK_HAVE_VORBISFILE
#include <vorbis/vorbisfile.h>
#endif

namespace {

std::string asset(const char *name)
{
    return std::string(VELK_ASSETS_DIR) + "/" + name;
}

// A file that cannot be opened gives the same empty vector as an empty one, so tests that parse
// the bytes assert they are not empty first.
std::vector<uint8_t> read_file(const std::string &path)
{
    std::vector<uint8_t> bytes;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return bytes;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
        bytes.insert(bytes.end(), buf, buf + n);
    fclose(f);
    return bytes;
}

// The top byte is widened to unsigned before its shift, because 0x80 or more shifted by 24 would
// not fit an int. Bytes 44 AC 00 00 (hex) give 68 + 44032 = 44100.
uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Full scale, 32768, is 0 dBFS and 16384 is about -6.02. A peak of 0 gives minus infinity, which
// passes upper bounds and fails lower ones.
double dbfs(int peak) { return 20.0 * std::log10(peak / 32768.0); }

// What a WAV file says about itself, from its fmt and data chunks.
struct wav_info_t {
    bool ok = false;
    uint16_t format = 0, channels = 0, bits = 0;
    uint32_t rate = 0;
    size_t frames = 0;
    int peak = 0;   // largest sample magnitude
};

// Walks the chunks in file order and steps over those it does not know. Samples count only when a
// fmt chunk came first and gave 16 bits and at least one channel; otherwise ok stays false. A
// chunk running past the end stops the walk, keeping what was read before it.
wav_info_t wav_read(const std::vector<uint8_t> &b)
{
    wav_info_t w;
    if (b.size() < 12 || memcmp(b.data(), "RIFF", 4) || memcmp(b.data() + 8, "WAVE", 4))
        return w;
    bool have_fmt = false;
    for (size_t at = 12; at + 8 <= b.size();) {
        uint32_t size = le32(&b[at + 4]);
        const uint8_t *body = &b[at + 8];
        if (at + 8 + size > b.size())
            return w;
        if (!memcmp(&b[at], "fmt ", 4) && size >= 16) {
            w.format = le16(body);
            w.channels = le16(body + 2);
            w.rate = le32(body + 4);
            w.bits = le16(body + 14);
            have_fmt = true;
        } else if (!memcmp(&b[at], "data", 4) && have_fmt && w.bits == 16 && w.channels) {
            // Bytes to samples to frames: 88200 bytes of mono are 44100 frames, one second at
            // 44100 Hz.
            w.frames = size / 2 / w.channels;
            // The sign comes back through int16_t, and the widening to int lets -32768 have the
            // magnitude 32768. An odd last byte is left out.
            for (uint32_t i = 0; i + 1 < size; i += 2)
                w.peak = std::max(w.peak, std::abs(static_cast<int>(static_cast<int16_t>(le16(body + i)))));
            w.ok = true;
        }
        // RIFF pads odd chunks to an even length without counting the pad byte: a size of 5 moves
        // on by 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
    return w;
}

// What an Ogg Vorbis file says about itself: the identification header on
// the first page, and the length from the last page's granule position.
struct ogg_info_t {
    bool ok = false;
    uint8_t channels = 0;
    uint32_t rate = 0;
    double seconds = 0;
};

ogg_info_t ogg_read(const std::vector<uint8_t> &b)
{
    ogg_info_t o;
    // The minimum length also allows the read of b[26] and keeps b.size() - 27 below from wrapping
    // around.
    if (b.size() < 58 || memcmp(b.data(), "OggS", 4))
        return o;
    // Byte 26 counts the entries of the segment table that follows the 27-byte page header, one
    // byte each. With one entry the first packet starts at 28.
    size_t packet = 27 + b[26];
    if (packet + 16 > b.size() || b[packet] != 1 || memcmp(&b[packet + 1], "vorbis", 6))
        return o;
    o.channels = b[packet + 11];
    o.rate = le32(&b[packet + 12]);
    // Searches backwards from the last place a whole page header fits, so the first match is the
    // one nearest the end and its granule bytes are in range. Offset 0 is not tried: a file with
    // only its first page keeps 0 seconds and fails the minimum length.
    for (size_t at = b.size() - 27; at > 0; at--)
        if (!memcmp(&b[at], "OggS", 4)) {
            uint64_t granule = 0;
            // The granule position is eight little-endian bytes at offset 6 of the page, gathered
            // from the highest down. In Vorbis it counts frames, so 441000 at 44100 Hz is 10
            // seconds.
            for (int i = 7; i >= 0; i--)
                granule = granule << 8 | b[at + 6 + i];
            o.seconds = static_cast<double>(granule) / o.rate;
            break;
        }
    o.ok = o.rate > 0;
    return o;
}

struct effect_case_t {
    const char *file;
};

// GoogleTest finds this by argument type and prints the file name in place of the struct's raw
// bytes.
void PrintTo(const effect_case_t &c, std::ostream *os) { *os << c.file; }

class effect_test : public testing::TestWithParam<effect_case_t> {};

TEST_P(effect_test, is_short_16_bit_pcm_at_44100_hz_peaking_near_minus_13_dbfs)
{
    std::vector<uint8_t> bytes = read_file(asset(GetParam().file));
    ASSERT_FALSE(bytes.empty()) << GetParam().file;
    wav_info_t w = wav_read(bytes);
    ASSERT_TRUE(w.ok) << GetParam().file;
    EXPECT_EQ(w.format, 1);
    EXPECT_EQ(w.bits, 16);
    EXPECT_EQ(w.rate, 44100u);
    EXPECT_TRUE(w.channels == 1 || w.channels == 2);
    double seconds = static_cast<double>(w.frames) / w.rate;
    EXPECT_GE(seconds, 0.2);
    EXPECT_LE(seconds, 1.0);
    EXPECT_LT(w.peak, 32767) << "clipped";
    // Normalised alike; the channel volumes (sfx.h) set each one's level in the mix.
    EXPECT_GT(dbfs(w.peak), -15.0);
    // Together the two bounds accept peaks from 5828 to 9235.
    EXPECT_LT(dbfs(w.peak), -11.0);
}

INSTANTIATE_TEST_SUITE_P(assets, effect_test,
                         testing::Values(effect_case_t{"baby-infected.wav"}, effect_case_t{"baby-held.wav"},
                                         effect_case_t{"baby-rescued.wav"}, effect_case_t{"adult-infected.wav"}),
                         [](const testing::TestParamInfo<effect_case_t> &info) {
                             // GoogleTest takes only letters, digits and underscores in these
                             // names, so baby-infected.wav becomes baby_infected.
                             std::string name = info.param.file;
                             name = name.substr(0, name.find('.'));
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

TEST(assets, the_four_effects_are_four_different_sounds)
{
    // The set compares whole files byte for byte, so two copies of one file fall into one entry
    // and the size drops to 3.
    std::set<std::vector<uint8_t>> seen;
    for (const char *f : {"baby-infected.wav", "baby-held.wav", "baby-rescued.wav", "adult-infected.wav"})
        seen.insert(read_file(asset(f)));
    EXPECT_EQ(seen.size(), 4u);
}

struct tune_case_t {
    const char *file;
    double min_seconds, max_seconds;
};

void PrintTo(const tune_case_t &c, std::ostream *os) { *os << c.file; }

class tune_test : public testing::TestWithParam<tune_case_t> {};

TEST_P(tune_test, is_stereo_ogg_vorbis_at_44100_hz_of_the_right_length)
{
    const tune_case_t &c = GetParam();
    std::vector<uint8_t> bytes = read_file(asset(c.file));
    ASSERT_FALSE(bytes.empty()) << c.file;
    EXPECT_LT(bytes.size(), 2u * 1024 * 1024) << c.file;
    ogg_info_t o = ogg_read(bytes);
    ASSERT_TRUE(o.ok) << c.file;
    EXPECT_EQ(o.channels, 2);
    EXPECT_EQ(o.rate, 44100u);
    EXPECT_GE(o.seconds, c.min_seconds);
    EXPECT_LE(o.seconds, c.max_seconds);
}

// Shared by tune_test and mixer_test, so the lengths from the Ogg pages and from SDL_mixer must
// meet the same inclusive limits. Three times 3333 ms is 9.999 s, inside the first pair.
const tune_case_t tunes[] = {
    {"tolvane.ogg", 9.0, 11.5},   // the splash lasts three times 3333 ms
    {"game.ogg", 30.0, 90.0},
};

INSTANTIATE_TEST_SUITE_P(assets, tune_test, testing::ValuesIn(tunes),
                         [](const testing::TestParamInfo<tune_case_t> &info) {
                             std::string name = info.param.file;
                             return name.substr(0, name.find('.'));
                         });

// SDL_mixer, through the dummy audio driver, reads every file the way the
// game does: effects as chunks, tunes as Ogg Vorbis music.
class mixer_test : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Must come before SDL_Init, which picks the driver. The last argument, 0, keeps a driver
        // already set in the environment.
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        ASSERT_EQ(SDL_Init(SDL_INIT_AUDIO), 0) << SDL_GetError();
        ASSERT_EQ(Mix_OpenAudio(44100, MIX_DEFAULT_FORMAT, 2, 1024), 0) << Mix_GetError();
        Mix_Init(MIX_INIT_OGG);
    }
    static void TearDownTestSuite()
    {
        Mix_CloseAudio();
        Mix_Quit();
        SDL_Quit();
    }
};

TEST_F(mixer_test, loads_every_effect)
{
    for (const char *f : {"baby-infected.wav", "baby-held.wav", "baby-rescued.wav", "adult-infected.wav"}) {
        // The final 1 makes SDL_mixer close the file handle itself, so only the chunk is left to
        // free. The device must be open by now, as chunks are converted to its format on loading.
        Mix_Chunk *chunk = Mix_LoadWAV_RW(SDL_RWFromFile(asset(f).c_str(), "rb"), 1);
        ASSERT_NE(chunk, nullptr) << f << ": " << Mix_GetError();
        EXPECT_GT(chunk->alen, 0u) << f;
        Mix_FreeChunk(chunk);
    }
}

TEST_F(mixer_test, loads_both_tunes_as_ogg_music_of_the_right_length)
{
    for (const tune_case_t &c : tunes) {
        Mix_Music *music = Mix_LoadMUS(asset(c.file).c_str());
        ASSERT_NE(music, nullptr) << c.file << ": " << Mix_GetError();
        EXPECT_EQ(Mix_GetMusicType(music), MUS_OGG) << c.file;
#if SDL_MIXER_VERSION_ATLEAST(2, 6, 0)
        // The call exists from SDL_mixer 2.6.0 on. It returns a negative number on error, which
        // fails the minimum.
        double seconds = Mix_MusicDuration(music);
        EXPECT_GE(seconds, c.min_seconds) << c.file;
        EXPECT_LE(seconds, c.max_seconds) << c.file;
#endif
        Mix_FreeMusic(music);
    }
}

#ifdef VELK_HAVE_VORBISFILE
// The game restarts game.ogg whenever it ends.  Both ends are silent enough
// and meet without a jump, so the seam does not click; and the tune stays
// below full scale after encoding.
TEST(assets, game_tune_meets_itself_quietly_at_the_loop_seam)
{
    OggVorbis_File vf;
    ASSERT_EQ(ov_fopen(asset("game.ogg").c_str(), &vf), 0);
    std::vector<int16_t> samples;
    char buf[8192];
    int section = 0;
    long n;
    // Asks for little-endian, 2-byte, signed samples. The result is a count of bytes; 0 at the end
    // of the file or a negative error ends the loop.
    while ((n = ov_read(&vf, buf, sizeof(buf), 0, 2, 1, &section)) > 0) {
        // Copied, not cast: the buffer holds bytes, not int16_t objects.
        size_t have = samples.size();
        samples.resize(have + static_cast<size_t>(n) / 2);
        std::memcpy(samples.data() + have, buf, static_cast<size_t>(n) / 2 * sizeof(int16_t));
    }
    ov_clear(&vf);
    // Thirty seconds of stereo are 2646000 samples. Stopping here when there are fewer also keeps
    // the index arithmetic below in range.
    ASSERT_GT(samples.size(), 44100u * 2 * 30);

    auto peak_of = [&](size_t from, size_t to) {
        int peak = 0;
        for (size_t i = from; i < to; i++)
            peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
        return peak;
    };
    // Counted in samples over both channels: 44100 / 50 = 882 frames, times 2 = 1764.
    const size_t ms20 = 44100 / 50 * 2;
    EXPECT_LT(dbfs(peak_of(samples.size() - ms20, samples.size())), -24.0) << "the tail rings into the seam";
    for (int ch = 0; ch < 2; ch++) {
        // Samples alternate left and right, so the first frame is at indexes 0 and 1 and the last
        // at size - 2 and size - 1.
        int first = samples[ch], last = samples[samples.size() - 2 + ch];
        EXPECT_LT(std::abs(first), 1000) << "channel " << ch;
        EXPECT_LT(std::abs(last), 1000) << "channel " << ch;
        // The ends can each be small and still jump: 800 against -800 passes both checks above but
        // differs by 1600 and fails here.
        EXPECT_LT(std::abs(first - last), 1000) << "channel " << ch;
    }
    int peak = peak_of(0, samples.size());
    EXPECT_LT(peak, 32767) << "clipped";
    EXPECT_LT(dbfs(peak), -3.0);
    EXPECT_GT(dbfs(peak), -16.0);   // low enough to leave room for the effects (mix_test.cpp)
}
#endif

}  // namespace
