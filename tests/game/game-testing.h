// game-testing.h: what the game's tests and benchmarks share: the real
// program started headless with the root and game contexts, and the
// shorthands of their tables of cases.
#pragma once

#include <cstdint>
#include <cstring>

#include "game-internal.h"
#include "headless.h"
#include "murv.h"
#include "play.h"
#include "score-rows.h"

// The game context's number in the contexts game_test_start hands over.
constexpr int GAME_TEST_CONTEXT = 1;

// Start the program once per process (a death test re-runs it in the
// child) with the root and the game contexts, and set `*play` and `*game`;
// `enter`: the game context is entered, which builds the first level.
inline void game_test_start(play_t **play, game_t **game, bool enter)
{
    if (*play)
        return;
    static const play_ops_t *const ops[] = {&murv_ops, &game_ops, nullptr};
    *play = headless_start(ops);
    *game = static_cast<game_t *>(play_context(*play, GAME_TEST_CONTEXT));
    if (enter)
        play_context_enter(*play, GAME_TEST_CONTEXT);
}

// Fill the table with ten games of a score no test reaches, so a game over
// ends as it does when its score does not enter the table: the score
// screen's and the records' suites, whose scores would otherwise ask for
// initials.
inline void game_test_fill_table(game_t *game)
{
    for (int i = 0; i < 2 * TABLE_SIZE && table_keep_table(game->table)->n < TABLE_SIZE; i++) {
        table_entry_t e = {};
        memcpy(e.initials, "ZZZ", sizeof(e.initials));
        e.score = 4000000000u;
        table_keep_offer_begin(game->table, &e);
        table_keep_offer_finish(game->table);
        int rank;
        (void)table_keep_offer_answer(game->table, &rank);
    }
    ASSERT(table_keep_table(game->table)->n == TABLE_SIZE);
}

// The move of one step for a keyboard state and, when `controller` is not null,
// the controller.
inline game_move_t game_read_move(const uint8_t *keys, const input_controller_t *controller)
{
    return game_walk_move(input_read_walk(keys, controller));
}

// The score for `rescued` babies as its ten digits, most significant first.
inline void game_score_digits(uint32_t rescued, unsigned digits[10])
{
    score_digits(game_score(rescued), digits);
}
