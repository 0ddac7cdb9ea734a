// The game: levels, rules and score.
//
// A level is built whole by game_reset and thrown away whole by the next one:
// the index forgets its objects, the "game" stage is freed with every sprite
// under it, and the entity pad goes with every record.  Nothing of a level is
// freed piecemeal; infected babies keep their records and stay in the index.
#include "game-internal.h"

#include <cfloat>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include "check.h"
#include "fatal.h"
#include "input.h"
#include "mat4.h"
#include "murv.h"
#include "pause-overlay.h"
#include "plasma-node.h"
#include "replay-mark.h"
#include "sfx.h"
#include "sprite-node.h"
#include "velk-ids.h"

const play_ops_t game_ops = {
    game_init, nullptr, game_enter, game_leave, game_update, murv_render, game_dispatch,
};

const char *game_replay_file;

// Rules.
static constexpr float VIRUS_RISE = 0.01f;
static constexpr float VIRUS_WRAP_Y = 1.2f;
static constexpr float VIRUS_ENTRY_Y = -1.2f;
static constexpr float TV_CHANCE = 0.95f;       // a random coordinate above this shows the television
static constexpr uint32_t TV_STAY_MS = 3000;
static constexpr float ADULT_STEP = 0.04f;
static constexpr float ADULT_LIMIT = 1.1f;
static constexpr float DELIVERY_LINE = 1.05f;
static constexpr uint32_t POINTS_PER_BABY = 420;
static constexpr uint32_t SCORE_HOLD_MS = 1000;
static constexpr uint32_t REPLAY_END_HOLD_MS = 3000;  // murv --replay's score before it ends

static constexpr unsigned MUSIC_FLAGS = PLAY_MUSIC_LOOP | PLAY_MUSIC_KEEP_SAME;
static_assert(MUSIC_FLAGS == 17);

namespace {

stage_conf_t _game_conf(stage_t *parent, int layer, const char *name, int active)
{
    stage_conf_t conf = {};
    conf.parent = parent;
    conf.layer = layer;
    conf.name = name;
    conf.alpha = 1.0f;
    conf.active = active ? 1 : 0;
    return conf;
}

// A group stage of the level; the library leaves an allocation failure to us.
stage_t *_game_stage_new(stage_t *parent, int layer, const char *name, int active)
{
    stage_conf_t conf = _game_conf(parent, layer, name, active);
    stage_t *stage = stage_new(&conf, nullptr, nullptr);
    if (!stage) {
        fatal("Fatal error: Unable to create stage \"%s\"\n", name);
    }
    return stage;
}

}  // namespace

// Every number the game draws, counted: a level is fixed by how many were
// drawn before it, which is what a record keeps of the random numbers.
static uint64_t game_draws;

float game_random(void)
{
    game_draws++;
    return (float)rand() * 0x1p-30f - 1.0f;
}

uint64_t game_random_draws(void)
{
    return game_draws;
}

void game_random_restart(uint64_t draws)
{
    // rand() before any srand() is as if seeded with 1.
    srand(1);
    for (uint64_t i = 0; i < draws; i++)
        (void)rand();
    game_draws = draws;
}

void entity_update(game_t *game, entity_t *e)
{
    mat4_place(e->model_x, e->pos.x, e->pos.y, e->scale[0], e->scale[1], e->scale[2]);

    // The box of the model-space corners x in {-2, 1}, y in {-1, 1}, z in
    // {0, 1}: as tall as the sprite, reaching one half-width further left.
    e->aabb.min = {FLT_MAX, FLT_MAX};
    e->aabb.max = {-FLT_MAX, -FLT_MAX};
    static constexpr float xs[2] = {-2.0f, 1.0f};
    static constexpr float ys[2] = {-1.0f, 1.0f};
    static constexpr float zs[2] = {0.0f, 1.0f};
    const float *m = e->model_x;
    for (float x : xs)
        for (float y : ys)
            for (float z : zs) {
                float tx = m[0] * x + m[4] * y + m[8] * z + m[12];
                float ty = m[1] * x + m[5] * y + m[9] * z + m[13];
                if (tx < e->aabb.min.x)
                    e->aabb.min.x = tx;
                if (tx > e->aabb.max.x)
                    e->aabb.max.x = tx;
                if (ty < e->aabb.min.y)
                    e->aabb.min.y = ty;
                if (ty > e->aabb.max.y)
                    e->aabb.max.y = ty;
            }

    if (!e->object)
        e->object = qarn_object_new(game->index, nullptr, nullptr, &e->aabb, e);
    else
        e->object = qarn_object_move(game->index, e->object, nullptr, nullptr, &e->aabb);
    if (!e->object)
        fatal("Fatal error: Unable to update qarn object\n");
}

void *game_init(play_t *play, int, char **)
{
    murv_t *murv = static_cast<murv_t *>(play_context(play, VELK_CONTEXT_ROOT));
    ASSERT(murv);
    game_t *game = static_cast<game_t *>(calloc(1, sizeof(game_t)));
    if (!game)
        fatal("Fatal error: Unable to allocate game_t\n");
    game->root = murv->root;

    stage_conf_t conf = _game_conf(game->root, 0, "plasma", 0);
    game->plasma = plasma_node_new(&conf);

    game->index = qarn_new(nullptr, 4, 4, 1);
    if (!game->index)
        fatal("Fatal error: Unable to create qarn index\n");

    score_rows_init(&game->rows);
    game->pause_stage = pause_overlay_new(game->root, game->pause_shade_x, game->pause_label_x);
    best_init(&game->best);
    sfx_init();
    // Room for a ten-minute game up front; a longer one grows it between frames.
    if (!replay_init(&game->record, REPLAY_ITEMS_START, REPLAY_HASHES_START))
        fatal("Fatal error: Unable to allocate the game's record\n");
    game->replay_mark = replay_mark_new(game->root, game->replay_mark_x);
    game->watch_only = game_replay_file != nullptr;
    return game;
}

void game_enter(play_t *play, void *context)
{
    game_t *game = static_cast<game_t *>(context);
    ASSERT(game);
    play_music_set(play, MUSIC_FLAGS, "assets/game.ogg");
    stage_set_active(game->plasma, 1);
    if (game->watch_only) {
        char error[256];
        if (!game_watch_begin(play, game, game_replay_file, error, sizeof(error)))
            fatal("Fatal error: Unable to play the replay \"%s\": %s\n", game_replay_file, error);
        return;
    }
    game_reset(game);
}

void game_leave(play_t *, void *)
{
}

namespace {

// A zero-filled record from the level's pad.
entity_t *_entity_new(game_t *game, uint32_t kind, float scale, const char *message)
{
    entity_t *e = static_cast<entity_t *>(pad_get(game->entity_pad, sizeof(entity_t)));
    if (!e)
        fatal("%s", message);
    e->kind = kind;
    e->scale[0] = e->scale[1] = e->scale[2] = scale;
    e->next = game->entities;
    game->entities = e;
    return e;
}

}  // namespace

baby_t *baby_new(game_t *game, stage_t *parent)
{
    baby_t *baby = _entity_new(game, ENTITY_BABY, 0.05f, "Fatal error: unale to allocate baby_t\n");
    stage_conf_t conf = _game_conf(parent, 0, "baby", 1);
    baby->node = baby_node_new(&conf, baby->model_x);
    baby->pos.x = game_random();
    baby->pos.y = game_random();
    entity_update(game, baby);
    return baby;
}

void game_reset(game_t *game)
{
    qarn_reset(game->index);
    stage_free(game->game_stage);
    if (game->entity_pad)
        pad_free(game->entity_pad);

    game->game_stage = _game_stage_new(game->root, 0, "game", 1);
    game->babies = _game_stage_new(game->game_stage, 4, "babies", 0);
    game->viruses = _game_stage_new(game->game_stage, 5, "viruses", 0);
    game->score_stage = _game_stage_new(game->game_stage, 7, "score", 0);

    game->entity_pad = pad_new(4608, PAD_ZERO);
    if (!game->entity_pad)
        fatal("Fatal error: Unable to create entity pad\n");
    game->entities = nullptr;
    if (!game->watching)
        game_record_begin(game);

    tv_t *tv = _entity_new(game, ENTITY_TV, 0.15f, "Fatal error: unale to allocate tv_t\n");
    stage_conf_t conf = _game_conf(game->game_stage, 1, "tv", 0);
    tv->node = tv_node_new(&conf, tv->model_x);
    entity_update(game, tv);
    game->tv = tv;

    adult_t *adult = _entity_new(game, ENTITY_ADULT, 0.07f, "Fatal error: unale to allocate adult_t\n");
    conf = _game_conf(game->game_stage, 3, "adult", 0);
    adult->node = adult_node_new(&conf, adult->model_x);
    entity_update(game, adult);
    game->adult = adult;

    for (int i = 0; i < GAME_VIRUSES; i++) {
        virus_t *virus = _entity_new(game, ENTITY_VIRUS, 0.05f, "Fatal error: unale to allocate virus_t\n");
        conf = _game_conf(game->viruses, 0, "virus", 0);
        virus->node = virus_node_new(&conf, virus->model_x);
        virus->pos.y = game_random();
        virus->pos.x = game_random();
        entity_update(game, virus);
        game->virus[i] = virus;
    }

    for (int i = 0; i < GAME_BABIES; i++)
        baby_new(game, game->babies);

    stage_set_active(adult->node, 1);
    stage_set_active(game->babies, 1);
    stage_set_active(game->viruses, 1);
    game->state = GAME_RUNNING;
    // The steps count from the level's start: the time spent on the score
    // before a restart is owed to nobody.
    game_stepper_start(&game->stepper, SDL_GetTicks());
}

namespace {

// Give an entity the virus picture at its own size, under "viruses".
void _entity_infect(game_t *game, entity_t *e, const char *name)
{
    stage_free(e->node);
    stage_conf_t conf = _game_conf(game->viruses, 0, name, 1);
    e->node = virus_node_new(&conf, e->model_x);
}

void _adult_infect(game_t *game)
{
    _entity_infect(game, game->adult, "adult-virus");
    sfx_play(sfx[SFX_ADULT_INFECTED]);
}

}  // namespace

int virus_search(void *data, qarn_object_t *, const v2f_t *, const qarn_aabb_t *, void *user)
{
    virus_search_ctx_t *ctx = static_cast<virus_search_ctx_t *>(data);
    game_t *game = ctx->game;
    entity_t *hit = static_cast<entity_t *>(user);
    switch (hit->kind) {
    case ENTITY_VIRUS:
    case ENTITY_TV:
        return QARN_SEARCH_SKIP;
    case ENTITY_ADULT:
        _adult_infect(game);
        game->state = GAME_OVER;
        return QARN_SEARCH_HIT_STOP;
    case ENTITY_BABY: {
        // The baby stays where it is as a stationary infection; a new baby
        // keeps ten healthy ones about, and the virus is sent away hidden.
        _entity_infect(game, hit, "baby-virus");
        sfx_play(sfx[SFX_BABY_INFECTED]);
        hit->kind = ENTITY_VIRUS;
        baby_new(game, game->babies);
        virus_t *virus = ctx->virus;
        stage_set_active(virus->node, 0);
        virus->pos.y = game_random();
        virus->pos.x = game_random();
        return QARN_SEARCH_HIT_STOP;
    }
    default:
        ASSERT(0);
    }
}

void update_viruses(play_t *play, game_t *game)
{
    ASSERT(play);
    if (game_random() > TV_CHANCE && !stage_get_active(game->tv->node)) {
        play_ticks_reset(play, VELK_TIMER_TV);
        game->tv->pos.x = game_random();
        game->tv->pos.y = game_random();
        entity_update(game, game->tv);
        stage_set_active(game->tv->node, 1);
    }
    for (virus_t *virus : game->virus) {
        if (virus->pos.y > VIRUS_WRAP_Y) {
            if (stage_get_active(virus->node)) {
                // Off the top: vanish, and rise unseen from a random place.
                stage_set_active(virus->node, 0);
                virus->pos.y = game_random();
                virus->pos.x = game_random();
            } else {
                // Passed the top unseen: come in again from below.
                stage_set_active(virus->node, 1);
                virus->pos.y = VIRUS_ENTRY_Y;
            }
        }
        virus->pos.y += VIRUS_RISE;
        entity_update(game, virus);
        if (stage_get_active(virus->node)) {
            virus_search_ctx_t ctx = {game, virus};
            qarn_search_by_aabb(game->index, nullptr, nullptr, &virus->aabb, virus_search, &ctx);
        }
    }
}

int adult_search(void *data, qarn_object_t *, const v2f_t *, const qarn_aabb_t *, void *user)
{
    game_t *game = static_cast<game_t *>(data);
    adult_t *adult = game->adult;
    entity_t *hit = static_cast<entity_t *>(user);
    switch (hit->kind) {
    case ENTITY_BABY:
        if (!adult->held) {
            sfx_play(sfx[SFX_BABY_HELD]);
            adult->held = hit;
        }
        return QARN_SEARCH_HIT_STOP;
    case ENTITY_ADULT:
        return QARN_SEARCH_SKIP;
    case ENTITY_VIRUS:
        if (!stage_get_active(hit->node))
            return QARN_SEARCH_SKIP;
        _adult_infect(game);
        if (adult->held) {
            _entity_infect(game, adult->held, "baby-virus");
            sfx_play(sfx[SFX_BABY_INFECTED]);
        }
        game->state = GAME_OVER;
        return QARN_SEARCH_HIT_STOP;
    case ENTITY_TV:
        if (!stage_get_active(hit->node))
            return QARN_SEARCH_SKIP;
        adult->flags |= ENTITY_FROZEN;
        return QARN_SEARCH_HIT_STOP;
    default:
        ASSERT(0);
    }
}

game_move_t game_read_move(const uint8_t *keys, const input_pad_t *pad)
{
    return game_walk_move(input_read_walk(keys, pad));
}

namespace {

float _clamp(float v, float limit)
{
    if (v > limit)
        return limit;
    if (v < -limit)
        return -limit;
    return v;
}

}  // namespace

void adult_move(game_t *game, game_move_t move)
{
    adult_t *adult = game->adult;
    // Contacts of the adult are noticed only while it moves.
    if (!move.asked || (adult->flags & ENTITY_FROZEN))
        return;
    adult->pos.x = _clamp(adult->pos.x + move.dx, ADULT_LIMIT);
    adult->pos.y = _clamp(adult->pos.y + move.dy, ADULT_LIMIT);
    entity_update(game, adult);

    if (baby_t *baby = adult->held) {
        baby->pos = adult->pos;
        entity_update(game, baby);
        if (adult->pos.x > DELIVERY_LINE || adult->pos.x < -DELIVERY_LINE || adult->pos.y > DELIVERY_LINE ||
            adult->pos.y < -DELIVERY_LINE) {
            sfx_play(sfx[SFX_BABY_RESCUED]);
            baby->pos.x = game_random();
            baby->pos.y = game_random();
            entity_update(game, baby);
            adult->held = nullptr;
            adult->rescued += 1;
        }
    }
    qarn_search_by_aabb(game->index, nullptr, nullptr, &adult->aabb, adult_search, game);
}

game_move_t game_walk_move(input_walk_t walk)
{
    return {(float)walk.x * ADULT_STEP, (float)walk.y * ADULT_STEP, walk.asked};
}

void update_adult(play_t *, game_t *game)
{
    input_pad_t pad;
    bool have_pad = input_read_pad(&pad);
    // A finger on a touch screen walks with the keys and the controller.
    have_pad = input_join_touch(&pad) || have_pad;
    // The record keeps the walk the move was made from.
    input_walk_t walk = input_read_walk(SDL_GetKeyboardState(nullptr), have_pad ? &pad : nullptr);
    adult_move(game, game_walk_move(walk));
    game_record_step(game, walk);
}

bool game_tv_gone(game_t *game)
{
    bool changed = stage_get_active(game->tv->node) || (game->adult->flags & ENTITY_FROZEN);
    stage_set_active(game->tv->node, 0);
    game->adult->flags &= (uint8_t)~ENTITY_FROZEN;
    return changed;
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
    game_stepper_start(&game->stepper, SDL_GetTicks());
}

uint32_t game_score(uint32_t rescued)
{
    return rescued * POINTS_PER_BABY;
}

void game_score_digits(uint32_t rescued, unsigned digits[10])
{
    score_digits(game_score(rescued), digits);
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
    if ((game->state == GAME_SCORE_SHOWN || game->state == GAME_WAIT_KEY) && !game->watching)
        score_rows_show_best(&game->rows, game->score_stage, game->best.score, became);
}

}  // namespace

void game_update(play_t *play, void *context)
{
    game_t *game = static_cast<game_t *>(context);
    ASSERT(game);
    murv_t *murv = static_cast<murv_t *>(play_context(play, VELK_CONTEXT_ROOT));
    ASSERT(murv);
    _game_offer_answer(game);
    // The focus went during a full-screen switch and has not come back:
    // another window has it after all.
    if (murv_focus_gone(murv))
        game_pause(play, game);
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
        // The steps that fell due, from the wall clock; the two phases of a
        // step are independent (a game over in one does not stop the other),
        // but no step starts once the game is over.
        int steps = game_stepper_advance(&game->stepper, SDL_GetTicks());
        if (game->watching) {
            // A record plays at the steps' own rate, but what each step is
            // given, and when the television goes, is the record's.
            for (int i = 0; i < steps && game->state == GAME_RUNNING; i++)
                if (!game_watch_step(play, game))
                    game->state = GAME_OVER;  // a record that ends before its game does
            break;
        }
        game_record_reserve(game, steps);
        for (int i = 0; i < steps && game->state == GAME_RUNNING; i++) {
            update_viruses(play, game);
            update_adult(play, game);
        }
        // The clock decides when the television goes: the record keeps the
        // step it went after.
        if (play_ticks_elapsed(play, VELK_TIMER_TV, TV_STAY_MS) && game_tv_gone(game))
            game_record_event(game, REPLAY_TV_GONE);
        break;
    }
    case GAME_OVER: {
        uint32_t score = game_score(game->adult->rescued);
        if (game->watching) {
            // A record's end: its score as a game over shows it, or, after
            // watching the best, the last game's score again.
            uint32_t desync = game_watch_end(game);
            if (desync)
                fprintf(stderr, "Warning: The replay went apart from its record at step %u\n", (unsigned)desync);
            if (game->watch_only)
                score_rows_show(&game->rows, game->score_stage, score, game->best.score, 0);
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
        }
        stage_set_active(game->score_stage, 1);
        play_ticks_reset(play, VELK_TIMER_SCORE);
        game->state = GAME_SCORE_SHOWN;
        break;
    }
    case GAME_SCORE_SHOWN:
        if (game->watch_only) {
            // murv --replay shows the score a while, then ends.
            if (play_ticks_elapsed(play, VELK_TIMER_SCORE, REPLAY_END_HOLD_MS))
                play_quit();
            break;
        }
        if (play_ticks_elapsed(play, VELK_TIMER_SCORE, SCORE_HOLD_MS))
            game->state = GAME_WAIT_KEY;
        break;
    case GAME_WAIT_KEY:
        break;
    default:
        ASSERT(0);
    }
    // The whole scene is drawn again every frame.
    stage_dirty(murv->root);
}

void game_act(play_t *play, game_t *game, uint32_t intents)
{
    if (intents & INPUT_QUIT) {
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
        break;
    default:
        break;
    }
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
    // The state first: the file is looked for only while a game over waits.
    return game && game->state == GAME_WAIT_KEY && !game->watch_only && best_game_ready(&game->best, nullptr, 0);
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
    game_act(play, game, intents);
}
