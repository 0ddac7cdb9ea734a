// The game tune and the effects as SDL_mixer mixes them in play: the music at
// the program's volume 100 of 128 and each kind of effect on a channel of its
// own at that channel's volume (sfx.h), added to the music sample by sample
// and clamped to 16 bits after each addition.  A kind played again restarts
// on its channel, so at any moment at most one of each sounds, and effects
// start at any moment of the tune.  The tune's peak and all four effects'
// peaks added up stay at or below -1 dBFS: no game, however busy, can clip.
// Also here, on a real mixer through the dummy driver: each kind plays on its
// own reserved channel at its volume, and a repeat restarts it.
#include <SDL.h>
#include <SDL_mixer.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "sfx.h"

namespace {

// By index in sfx.h.
constexpr std::array<const char *, SFX_CNT> fx_files = {
    "baby-infected.wav",
    "baby-held.wav",
    "baby-rescued.wav",
    "adult-infected.wav",
};

}  // namespace

#ifdef VELK_HAVE_VORBISFILE
#include <vorbis/vorbisfile.h>

namespace {

constexpr int MUSIC_VOLUME = 100;      // Mix_VolumeMusic in play_music
constexpr int MAX_VOLUME = 128;        // MIX_MAX_VOLUME and SDL_MIX_MAXVOLUME
constexpr size_t RATE = 44100;
constexpr size_t MIXER_BUFFER = 2048;  // frames per mixing pass: play_init's Mix_OpenAudio
constexpr double CEILING_DBFS = -1.0;

std::string asset(const char *name)
{
    return std::string(VELK_ASSETS_DIR) + "/" + name;
}

double dbfs(double level) { return 20.0 * std::log10(level / 32768.0); }

int clamp16(int v) { return std::clamp(v, -32768, 32767); }

// The game tune decoded as SDL_mixer decodes it (libvorbisfile), interleaved
// stereo, and brought to the music volume as SDL_MixAudioFormat does.
struct tune_t {
    std::vector<int> s;
    size_t frames = 0;
    int at(size_t frame, int ch) const { return s[(frame % frames) * 2 + ch]; }
};

tune_t tune_load(const char *file)
{
    tune_t t;
    OggVorbis_File vf;
    if (ov_fopen(asset(file).c_str(), &vf) != 0)
        return t;
    char buf[8192];
    int section = 0;
    long n;
    while ((n = ov_read(&vf, buf, sizeof(buf), 0, 2, 1, &section)) > 0) {
        const int16_t *p = reinterpret_cast<const int16_t *>(buf);
        for (long i = 0; i < n / 2; i++)
            t.s.push_back(clamp16(p[i] * MUSIC_VOLUME / MAX_VOLUME));
    }
    ov_clear(&vf);
    t.frames = t.s.size() / 2;
    return t;
}

// The first frame of the one-second stretch with the most energy, looking
// every 10 ms.
size_t tune_loudest_second(const tune_t &t)
{
    std::vector<double> energy(t.frames + 1, 0.0);
    for (size_t f = 0; f < t.frames; f++)
        energy[f + 1] = energy[f] + static_cast<double>(t.at(f, 0)) * t.at(f, 0) + static_cast<double>(t.at(f, 1)) * t.at(f, 1);
    size_t best = 0;
    for (size_t f = 0; f + RATE <= t.frames; f += RATE / 100)
        if (energy[f + RATE] - energy[f] > energy[best + RATE] - energy[best])
            best = f;
    return best;
}

double tune_rms(const tune_t &t, size_t from, size_t frames)
{
    double sum = 0.0;
    for (size_t f = from; f < from + frames; f++)
        sum += static_cast<double>(t.at(f, 0)) * t.at(f, 0) + static_cast<double>(t.at(f, 1)) * t.at(f, 1);
    return std::sqrt(sum / (2.0 * frames));
}

// An effect's samples as the mixer adds them: mono, played on both sides, at
// its channel's volume as SDL_MixAudioFormat applies it (s * v / 128,
// truncated toward zero).
std::vector<int> effect_load(int effect)
{
    std::vector<int> s;
    SDL_AudioSpec wav;
    Uint8 *buf = nullptr;
    Uint32 len = 0;
    if (!SDL_LoadWAV(asset(fx_files[effect]).c_str(), &wav, &buf, &len))
        return s;
    if (wav.format == AUDIO_S16LSB && wav.channels == 1 && wav.freq == static_cast<int>(RATE)) {
        // Copied out, not read through a cast: the buffer is bytes.
        std::vector<int16_t> samples(len / 2);
        memcpy(samples.data(), buf, samples.size() * sizeof(int16_t));
        for (int16_t v : samples)
            s.push_back(v * sfx_volume[effect] / MAX_VOLUME);
    }
    SDL_FreeWAV(buf);
    return s;
}

double effect_rms(const std::vector<int> &s)
{
    double sum = 0.0;
    for (int v : s)
        sum += static_cast<double>(v) * v;
    return s.empty() ? 0.0 : std::sqrt(sum / s.size());
}

int peak_of(const std::vector<int> &s)
{
    int peak = 0;
    for (int v : s)
        peak = std::max(peak, std::abs(v));
    return peak;
}

struct placed_t {
    int effect;
    size_t delay;   // frames after the first effect of the case
};

struct mix_case_t {
    const char *name;
    std::vector<placed_t> effects;
};

void PrintTo(const mix_case_t &c, std::ostream *os) { *os << c.name; }

// Effects that sound together in play.  Two started in one step begin in the
// same mixing pass, or one pass apart when the pass falls between the calls;
// a kind started again cuts its earlier play short.
const mix_case_t mix_cases[] = {
    {"baby_infected", {{SFX_BABY_INFECTED, 0}}},
    {"baby_held", {{SFX_BABY_HELD, 0}}},
    {"baby_rescued", {{SFX_BABY_RESCUED, 0}}},
    {"adult_infected", {{SFX_ADULT_INFECTED, 0}}},
    {"game_over_holding_a_baby", {{SFX_ADULT_INFECTED, 0}, {SFX_BABY_INFECTED, 0}}},
    {"game_over_holding_a_baby_a_pass_apart", {{SFX_ADULT_INFECTED, 0}, {SFX_BABY_INFECTED, MIXER_BUFFER}}},
    {"game_over_as_a_baby_is_picked_up", {{SFX_BABY_HELD, 0}, {SFX_ADULT_INFECTED, 0}, {SFX_BABY_INFECTED, 0}}},
    {"game_over_a_pass_after_a_baby_is_picked_up",
     {{SFX_BABY_HELD, 0}, {SFX_ADULT_INFECTED, MIXER_BUFFER}, {SFX_BABY_INFECTED, MIXER_BUFFER}}},
    {"two_babies_caught_in_one_step", {{SFX_BABY_INFECTED, 0}, {SFX_BABY_INFECTED, 0}}},
    {"a_baby_caught_a_pass_after_another", {{SFX_BABY_INFECTED, 0}, {SFX_BABY_INFECTED, MIXER_BUFFER}}},
    {"a_baby_caught_as_one_is_delivered", {{SFX_BABY_RESCUED, 0}, {SFX_BABY_INFECTED, 0}}},
    {"all_four_at_once",
     {{SFX_BABY_INFECTED, 0}, {SFX_BABY_HELD, 0}, {SFX_BABY_RESCUED, 0}, {SFX_ADULT_INFECTED, 0}}},
    {"all_four_a_pass_apart",
     {{SFX_BABY_RESCUED, 0}, {SFX_BABY_HELD, MIXER_BUFFER}, {SFX_ADULT_INFECTED, 2 * MIXER_BUFFER},
      {SFX_BABY_INFECTED, 2 * MIXER_BUFFER}}},
};

class mix_test : public testing::TestWithParam<mix_case_t> {
protected:
    static void SetUpTestSuite()
    {
        tune = new tune_t(tune_load("game.ogg"));
        for (int i = 0; i < SFX_CNT; i++)
            fx[i] = effect_load(i);
    }
    static void TearDownTestSuite()
    {
        delete tune;
        tune = nullptr;
    }

    // How many frames of the case's effect `k` sound: to its end, or until
    // the next start of its kind restarts its channel (the later of two
    // started together is the one heard).
    static size_t heard(const mix_case_t &c, size_t k)
    {
        const placed_t &p = c.effects[k];
        size_t frames = fx[p.effect].size();
        for (size_t j = k + 1; j < c.effects.size(); j++)
            if (c.effects[j].effect == p.effect && c.effects[j].delay >= p.delay)
                frames = std::min(frames, c.effects[j].delay - p.delay);
        return frames;
    }

    // The peak magnitude of the mix with the case's effects starting at frame
    // `at` of the looping tune: music first, then each channel added and
    // clamped in turn, as SDL_mixer's mixing pass does.
    static int mix_peak(const mix_case_t &c, size_t at)
    {
        size_t frames = 0;
        std::vector<size_t> lengths;
        for (size_t k = 0; k < c.effects.size(); k++) {
            frames = std::max(frames, c.effects[k].delay + fx[c.effects[k].effect].size());
            lengths.push_back(heard(c, k));
        }
        int peak = 0;
        for (size_t f = 0; f < frames; f++)
            for (int ch = 0; ch < 2; ch++) {
                int s = tune->at(at + f, ch);
                for (size_t k = 0; k < c.effects.size(); k++) {
                    const placed_t &p = c.effects[k];
                    if (f >= p.delay && f - p.delay < lengths[k])
                        s = clamp16(s + fx[p.effect][f - p.delay]);
                }
                peak = std::max(peak, std::abs(s));
            }
        return peak;
    }

    // The case's effects summed alone, to find where their own peaks fall.
    static std::vector<int> effects_sum(const mix_case_t &c)
    {
        std::vector<int> sum;
        for (size_t k = 0; k < c.effects.size(); k++) {
            const placed_t &p = c.effects[k];
            sum.resize(std::max(sum.size(), p.delay + fx[p.effect].size()), 0);
            for (size_t i = 0; i < heard(c, k); i++)
                sum[p.delay + i] += fx[p.effect][i];
        }
        return sum;
    }

    static tune_t *tune;
    static std::array<std::vector<int>, SFX_CNT> fx;
};

tune_t *mix_test::tune = nullptr;
std::array<std::vector<int>, SFX_CNT> mix_test::fx;

TEST_P(mix_test, over_the_loudest_second_of_the_game_tune_peaks_at_most_minus_1_dbfs)
{
    ASSERT_GT(tune->frames, RATE * 30);
    for (int i = 0; i < SFX_CNT; i++)
        ASSERT_FALSE(fx[i].empty()) << fx_files[i];
    const mix_case_t &c = GetParam();
    const size_t loud = tune_loudest_second(*tune);

    // Starts all across the loudest second, then the starts that land the
    // effects' own highest and lowest samples on the tune's, side by side.
    std::vector<size_t> starts;
    for (size_t f = 0; f < RATE; f += 211)
        starts.push_back(loud + f);
    std::vector<int> sum = effects_sum(c);
    size_t high = std::max_element(sum.begin(), sum.end()) - sum.begin();
    size_t low = std::min_element(sum.begin(), sum.end()) - sum.begin();
    for (int ch = 0; ch < 2; ch++) {
        size_t tune_high = loud, tune_low = loud;
        for (size_t f = loud; f < loud + RATE; f++) {
            if (tune->at(f, ch) > tune->at(tune_high, ch))
                tune_high = f;
            if (tune->at(f, ch) < tune->at(tune_low, ch))
                tune_low = f;
        }
        starts.push_back(tune_high + tune->frames - high);
        starts.push_back(tune_low + tune->frames - low);
    }

    int worst = 0;
    size_t worst_at = 0;
    for (size_t at : starts) {
        int peak = mix_peak(c, at);
        if (peak > worst) {
            worst = peak;
            worst_at = at % tune->frames;
        }
    }
    printf("%-40s loudest second at %.2f s: worst peak %6.2f dBFS (effects from %.3f s)\n", c.name,
           static_cast<double>(loud) / RATE, dbfs(worst), static_cast<double>(worst_at) / RATE);
    EXPECT_LT(worst, 32767) << "the mix reaches full scale";
    EXPECT_LE(dbfs(worst), CEILING_DBFS) << "effects from " << static_cast<double>(worst_at) / RATE << " s";
}

INSTANTIATE_TEST_SUITE_P(game_tune, mix_test, testing::ValuesIn(mix_cases),
                         [](const testing::TestParamInfo<mix_case_t> &info) { return std::string(info.param.name); });

// The bound for any game: the tune's peak in the mix and the four effects'
// peaks at their channel volumes, added up, stay at or below -1 dBFS.  One
// of each kind is the most that can sound at once, so wherever they fall in
// the tune, however they overlap, no sample of the mix can reach beyond it.
TEST(mix, the_game_tune_and_all_four_effects_peaks_add_up_to_at_most_minus_1_dbfs)
{
    tune_t tune = tune_load("game.ogg");
    ASSERT_GT(tune.frames, RATE * 30);
    int bound = peak_of(tune.s);
    printf("game tune peak in the mix %6.2f dBFS\n", dbfs(peak_of(tune.s)));
    for (int i = 0; i < SFX_CNT; i++) {
        std::vector<int> s = effect_load(i);
        ASSERT_FALSE(s.empty()) << fx_files[i];
        printf("%-20s at volume %3d peaks %6.2f dBFS\n", fx_files[i], sfx_volume[i], dbfs(peak_of(s)));
        bound += peak_of(s);
    }
    printf("all together at most %d, %6.2f dBFS\n", bound, dbfs(bound));
    EXPECT_LE(dbfs(bound), CEILING_DBFS);
}

// Quiet enough is easy; the tune and every effect must still be heard, each
// effect at its channel volume standing out over the loudest second of the
// tune.
TEST(mix, the_game_tune_and_every_effect_stay_clearly_audible)
{
    tune_t tune = tune_load("game.ogg");
    ASSERT_GT(tune.frames, RATE * 30);
    double tune_level = dbfs(tune_rms(tune, 0, tune.frames));
    double loud_level = dbfs(tune_rms(tune, tune_loudest_second(tune), RATE));
    printf("game tune in the mix: rms %6.2f dBFS, loudest second %6.2f dBFS\n", tune_level, loud_level);
    EXPECT_GT(tune_level, -28.0);
    for (int i = 0; i < SFX_CNT; i++) {
        std::vector<int> s = effect_load(i);
        ASSERT_FALSE(s.empty()) << fx_files[i];
        double level = dbfs(effect_rms(s));
        printf("%-20s at volume %3d: rms %6.2f dBFS, %+5.2f dB over the tune's loudest second\n", fx_files[i],
               sfx_volume[i], level, level - loud_level);
        EXPECT_GT(level, -24.0) << fx_files[i];
        EXPECT_GT(level, loud_level + 3.0) << fx_files[i];
    }
}

}  // namespace
#endif

namespace {

// Which channels finished, and how often: SDL_mixer reports a play that ends
// or is cut short, from the audio thread or from inside the call that cut it.
std::array<std::atomic<int>, 32> finished;

void on_finished(int channel)
{
    if (channel >= 0 && channel < static_cast<int>(finished.size()))
        finished[channel]++;
}

// The game's effects on a real mixer (SDL's dummy driver), with the files
// from the working directory as the game reads them.  Each test then stands
// a long silent chunk in for every effect, so that nothing ends on its own
// while the test looks, however slow the machine.
class sfx_channel_test : public testing::Test {
protected:
    static constexpr int CHANNELS = 32;   // play_startup's Mix_AllocateChannels

    void SetUp() override
    {
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        ASSERT_EQ(SDL_Init(SDL_INIT_AUDIO), 0) << SDL_GetError();
        ASSERT_EQ(Mix_OpenAudio(44100, AUDIO_S16LSB, 2, 2048), 0) << Mix_GetError();
        ASSERT_EQ(Mix_AllocateChannels(CHANNELS), CHANNELS);
        sfx_init();
        for (int i = 0; i < SFX_CNT; i++) {
            ASSERT_NE(sfx[i], nullptr) << fx_files[i] << " did not load";
            loaded[i] = sfx[i];
        }
        // 30 s of 16-bit stereo silence at 44100 Hz.
        silence.assign(30 * 44100 * 4, 0);
        for (int i = 0; i < SFX_CNT; i++) {
            sfx[i] = Mix_QuickLoad_RAW(silence.data(), static_cast<Uint32>(silence.size()));
            ASSERT_NE(sfx[i], nullptr) << Mix_GetError();
        }
        for (std::atomic<int> &n : finished)
            n = 0;
        Mix_ChannelFinished(on_finished);
    }

    void TearDown() override
    {
        Mix_ChannelFinished(nullptr);
        Mix_HaltChannel(-1);
        for (int i = 0; i < SFX_CNT; i++) {
            Mix_FreeChunk(sfx[i]);
            Mix_FreeChunk(loaded[i]);
            sfx[i] = nullptr;
        }
        Mix_CloseAudio();
        SDL_Quit();
    }

    std::array<Mix_Chunk *, SFX_CNT> loaded = {};
    std::vector<Uint8> silence;
};

TEST_F(sfx_channel_test, each_kind_plays_on_a_channel_of_its_own_at_its_volume)
{
    for (int i = 0; i < SFX_CNT; i++) {
        EXPECT_EQ(Mix_Volume(i, -1), sfx_volume[i]) << fx_files[i];
        sfx_play(sfx[i]);
        EXPECT_EQ(Mix_Playing(i), 1) << fx_files[i];
        EXPECT_EQ(Mix_GetChunk(i), sfx[i]) << fx_files[i];
    }
    EXPECT_EQ(Mix_Playing(-1), SFX_CNT);
    for (int ch = SFX_CNT; ch < CHANNELS; ch++)
        EXPECT_EQ(Mix_Volume(ch, -1), MIX_MAX_VOLUME) << "channel " << ch;
    sfx_play(nullptr);
    EXPECT_EQ(Mix_Playing(-1), SFX_CNT);
}

TEST_F(sfx_channel_test, a_kind_played_again_restarts_on_its_channel_instead_of_piling_up)
{
    for (int i = 0; i < SFX_CNT; i++) {
        sfx_play(sfx[i]);
        sfx_play(sfx[i]);
        sfx_play(sfx[i]);
        EXPECT_EQ(Mix_Playing(i), 1) << fx_files[i];
        EXPECT_EQ(Mix_Playing(-1), i + 1) << fx_files[i];
        EXPECT_EQ(finished[i].load(), 2) << fx_files[i] << ": each repeat cuts the play before it short";
    }
    for (int ch = SFX_CNT; ch < CHANNELS; ch++)
        EXPECT_EQ(finished[ch].load(), 0) << "channel " << ch;
}

TEST_F(sfx_channel_test, the_effects_channels_are_reserved_from_any_free_channel)
{
    // Idle, they are still not free for anything else: a play on any free
    // channel takes the first channel after them, then the next.
    Mix_Chunk *other = Mix_QuickLoad_RAW(silence.data(), static_cast<Uint32>(silence.size()));
    ASSERT_NE(other, nullptr) << Mix_GetError();
    for (int ch = SFX_CNT; ch < CHANNELS; ch++)
        EXPECT_EQ(Mix_PlayChannel(-1, other, 0), ch);
    EXPECT_EQ(Mix_PlayChannel(-1, other, 0), -1) << "every unreserved channel busy";
    for (int i = 0; i < SFX_CNT; i++) {
        EXPECT_EQ(Mix_Playing(i), 0) << fx_files[i];
        sfx_play(sfx[i]);
        EXPECT_EQ(Mix_Playing(i), 1) << fx_files[i] << " plays though every other channel is busy";
    }
    Mix_HaltChannel(-1);
    Mix_FreeChunk(other);
}

}  // namespace
