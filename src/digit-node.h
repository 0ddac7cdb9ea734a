// digit-node.h: a texture node showing one decimal digit of the score.
#pragma once

#include "stage.h"

// `digit` must be below 10; each digit's texture is made once and shared.
stage_t *digit_node_new(const stage_conf_t *conf, unsigned digit, const float *model_x);
