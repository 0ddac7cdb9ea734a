// The game context: its states and screens, the input it reads, the score
// and its offer as the best.  The rules are rules.cpp's, recording and
// watching game-replay.cpp's.
#include "game-internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>


#include "check.h"
#include "fatal.h"
#include "input.h"
#include "murv.h"
#include "pause-overlay.h"
#include "plasma-node.h"
#include "platform.h"
#include "replay-mark.h"
#include "sfx.h"
#include "velk-ids.h"

const play_ops_t game_ops = {
    game_init, nullptr, game_enter, game_leave, game_update, murv_render, game_dispatch,
};

const char *game_replay_file;

static constexpr uint32_t SCORE_HOLD_MS = 1000;
static constexpr uint32_t REPLAY_END_HOLD_MS = 3000;  // murv --replay's score before it ends

static constexpr unsigned MUSIC_FLAGS = PLAY_MUSIC_LOOP | PLAY_MUSIC_KEEP_SAME;
static_assert(MUSIC_FLAGS == 17);

void *game_init(play_t *play, int, char **)
{
    murv_t *murv = static_cast<murv_t *>(play_context(play, VELK_CONTEXT_ROOT));
    ASSERT(murv);
    game_t *game = static_cast<game_t *>(calloc(1, sizeof(game_t)));
    if (!game)
        fatal("Fatal error: Unable to allocate game_t\n");
    game->root = murv->root;

    stage_conf_t conf = game_stage_conf(game->root, 0, "plasma", 0);
    game->plasma = plasma_node_new(&conf);

    game->index = qarn_new(nullptr, 4, 4, 1);
    if (!game->index)
        fatal("Fatal error: Unable to create qarn index\n");

    score_rows_init(&game->rows);
    game->pause_stage = pause_overlay_new(game->root, game->pause_shade_x, game->pause_label_x);
    best_init(&game->best);
    game->table = table_keep_new(&game->best);
    sfx_init();
    // Room for a ten-minute game up front; a longer one grows it between frames.
    if (!replay_init(&game->record, REPLAY_ITEMS_START, REPLAY_HASHES_START))
        fatal("Fatal error: Unable to allocate the game's record\n");
    game->replay_mark = replay_mark_new(game->root, game->replay_mark_x);
    // The initials entry's and the table's lines: over the game, under the
    // REPLAY mark and the pause panel.
    conf = game_stage_conf(game->root, STAGE_LAYERS_MAX - 3, "arcade", 1);
    game->arcade_stage = stage_new(&conf, nullptr, nullptr);
    if (!game->arcade_stage)
        fatal("Fatal error: Unable to create stage \"%s\"\n", conf.name);
    game->board.marked = -1;
    game->watch_only = game_replay_file != nullptr;
    return game;
}

void game_enter(play_t *play, void *context)
{
    game_t *game = static_cast<game_t *>(context);
    ASSERT(game);
    play_music_set(play, MUSIC_FLAGS, "assets/game.ogg");
    stage_set_active(game->plasma, 1);
    // Taps during the splash were the splash's, which takes none.
    (void)input_take_taps();
    if (game->watch_only) {
        char error[256];
        if (!game_watch_begin(play, game, game_replay_file, error, sizeof(error)))
            fatal("Fatal error: Unable to play the replay \"%s\": %s\n", game_replay_file, error);
        return;
    }
    // A page opened with a link plays its game first.
    if (game_watch_first_begin(play, game))
        return;
    game_reset(game);
}

void game_leave(play_t *, void *)
{
}

void game_reset(game_t *game)
{
    // The record counts the numbers drawn before the level.
    game_record_begin(game);
    game_level_new(game);
    // The steps count from the level's start: the time spent on the score
    // before a restart is owed to nobody.
    stepper_start(&game->stepper, SDL_GetTicks());
}

input_walk_t game_read_walk(void)
{
    input_controller_t controller;
    bool have_controller = input_read_controller(&controller);
    return input_read_walk(SDL_GetKeyboardState(nullptr), have_controller ? &controller : nullptr, input_finger());
}

void game_pause(play_t *play, game_t *game)
{
    if (game->state != GAME_RUNNING || game->paused)
        return;
    game->paused = 1;
    game->pause_drawn = 0;
    if (!game->watching)
        game_record_event(game, REPLAY_PAUSE);
    // Held, not lazily paused: the dimmed frame reads the plasma's clock,
    // which must not end the pause.
    play_ticks_stop(play);
    play_music_pause();
    sfx_pause();
    stage_set_active(game->pause_stage, 1);
}

void game_resume(play_t *play, game_t *game)
{
    if (!game->paused)
        return;
    game->paused = 0;
    if (!game->watching)
        game_record_event(game, REPLAY_RESUME);
    stage_set_active(game->pause_stage, 0);
    play_music_resume();
    sfx_resume();
    // The television's and the score's time go on from where they stood.
    play_ticks_resume(play);
    stepper_start(&game->stepper, SDL_GetTicks());
}

namespace {

// Offer the score as the best, with the game's record to keep beside it,
// off the frame loop: the best's row shows when the save answers
// (_game_offer_answer).  The record's text is made only for a score that
// may be the best, once per game over, never during play.
void _game_offer(game_t *game, uint32_t score)
{
    // An earlier game over's save still under way is waited for (a game
    // lasts longer than any save but one stopped mid-way), as what it
    // leaves decides whether this score is a new best.
    int stale;
    best_offer_finish(&game->best);
    best_offer_answer(&game->best, &stale);
    const replay_t *rec = &game->record;
    char *text = nullptr;
    size_t n = 0;
    if (score > game->best.score && game->best.saving && !rec->lost) {
        size_t size = replay_text_size(rec);
        text = static_cast<char *>(malloc(size));
        if (text)
            n = replay_write(rec, text, size);
        else
            fputs("Warning: Unable to allocate the game's record: the best game will not be kept\n", stderr);
    }
    best_offer_begin(&game->best, score, text, n);
}

// Once a frame: the save's answer, when it comes, shows the best's row (and
// NEW) under the score it was made for, while that is on the screen.
void _game_offer_answer(game_t *game)
{
    int became;
    if (!best_offer_answer(&game->best, &became))
        return;
    game->last_new_best = became ? 1 : 0;
    if ((game->state == GAME_SCORE_SHOWN || game->state == GAME_WAIT_KEY || game->state == GAME_INITIALS) &&
        !game->watching && game->board.cycle == TABLE_CYCLE_OFF) {
        score_rows_show_best(&game->rows, game->score_stage, game->best.score, became);
        // The score screen is whole from now: its idle time counts from here.
        if (game->state == GAME_WAIT_KEY)
            table_screen_wait(game, SDL_GetTicks());
    }
}

// Once a frame: the table's save answers with the new entry's place, and
// the table shows under the score with it marked.
void _game_table_answer(game_t *game)
{
    int rank;
    if (!game->table || !table_keep_offer_answer(game->table, &rank))
        return;
    game->board.marked = rank;
    if ((game->state == GAME_SCORE_SHOWN || game->state == GAME_WAIT_KEY) && !game->watching &&
        game->board.cycle == TABLE_CYCLE_OFF)
        table_screen_show_under_score(game, rank);
}

// The initials are final: the entry's save begins (its record's text made
// as the best's is, unless the record was lost), and the score screen's
// rule holds from now.
void _game_entry_confirm(play_t *play, game_t *game)
{
    ASSERT(game->state == GAME_INITIALS);
    table_entry_t e = {};
    memcpy(e.initials, game->entry.in.chars, sizeof(e.initials));
    e.score = game->last_score;
    e.date = (int64_t)time(nullptr);
    const replay_t *rec = &game->record;
    if (!rec->lost) {
        size_t size = replay_text_size(rec);
        e.game = static_cast<char *>(malloc(size));
        if (e.game)
            e.game_n = replay_write(rec, e.game, size);
        else
            fputs("Warning: Unable to allocate the game's record: the entry's game will not be kept\n", stderr);
    }
    table_keep_offer_begin(game->table, &e);
    initials_screen_hide(game);
    platform_asking_initials(false);
    play_ticks_reset(play, VELK_TIMER_SCORE);
    game->state = GAME_SCORE_SHOWN;
}

// A page's tap and SDL's finger event come from the same touch, the tap
// first (taken here, before the frame's events): on a table shown, where the
// finger landed decides, so its event is taken out of the queue and looked
// at now.  True when it played an entry's game.
bool _game_table_tap(play_t *play, game_t *game)
{
    if (!game->board.shown || game->state != GAME_WAIT_KEY)
        return false;
    SDL_Event event;
    if (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FINGERDOWN, SDL_FINGERDOWN) != 1)
        return false;
    return table_screen_finger(play, game, &event.tfinger, SDL_GetTicks());
}

// The best game can be watched: a game over waits for the next press, and
// the best game's record is there and plays out to the best score (looked
// for only then).
bool _game_can_watch(game_t *game)
{
    return game->state == GAME_WAIT_KEY && !game->watch_only && best_game_ready(&game->best, nullptr, 0);
}

}  // namespace

void game_update(play_t *play, void *context)
{
    game_t *game = static_cast<game_t *>(context);
    ASSERT(game);
    murv_t *murv = static_cast<murv_t *>(play_context(play, VELK_CONTEXT_ROOT));
    ASSERT(murv);
    _game_offer_answer(game);
    _game_table_answer(game);
    table_screen_update(play, game, SDL_GetTicks());
    // The focus went during a full-screen switch and has not come back:
    // another window has it after all.
    if (murv_focus_gone(murv))
        game_pause(play, game);
    // A finger put down on a touch screen since the last frame.
    if (uint32_t taps = input_take_taps()) {
        game->entry.device = INITIALS_TOUCH;
        if (!_game_table_tap(play, game))
            game_act(play, game, taps);
    }
    if (game->paused) {
        // One dimmed frame, then nothing new to draw; the steps and the
        // television's and score's timers wait for the resume.
        if (!game->pause_drawn) {
            game->pause_drawn = 1;
            stage_dirty(murv->root);
        }
        return;
    }
    switch (game->state) {
    case GAME_RUNNING: {
        // The steps that fell due, from the wall clock; no step starts once
        // the game is over.
        int steps = stepper_advance(&game->stepper, SDL_GetTicks());
        if (game->watching) {
            // A record plays at the steps' own rate, but what each step is
            // given is the record's.
            game_watch_steps(play, game, steps);
            break;
        }
        game_record_reserve(game, steps);
        for (int i = 0; i < steps && game->state == GAME_RUNNING; i++) {
            // The record keeps the walk the step was given.
            input_walk_t walk = game_read_walk();
            game_step(play, game, {0, walk});
            game_record_step(game, walk);
        }
        // The clock decides when the television goes, between steps: the
        // record keeps it as an event before the next one.
        if (play_ticks_elapsed(play, VELK_TIMER_TV, GAME_TV_STAY_MS) && game_tv_gone(game))
            game_record_event(game, REPLAY_TV_GONE);
        break;
    }
    case GAME_OVER: {
        uint32_t score = game_score(game->adult->rescued);
        bool watched = game->watching;
        if (watched) {
            // A record's end: its score as a game over shows it, or, after
            // watching the best, the last game's score again.
            uint32_t desync = game_watch_end(game);
            if (desync)
                fprintf(stderr, "Warning: The replay went apart from its record at step %u\n", (unsigned)desync);
            // A link's game: the score it reached is the one to beat.
            if (game->watch_link) {
                game->watch_link = 0;
                game->beat = 1;
                game->beat_score = score;
            }
            if (game->watch_only)
                score_rows_show(&game->rows, game->score_stage, score, game->best.score, 0);
            else if (game->beat)
                score_rows_show(&game->rows, game->score_stage, game->beat_score, game->best.score, 0);
            else
                score_rows_show(&game->rows, game->score_stage, game->last_score, game->best.score,
                                game->last_new_best);
        } else {
            // The score, and under it the best score (this one included),
            // with this game's record kept beside it when it beat it.
            game_record_end(game);
            _game_offer(game, score);
            score_rows_show_score(&game->rows, game->score_stage, score);
            game->last_score = score;
            game->last_new_best = 0;
            game->board.marked = -1;
        }
        stage_set_active(game->score_stage, 1);
        play_ticks_reset(play, VELK_TIMER_SCORE);
        game->state = GAME_SCORE_SHOWN;
        if (game->table && !game->watch_only) {
            if (!watched && table_rank(table_keep_table(game->table), score) >= 0) {
                // A score that enters the table asks for initials first.
                game->state = GAME_INITIALS;
                initials_screen_begin(game, SDL_GetTicks());
                platform_asking_initials(true);
            } else if (game->board.marked >= 0) {
                // Back from watching the best: the table under the score again.
                table_screen_show_under_score(game, game->board.marked);
            }
        }
        break;
    }
    case GAME_INITIALS:
        if (initials_screen_idle(game, SDL_GetTicks()))
            _game_entry_confirm(play, game);
        break;
    case GAME_SCORE_SHOWN:
        if (game->watch_only) {
            // murv --replay shows the score a while, then ends.
            if (play_ticks_elapsed(play, VELK_TIMER_SCORE, REPLAY_END_HOLD_MS))
                play_quit();
            break;
        }
        if (play_ticks_elapsed(play, VELK_TIMER_SCORE, SCORE_HOLD_MS)) {
            game->state = GAME_WAIT_KEY;
            table_screen_wait(game, SDL_GetTicks());
            platform_offer_watch(_game_can_watch(game));
            // The game just played can be sent as a link; after a link's
            // game, its score is offered to beat.
            game_offer_share_last(game);
            platform_offer_beat(game->beat, game->beat_score);
        }
        break;
    case GAME_WAIT_KEY:
        break;
    default:
        ASSERT(0);
    }
    // The whole scene is drawn again every frame.
    stage_dirty(murv->root);
}

void game_offer_share_last(game_t *game)
{
    const replay_t *rec = &game->record;
    platform_offer_share(!game->beat && rec->steps && !rec->lost ? rec : nullptr);
}

void game_act(play_t *play, game_t *game, uint32_t intents)
{
    if (intents & INPUT_QUIT) {
        // A quit keeps the entry being made, with the initials shown.
        if (game->state == GAME_INITIALS)
            _game_entry_confirm(play, game);
        if (game->table)
            table_keep_offer_finish(game->table);  // nor an entry
        best_offer_finish(&game->best);  // a quit must not lose a best
        exit(0);
    }
    murv_t *murv = static_cast<murv_t *>(play_context(play, VELK_CONTEXT_ROOT));
    // Nobody watches a game behind another window: it waits for the player
    // to come back and resume it.
    // A loss that came with the program's own full-screen switch waits to
    // be judged (murv_focus_lost): a window manager may take the focus away
    // and give it back while it resizes the window.
    if ((intents & INPUT_FOCUS_LOST) && murv_focus_lost(murv))
        game_pause(play, game);
    if (intents & INPUT_FOCUS_BACK)
        murv_focus_back(murv);
    if (intents & INPUT_HIDDEN)
        game_pause(play, game);
    // The idle cycle keeps what the score screen does not take.
    if (!table_screen_act(game, intents, SDL_GetTicks()))
        return;
    switch (game->state) {
    case GAME_RUNNING:
        if (intents & INPUT_PAUSE) {
            if (game->paused)
                game_resume(play, game);
            else
                game_pause(play, game);
        } else if (intents & INPUT_RESUME) {
            game_resume(play, game);
        }
        break;
    case GAME_WAIT_KEY:
        // The one way a new level starts after a game over; or the best
        // game is watched, and the score comes back after it.
        if (intents & INPUT_WATCH) {
            char error[256];
            if (!game->best.game)
                fputs("Warning: No best game to watch: the best score is not kept this session\n", stderr);
            else if (game->best.asked)
                fputs("Warning: No best game to watch yet: the best score is being saved\n", stderr);
            else if (!best_game_ready(&game->best, error, sizeof(error)) ||
                     !game_watch_begin(play, game, game->best.game, error, sizeof(error)))
                fprintf(stderr, "Warning: Unable to watch the best game \"%s\": %s\n", game->best.game, error);
        } else if (intents & INPUT_NEW_GAME) {
            game_reset(game);
        }
        // Out of the wait, watching or playing: nothing to watch until the
        // next game over.
        if (game->state != GAME_WAIT_KEY) {
            platform_offer_watch(false);
            platform_offer_share(nullptr);
            // A game of the player's own: the link's score was its to beat.
            if (!game->watching)
                game->beat = 0;
            platform_offer_beat(false, 0);
        }
        break;
    default:
        break;
    }
}

void game_end(play_t *play)
{
    // The loop ended without the game seeing a quit (a closed window, a TERM
    // signal): an entry being made is kept with the initials shown, as
    // Escape keeps it; the saves under way are waited for at exit.
    if (play->ops[play->current] != &game_ops)
        return;
    game_t *game = static_cast<game_t *>(play_context(play, -1));
    if (game && game->state == GAME_INITIALS)
        _game_entry_confirm(play, game);
}

void game_hide(play_t *play)
{
    // The hidden intent, as a minimised window's event gives it, taken at
    // once rather than at the next frame, which a hidden page never gets.
    if (play_context(play, -1) == play_context(play, VELK_CONTEXT_GAME))
        game_act(play, static_cast<game_t *>(play_context(play, VELK_CONTEXT_GAME)), INPUT_HIDDEN);
}

bool game_watchable(play_t *play)
{
    if (play_context(play, -1) != play_context(play, VELK_CONTEXT_GAME))
        return false;
    game_t *game = static_cast<game_t *>(play_context(play, VELK_CONTEXT_GAME));
    return game && _game_can_watch(game);
}

void game_dispatch(play_t *play, void *context, const SDL_Event *event)
{
    game_t *game = static_cast<game_t *>(context);
    // Read once: the root follows the window and switches full screen, the
    // game acts on the rest.
    uint32_t intents = input_from_event(event);
    murv_t *murv = static_cast<murv_t *>(play_context(play, VELK_CONTEXT_ROOT));
    murv_follow_window(murv, event);
    murv_act(murv, intents);
    uint32_t now = SDL_GetTicks();
    // The device last used, for the initials' instruction line (which
    // follows it itself while it shows).
    int device = initials_device_of(event);
    if (device >= 0 && game->state != GAME_INITIALS)
        game->entry.device = (uint8_t)device;
    // Any input on the score screen: it is not left idle.
    if (device >= 0 && game->state == GAME_WAIT_KEY)
        table_screen_wait(game, now);
    // While initials are asked, keys type: only a quit acts as elsewhere.
    if (game->state == GAME_INITIALS) {
        game_act(play, game, intents & (INPUT_QUIT | INPUT_FOCUS_LOST | INPUT_FOCUS_BACK | INPUT_HIDDEN));
        if (game->state == GAME_INITIALS && initials_screen_event(game, event, now))
            _game_entry_confirm(play, game);
        return;
    }
    // A finger on a row of the table plays that entry's game; the page's
    // tap for the same finger then means nothing more.
    if (event->type == SDL_FINGERDOWN && table_screen_finger(play, game, &event->tfinger, now)) {
        (void)input_take_taps();
        return;
    }
    game_act(play, game, intents);
}
