/*
 * Builds score digits as sprites, passing one texture slot per digit.
 */
#include "digit-node.h"

#include <array>

#include "check.h"
#include "sprite-node.h"

static std::array<tex_t *, 10> digit_tex;

stage_t *digit_node_new(const stage_conf_t *conf, unsigned digit, const float *model_x)
{
    // 10 or more would index past digit_tex, unchecked.
    ASSERT(digit < 10);
    return sprite_node_new_cached(&digit_tex[digit], *art_digits[digit], conf, model_x);
}
