// The score rows at game over.
#include "score-rows.h"

#include "digit-node.h"
#include "mat4.h"
#include "sprite-node.h"

// The best score's row one digit height and a half under the score, its
// BEST mark just left of it.
static constexpr float SCORE_DIGIT_SCALE = 0.05f;
static constexpr float BEST_ROW_Y = -0.15f;
static constexpr float BEST_LABEL_SCALE_X = 0.12f;
static constexpr float BEST_LABEL_X = -0.55f - 0.02f - BEST_LABEL_SCALE_X;
// NEW is drawn at BEST's scale (184 of BEST's 216 pixels wide), just right
// of the best score's row, clear of its last digit (which ends at 0.45).
static constexpr float NEW_LABEL_SCALE_X = BEST_LABEL_SCALE_X * 184.0f / 216.0f;
static constexpr float NEW_LABEL_X = 0.45f + 0.02f + NEW_LABEL_SCALE_X;

void score_rows_init(score_rows_t *rows)
{
    const float s = SCORE_DIGIT_SCALE;
    for (int i = 0; i < 10; i++) {
        mat4_place(rows->digit_model_x[i], (float)i * 0.1f - 0.5f, 0.0f, s, s, s);
        mat4_place(rows->best_model_x[i], (float)i * 0.1f - 0.5f, BEST_ROW_Y, s, s, s);
    }
    mat4_place(rows->best_label_x, BEST_LABEL_X, BEST_ROW_Y, BEST_LABEL_SCALE_X, s, s);
    mat4_place(rows->new_label_x, NEW_LABEL_X, BEST_ROW_Y, NEW_LABEL_SCALE_X, s, s);
}

namespace {

stage_conf_t _score_conf(stage_t *parent, const char *name)
{
    stage_conf_t conf = {};
    conf.parent = parent;
    conf.layer = 0;
    conf.name = name;
    conf.alpha = 1.0f;
    conf.active = 1;
    return conf;
}

void _score_row(stage_t *parent, const char *name, uint32_t value, const float (*model_x)[16])
{
    unsigned digits[10];
    score_digits(value, digits);
    for (int i = 0; i < 10; i++) {
        stage_conf_t conf = _score_conf(parent, name);
        digit_node_new(&conf, digits[i], model_x[i]);
    }
}

}  // namespace

void score_rows_show(const score_rows_t *rows, stage_t *parent, uint32_t score, uint32_t best, int new_best)
{
    score_rows_show_score(rows, parent, score);
    score_rows_show_best(rows, parent, best, new_best);
}

void score_rows_show_score(const score_rows_t *rows, stage_t *parent, uint32_t score)
{
    _score_row(parent, "score-digit", score, rows->digit_model_x);
}

void score_rows_show_best(const score_rows_t *rows, stage_t *parent, uint32_t best, int new_best)
{
    _score_row(parent, "best-digit", best, rows->best_model_x);
    stage_conf_t conf = _score_conf(parent, "best");
    best_node_new(&conf, rows->best_label_x);
    if (new_best) {
        conf = _score_conf(parent, "new");
        new_node_new(&conf, rows->new_label_x);
    }
}

void score_digits(uint32_t s, unsigned digits[10])
{
    uint32_t d = 1000000000;
    for (int i = 0; i < 10; i++, d /= 10) {
        digits[i] = s / d;
        s %= d;
    }
}
