/*
 * Turns the compiled-in pictures into stage nodes through one shared path. A kind's function hands
 * its own static slot and its art to sprite_node_new_cached, which fills the slot on first use and
 * builds a node around the texture.
 */
#include "sprite-node.h"

#include "tex-node.h"

static tex_t *adult_tex;
static tex_t *baby_tex;
static tex_t *tv_tex;
static tex_t *virus_tex;
static tex_t *paused_tex;
static tex_t *pause_shade_tex;
static tex_t *best_tex;
static tex_t *new_tex;
static tex_t *replay_tex;
static bool unseen;

// Read only while a node is being made, so set it before creating the nodes it should affect;
// existing ones don't change.
void sprite_node_set_unseen(bool on)
{
    unseen = on;
}

// `*cache` must start null: the first adult node fills adult_tex, the second finds it set and
// skips tex_new.
stage_t *sprite_node_new_cached(tex_t **cache, const art_t &art, const stage_conf_t *conf, const float *model_x)
{
    // Tested before the cache, so the slot stays null and can still be filled once the flag is
    // cleared.
    if (unseen)
        return stage_new(conf, nullptr, nullptr);
    // The cache's reference is never given up: the picture is uploaded once
    // for the whole run, however many levels come and go.
    if (!*cache)
        *cache = tex_new((int32_t)art.width, (int32_t)art.height, art.pixels);
    return tex_node_new_tex(conf, *cache, model_x);
}

stage_t *adult_node_new(const stage_conf_t *conf, const float *model_x)
{
    return sprite_node_new_cached(&adult_tex, art_adult, conf, model_x);
}

stage_t *baby_node_new(const stage_conf_t *conf, const float *model_x)
{
    return sprite_node_new_cached(&baby_tex, art_baby, conf, model_x);
}

stage_t *tv_node_new(const stage_conf_t *conf, const float *model_x)
{
    return sprite_node_new_cached(&tv_tex, art_tv, conf, model_x);
}

stage_t *virus_node_new(const stage_conf_t *conf, const float *model_x)
{
    return sprite_node_new_cached(&virus_tex, art_virus, conf, model_x);
}

stage_t *paused_node_new(const stage_conf_t *conf, const float *model_x)
{
    return sprite_node_new_cached(&paused_tex, art_paused, conf, model_x);
}

stage_t *pause_shade_node_new(const stage_conf_t *conf, const float *model_x)
{
    return sprite_node_new_cached(&pause_shade_tex, art_pause_shade, conf, model_x);
}

stage_t *best_node_new(const stage_conf_t *conf, const float *model_x)
{
    return sprite_node_new_cached(&best_tex, art_best, conf, model_x);
}

stage_t *new_node_new(const stage_conf_t *conf, const float *model_x)
{
    return sprite_node_new_cached(&new_tex, art_new, conf, model_x);
}

stage_t *replay_node_new(const stage_conf_t *conf, const float *model_x)
{
    // Another kind needs its own slot: sharing replay_tex would give whichever picture filled it
    // first, whatever `art` says.
    return sprite_node_new_cached(&replay_tex, art_replay, conf, model_x);
}
