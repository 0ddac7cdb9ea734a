// best-internal.h: the steps of a best-score save, apart so that tests can
// stop between them as a crash would, or feed them a descriptor that fails.
// The game itself calls only best.h.
//
// Each returns 0 on success or -1 after one warning, and leaves no temporary
// file behind on failure.
#pragma once

#include <cstdint>

#include "best.h"

// Follow a symbolic link at the file's name: set `target`, `tmp`, `damaged`
// and `folder` for the file the next save replaces.
void best_aim(best_t *best);
// Make a temporary file (its name in `best->tmp`) and write `score` to it.
int best_write_tmp(best_t *best, uint32_t score);
// Write the file's text for `score` to `fd`, sync it and close it; `name` is
// the file's name for the warnings.  `fd` is closed either way.
int best_write_fd(int fd, const char *name, uint32_t score);
// Rename the temporary file over the target, then sync its folder.
int best_commit(best_t *best);
