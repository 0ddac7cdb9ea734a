// plasma-node.h: the animated full-window background, a shader node whose
// "time" uniform follows tick timer 0 (the splash restarts it last, the game
// never does, so the background flows on through game over and restarts).
#pragma once

#include <cstdint>

#include "stage.h"

stage_t *plasma_node_new(const stage_conf_t *conf);

// The node's uniforms callback: "alpha" gets the effective alpha, "time" the
// seconds of timer 0 of the play_t carried as udata.
void plasma_set_uniforms(void *uniforms_ctx, void *udata, uint32_t n_uniforms, const int32_t *uniforms, void *object,
                         float alpha);
