/*
 * Makes a stage that draws the `art_tolvane` pixels.
 */
#include "tolvane-node.h"

#include "art.h"
#include "tex-node.h"

// The node keeps `model_x`'s address, so the matrix must outlive it.
stage_t *tolvane_node_new(const stage_conf_t *conf, const float *model_x)
{
    return tex_node_new_mem(conf, (int32_t)art_tolvane.width, (int32_t)art_tolvane.height, art_tolvane.pixels,
                            model_x);
}
