// score-rows.h: the rows a game over shows: the score as ten digits across
// the middle, and one digit height and a half under it the best score with
// its BEST mark on the left and, when this game set it, NEW on the right.
//
// The matrices are computed once into a score_rows_t the caller keeps for
// the whole run (the digit nodes read them at every draw); the nodes go
// under a stage the caller gives and frees with its level.
#pragma once

#include <cstdint>

#include "stage.h"

struct score_rows_t {
    float digit_model_x[10][16];  // the score's digits, place 0 most significant
    float best_model_x[10][16];   // the best score's digits, one row under the score
    float best_label_x[16];       // the "BEST" picture left of that row
    float new_label_x[16];        // the "NEW" picture right of that row
};

// Compute every matrix: digit place i centred at x = 0.1 i - 0.5, 0.1 wide.
void score_rows_init(score_rows_t *rows);
// Ten digit nodes for `score` ("score-digit"), ten for `best`
// ("best-digit"), the BEST mark ("best") and, if `new_best`, NEW ("new"),
// all under `parent`.
void score_rows_show(const score_rows_t *rows, stage_t *parent, uint32_t score, uint32_t best, int new_best);
// The same in two parts: the score's row, and the best's row with its marks,
// which a game over shows once its save has answered.
void score_rows_show_score(const score_rows_t *rows, stage_t *parent, uint32_t score);
void score_rows_show_best(const score_rows_t *rows, stage_t *parent, uint32_t best, int new_best);
// Any number as ten decimal digits, most significant first.
void score_digits(uint32_t value, unsigned digits[10]);
