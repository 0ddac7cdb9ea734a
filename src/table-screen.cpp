// The table on screen and the idle cycle of its entries' games.
#include "table-screen.h"

#include <cstdio>
#include <cstring>

#include "game-internal.h"
#include "platform.h"

namespace {

// Under the score: ten small rows below the best score's row.
constexpr float UNDER_TOP = -0.29f, UNDER_PITCH = 0.068f, UNDER_HEIGHT = 0.055f;
// The table alone: a title and ten larger rows, a hint under them.
constexpr float ALONE_TITLE_Y = 0.8f, ALONE_TITLE_HEIGHT = 0.12f;
constexpr float ALONE_TOP = 0.56f, ALONE_PITCH = 0.12f, ALONE_HEIGHT = 0.085f;
constexpr float ALONE_HINT_Y = -0.84f, ALONE_HINT_HEIGHT = 0.06f;
// The playing entry's rank and initials, top right, at the REPLAY mark's height.
constexpr float LABEL_Y = 0.92f, LABEL_HEIGHT = 0.08f;

const char *const ROW_NAMES[TABLE_SIZE] = {"table-row0", "table-row1", "table-row2", "table-row3", "table-row4",
                                           "table-row5", "table-row6", "table-row7", "table-row8", "table-row9"};

void _table_rows(game_t *game, float top, float pitch, float height)
{
    table_screen_t *b = &game->board;
    const table_t *t = table_keep_table(game->table);
    for (int i = 0; i < TABLE_SIZE; i++)
        text_hide(&b->rows[i]);
    for (int i = 0; i < t->n; i++) {
        char row[32];
        table_screen_row(&t->entries[i], i, row, sizeof(row));
        text_show(&b->rows[i], game->arcade_stage, 0, ROW_NAMES[i], row, 0.0f, top - pitch * (float)i, height,
                  i == b->marked ? ~0ull : 0);
    }
    b->shown = t->n;
}

// The table alone, the score taken off: the cycle's first screen and the
// one between rounds.
void _table_alone(game_t *game, uint32_t now_ms)
{
    table_screen_t *b = &game->board;
    game->state = GAME_WAIT_KEY;
    text_hide(&b->label);
    if (game->score_stage)
        stage_set_active(game->score_stage, 0);
    text_show(&b->title, game->arcade_stage, 0, "table-title", TABLE_SCREEN_TITLE, 0.0f, ALONE_TITLE_Y,
              ALONE_TITLE_HEIGHT, ~0ull);
    text_show(&b->hint, game->arcade_stage, 0, "table-hint", TABLE_SCREEN_HINT, 0.0f, ALONE_HINT_Y, ALONE_HINT_HEIGHT);
    _table_rows(game, ALONE_TOP, ALONE_PITCH, ALONE_HEIGHT);
    b->cycle = TABLE_CYCLE_TABLE;
    b->since_ms = now_ms;
}

// Play the first entry from `from` on that has a game; the table again
// when none is left this round.
void _table_play(play_t *play, game_t *game, int from, uint32_t now_ms)
{
    table_screen_t *b = &game->board;
    const table_t *t = table_keep_table(game->table);
    for (int i = from; i < t->n; i++) {
        const table_entry_t *e = &t->entries[i];
        if (!e->game)
            continue;
        char error[256];
        if (!game_watch_text(play, game, e->game, e->game_n, error, sizeof(error))) {
            fprintf(stderr, "Warning: Unable to watch the game of entry %d: %s\n", i + 1, error);
            continue;
        }
        table_screen_hide(game);
        // The entry on screen is the game the share button sends.
        platform_offer_share(&game->watch.rec);
        char label[16];
        snprintf(label, sizeof(label), "%d. %s", i + 1, e->initials);
        text_show(&b->label, game->arcade_stage, 0, "table-label", label, 1.0f - text_char_width(LABEL_HEIGHT) *
                  (float)(strlen(label) + 1) * 0.5f, LABEL_Y, LABEL_HEIGHT);
        b->cycle = TABLE_CYCLE_PLAY;
        b->entry = i;
        return;
    }
    b->entry = 0;
    platform_offer_share(nullptr);
    _table_alone(game, now_ms);
}

// Out of the cycle: a record playing back ends, where the game left it.
void _table_stop(game_t *game, uint32_t now_ms)
{
    table_screen_t *b = &game->board;
    bool was_table = b->cycle == TABLE_CYCLE_TABLE;
    if (b->cycle == TABLE_CYCLE_PLAY && game->watching)
        (void)game_watch_end(game);  // cut short: it differs from its record by design
    table_screen_hide(game);
    b->cycle = TABLE_CYCLE_OFF;
    b->entry = 0;
    b->since_ms = now_ms;
    game->state = GAME_WAIT_KEY;
    game_offer_share_last(game);
    // The score screen as it was, should nothing replace it (no best game
    // to watch).
    if (was_table && game->score_stage) {
        stage_set_active(game->score_stage, 1);
        if (b->marked >= 0)
            table_screen_show_under_score(game, b->marked);
    }
}

}  // namespace

void table_screen_row(const table_entry_t *e, int rank, char *out, size_t size)
{
    snprintf(out, size, "%2d. %.3s %10lu", rank + 1, e->initials, (unsigned long)e->score);
}

void table_screen_show_under_score(game_t *game, int marked)
{
    game->board.marked = marked;
    _table_rows(game, UNDER_TOP, UNDER_PITCH, UNDER_HEIGHT);
}

void table_screen_hide(game_t *game)
{
    table_screen_t *b = &game->board;
    text_hide(&b->title);
    text_hide(&b->hint);
    text_hide(&b->label);
    for (text_line_t &row : b->rows)
        text_hide(&row);
    b->shown = 0;
}

void table_screen_wait(game_t *game, uint32_t now_ms)
{
    game->board.since_ms = now_ms;
}

void table_screen_update(play_t *play, game_t *game, uint32_t now_ms)
{
    table_screen_t *b = &game->board;
    if (!game->table || game->watch_only || game->paused)
        return;
    uint32_t idle = initials_idle_ms();
    switch (b->cycle) {
    case TABLE_CYCLE_OFF:
        // Not while the best's save is under way: the score screen is not
        // whole until its answer shows the best's row.
        if (game->state == GAME_WAIT_KEY && !game->watching && !game->best.asked && now_ms - b->since_ms >= idle &&
            table_keep_table(game->table)->n > 0) {
            b->entry = 0;
            _table_alone(game, now_ms);
        }
        break;
    case TABLE_CYCLE_TABLE:
        if (now_ms - b->since_ms >= idle)
            _table_play(play, game, b->entry, now_ms);
        break;
    case TABLE_CYCLE_PLAY:
        if (game->state == GAME_OVER && game->watching) {
            uint32_t desync = game_watch_end(game);
            if (desync)
                fprintf(stderr, "Warning: The replay went apart from its record at step %u\n", (unsigned)desync);
            _table_play(play, game, b->entry + 1, now_ms);
        }
        break;
    default:
        ASSERT(0);
    }
}

bool table_screen_act(game_t *game, uint32_t intents, uint32_t now_ms)
{
    if (game->board.cycle == TABLE_CYCLE_OFF)
        return true;
    if (!(intents & (INPUT_NEW_GAME | INPUT_WATCH)))
        return false;
    _table_stop(game, now_ms);
    return true;
}

bool table_screen_finger(play_t *play, game_t *game, const SDL_TouchFingerEvent *finger, uint32_t now_ms)
{
    table_screen_t *b = &game->board;
    if (!b->shown || game->state != GAME_WAIT_KEY || game->watching)
        return false;
    float x = finger->x * 2.0f - 1.0f, y = 1.0f - finger->y * 2.0f;
    const table_t *t = table_keep_table(game->table);
    for (int i = 0; i < b->shown && i < t->n; i++) {
        const text_line_t *row = &b->rows[i];
        float hw = text_char_width(row->height) * (float)row->n * 0.5f;
        if (y < row->y - row->height * 0.6f || y > row->y + row->height * 0.6f || x < row->x - hw || x > row->x + hw)
            continue;
        if (!t->entries[i].game)
            return false;
        // Into the cycle at this entry; the best game stays watchable (R,
        // the watch button) throughout, as the cycle's own playing leaves it.
        _table_stop(game, now_ms);
        _table_play(play, game, i, now_ms);
        return true;
    }
    return false;
}
