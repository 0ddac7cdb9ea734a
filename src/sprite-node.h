// sprite-node.h: texture nodes for the game's compiled-in pictures.
//
// Each kind's texture is made at the first node of that kind and kept in a
// per-kind cache for the whole run, across levels; every node takes its own
// reference, so freeing nodes never deletes the shared art.  `model_x` is the
// owner's column-major matrix, read at every draw; it must stay in place for
// as long as the node lives.
#pragma once

#include "art.h"
#include "stage.h"
#include "tex.h"

stage_t *adult_node_new(const stage_conf_t *conf, const float *model_x);
stage_t *baby_node_new(const stage_conf_t *conf, const float *model_x);
stage_t *tv_node_new(const stage_conf_t *conf, const float *model_x);
stage_t *virus_node_new(const stage_conf_t *conf, const float *model_x);
stage_t *paused_node_new(const stage_conf_t *conf, const float *model_x);       // the pause panel
stage_t *pause_shade_node_new(const stage_conf_t *conf, const float *model_x);  // the dimming shade
stage_t *best_node_new(const stage_conf_t *conf, const float *model_x);         // BEST, beside the best score
stage_t *new_node_new(const stage_conf_t *conf, const float *model_x);          // NEW, when that best is this game's
stage_t *replay_node_new(const stage_conf_t *conf, const float *model_x);       // REPLAY, while a record plays back

// With `unseen` set, every node made afterwards is a plain stage with no
// picture (no texture, nothing drawn, no GL needed): for a game run with
// nothing on screen (murv --verify), whose rules read only the nodes' flags.
void sprite_node_set_unseen(bool unseen);

// A texture node of `art`, whose texture is made once into `*cache`.
stage_t *sprite_node_new_cached(tex_t **cache, const art_t &art, const stage_conf_t *conf, const float *model_x);
