// The game tune and the effects as SDL_mixer mixes them in play: the music at
// the program's volume 100 of 128 and every effect at full volume on a channel
// of its own, added to the music sample by sample and clamped to 16 bits after
// each addition.  Effects start at any moment of the tune, and around a game
// over up to three of them sound together (a baby picked up, then the adult
// caught with it), so the mix must keep 1 dB of room with the loudest effects
// over the loudest second of the tune, wherever they fall.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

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

enum { FX_BABY_INFECTED, FX_BABY_HELD, FX_BABY_RESCUED, FX_ADULT_INFECTED, FX_COUNT };

constexpr std::array<const char *, FX_COUNT> fx_files = {
    "baby-infected.wav",
    "baby-held.wav",
    "baby-rescued.wav",
    "adult-infected.wav",
};

// An effect's samples as the mixer adds them: mono, played on both sides.
std::vector<int> effect_load(const char *file)
{
    std::vector<int> s;
    SDL_AudioSpec wav;
    Uint8 *buf = nullptr;
    Uint32 len = 0;
    if (!SDL_LoadWAV(asset(file).c_str(), &wav, &buf, &len))
        return s;
    if (wav.format == AUDIO_S16LSB && wav.channels == 1 && wav.freq == static_cast<int>(RATE)) {
        // Copied out, not read through a cast: the buffer is bytes.
        std::vector<int16_t> samples(len / 2);
        memcpy(samples.data(), buf, samples.size() * sizeof(int16_t));
        s.assign(samples.begin(), samples.end());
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
// same mixing pass, or one pass apart when the pass falls between the calls.
const mix_case_t mix_cases[] = {
    {"baby_infected", {{FX_BABY_INFECTED, 0}}},
    {"baby_held", {{FX_BABY_HELD, 0}}},
    {"baby_rescued", {{FX_BABY_RESCUED, 0}}},
    {"adult_infected", {{FX_ADULT_INFECTED, 0}}},
    {"game_over_holding_a_baby", {{FX_ADULT_INFECTED, 0}, {FX_BABY_INFECTED, 0}}},
    {"game_over_holding_a_baby_a_pass_apart", {{FX_ADULT_INFECTED, 0}, {FX_BABY_INFECTED, MIXER_BUFFER}}},
    {"game_over_as_a_baby_is_picked_up", {{FX_BABY_HELD, 0}, {FX_ADULT_INFECTED, 0}, {FX_BABY_INFECTED, 0}}},
    {"game_over_a_pass_after_a_baby_is_picked_up",
     {{FX_BABY_HELD, 0}, {FX_ADULT_INFECTED, MIXER_BUFFER}, {FX_BABY_INFECTED, MIXER_BUFFER}}},
    {"two_babies_caught_in_one_step", {{FX_BABY_INFECTED, 0}, {FX_BABY_INFECTED, 0}}},
    {"a_baby_caught_as_one_is_delivered", {{FX_BABY_RESCUED, 0}, {FX_BABY_INFECTED, 0}}},
};

class mix_test : public testing::TestWithParam<mix_case_t> {
protected:
    static void SetUpTestSuite()
    {
        tune = new tune_t(tune_load("game.ogg"));
        for (int i = 0; i < FX_COUNT; i++)
            fx[i] = effect_load(fx_files[i]);
    }
    static void TearDownTestSuite()
    {
        delete tune;
        tune = nullptr;
    }

    // The peak magnitude of the mix with the case's effects starting at frame
    // `at` of the looping tune: music first, then each channel added and
    // clamped in turn, as SDL_mixer's mixing pass does.
    static int mix_peak(const mix_case_t &c, size_t at)
    {
        size_t frames = 0;
        for (const placed_t &p : c.effects)
            frames = std::max(frames, p.delay + fx[p.effect].size());
        int peak = 0;
        for (size_t f = 0; f < frames; f++)
            for (int ch = 0; ch < 2; ch++) {
                int s = tune->at(at + f, ch);
                for (const placed_t &p : c.effects)
                    if (f >= p.delay && f - p.delay < fx[p.effect].size())
                        s = clamp16(s + fx[p.effect][f - p.delay]);
                peak = std::max(peak, std::abs(s));
            }
        return peak;
    }

    // The case's effects summed alone, to find where their own peaks fall.
    static std::vector<int> effects_sum(const mix_case_t &c)
    {
        std::vector<int> sum;
        for (const placed_t &p : c.effects) {
            sum.resize(std::max(sum.size(), p.delay + fx[p.effect].size()), 0);
            for (size_t i = 0; i < fx[p.effect].size(); i++)
                sum[p.delay + i] += fx[p.effect][i];
        }
        return sum;
    }

    static tune_t *tune;
    static std::array<std::vector<int>, FX_COUNT> fx;
};

tune_t *mix_test::tune = nullptr;
std::array<std::vector<int>, FX_COUNT> mix_test::fx;

TEST_P(mix_test, over_the_loudest_second_of_the_game_tune_peaks_at_most_minus_1_dbfs)
{
    ASSERT_GT(tune->frames, RATE * 30);
    for (int i = 0; i < FX_COUNT; i++)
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

// Whatever three effects sound together and wherever they fall in the tune,
// their peaks and the tune's added up stay under the ceiling.
TEST(mix, any_three_effects_anywhere_in_the_game_tune_peak_at_most_minus_1_dbfs)
{
    tune_t tune = tune_load("game.ogg");
    ASSERT_GT(tune.frames, RATE * 30);
    std::vector<int> peaks;
    for (const char *f : fx_files) {
        std::vector<int> s = effect_load(f);
        ASSERT_FALSE(s.empty()) << f;
        peaks.push_back(peak_of(s));
    }
    std::sort(peaks.rbegin(), peaks.rend());
    int bound = peak_of(tune.s) + peaks[0] + peaks[1] + peaks[2];
    printf("tune peak in the mix %6.2f dBFS, loudest effects %6.2f, %6.2f and %6.2f dBFS: together at most %6.2f dBFS\n",
           dbfs(peak_of(tune.s)), dbfs(peaks[0]), dbfs(peaks[1]), dbfs(peaks[2]), dbfs(bound));
    EXPECT_LE(dbfs(bound), CEILING_DBFS);
}

// Quiet enough is easy; the tune and every effect must still be heard, each
// effect standing out over the loudest second of the tune.
TEST(mix, the_game_tune_and_every_effect_stay_clearly_audible)
{
    tune_t tune = tune_load("game.ogg");
    ASSERT_GT(tune.frames, RATE * 30);
    double tune_level = dbfs(tune_rms(tune, 0, tune.frames));
    double loud_level = dbfs(tune_rms(tune, tune_loudest_second(tune), RATE));
    printf("game tune in the mix: rms %6.2f dBFS, loudest second %6.2f dBFS\n", tune_level, loud_level);
    EXPECT_GT(tune_level, -28.0);
    for (const char *f : fx_files) {
        std::vector<int> s = effect_load(f);
        ASSERT_FALSE(s.empty()) << f;
        double level = dbfs(effect_rms(s));
        printf("%-20s rms %6.2f dBFS\n", f, level);
        EXPECT_GT(level, -24.0) << f;
        EXPECT_GT(level, loud_level + 3.0) << f;
    }
}

}  // namespace
#endif
