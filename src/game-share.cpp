// game-share.cpp: games that come as links (share.h).  A link carries no
// hashes every 30 steps, and claims a score anybody could have typed: its
// game is played once with nothing drawn, which gives it its hashes and
// shows whether it reaches the final state and score it claims.  Only a
// game that does is watched.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "check.h"
#include "game-internal.h"
#include "share.h"
#include "random.h"

namespace {

// The link's game to watch before any other (a page opened with a link),
// set by game_watch_link, taken by game_enter.
replay_t game_first;
bool game_first_set;

}  // namespace

bool game_link_check(replay_t *rec, char *error, size_t error_size)
{
    // Every hash slot starts empty: each is filled from the game as its
    // step comes, where the playback notes a mismatch with the empty slot.
    uint32_t n_hashes = rec->steps / REPLAY_HASH_EVERY;
    free(rec->hashes);
    rec->hashes = static_cast<uint64_t *>(calloc(n_hashes ? n_hashes : 1, sizeof(uint64_t)));
    rec->n_hashes = rec->cap_hashes = 0;
    if (!rec->hashes) {
        snprintf(error, error_size, "out of memory");
        replay_free(rec);
        return false;
    }
    rec->n_hashes = rec->cap_hashes = n_hashes;
    uint32_t claimed = rec->score;

    play_t *play;
    game_t *game = game_unseen_new(&play);
    game_watch_record(play, game, rec);
    game_watch_t *w = &game->watch;
    while (game->state == GAME_RUNNING && game_watch_step(play, game)) {
        if (w->step % REPLAY_HASH_EVERY == 0 && w->desync == w->step) {
            w->rec.hashes[w->step / REPLAY_HASH_EVERY - 1] = game_hash(game);
            w->desync = 0;
        }
    }
    // As the game loop does: a record that ran out ends its game.
    if (game->state == GAME_RUNNING)
        game->state = GAME_OVER;
    uint32_t reached = game_score(game->adult->rescued);
    // The record is the caller's again, with its hashes (the end's check
    // reads the items, and frees them: the caller gets a copy).
    *rec = w->rec;
    rec->items = static_cast<replay_item_t *>(malloc((w->rec.n_items ? w->rec.n_items : 1) * sizeof(replay_item_t)));
    if (rec->items)
        memcpy(rec->items, w->rec.items, w->rec.n_items * sizeof(replay_item_t));
    rec->cap_items = w->rec.n_items;
    w->rec.hashes = nullptr;
    uint32_t desync = game_watch_end(game);
    game_unseen_free(game, play);
    if (!rec->items) {
        snprintf(error, error_size, "out of memory");
        replay_free(rec);
        return false;
    }
    if (desync) {
        snprintf(error, error_size,
                 "damaged: its game does not play out to the end it claims (it reaches %u points and claims %u)",
                 (unsigned)reached, (unsigned)claimed);
        replay_free(rec);
        return false;
    }
    return true;
}

bool game_record_load(const char *where, replay_t *rec, char *error, size_t error_size)
{
    if (!share_is(where))
        return replay_read_file(rec, where, RANDOM_GENERATORS, error, error_size);
    return share_read(rec, where, strlen(where), RANDOM_GENERATORS, error, error_size) &&
           game_link_check(rec, error, error_size);
}

bool game_watch_link(const uint8_t *form, size_t n, char *error, size_t error_size)
{
    replay_t rec = {};
    if (!share_unpack(&rec, form, n, RANDOM_GENERATORS, error, error_size) || !game_link_check(&rec, error, error_size))
        return false;
    replay_free(&game_first);
    game_first = rec;
    game_first_set = true;
    return true;
}

bool game_watch_first_begin(play_t *play, game_t *game)
{
    if (!game_first_set)
        return false;
    game_first_set = false;
    game_watch_record(play, game, &game_first);
    game->watch_link = 1;
    return true;
}

#ifndef VELK_PAGE_URL
#error "VELK_PAGE_URL comes from the CMake cache variable of that name (empty by default)"
#endif

int game_share(const char *path, FILE *out)
{
    char error[256];
    best_t best = {};
    if (!path) {
        // The best game, as R would watch it.
        best_init(&best);
        if (!best_game_ready(&best, error, sizeof(error))) {
            fprintf(stderr, "Fatal error: No best game to share: %s\n", error);
            best_free(&best);
            return 1;
        }
        path = best.game;
    }
    replay_t rec = {};
    char *link = nullptr;
    if (!game_record_load(path, &rec, error, sizeof(error)) ||
        !(link = share_make(&rec, VELK_PAGE_URL, error, sizeof(error)))) {
        fprintf(stderr, "Fatal error: Unable to share the replay \"%s\": %s\n", path, error);
    } else {
        // The link is read back as its receiver will read it: a game that
        // did not play out to its end is never sent.
        replay_t back = {};
        if (!game_record_load(link[0] == '#' ? link : strchr(link, '#'), &back, error, sizeof(error))) {
            fprintf(stderr, "Fatal error: Unable to share the replay \"%s\": its link does not read back: %s\n",
                    path, error);
            free(link);
            link = nullptr;
        }
        replay_free(&back);
    }
    int status = 1;
    if (link) {
        if (!VELK_PAGE_URL[0])
            fputs("Note: this build knows no address of the game's page (VELK_PAGE_URL): below is the link's "
                  "part from \"#\", to put after the page's address\n",
                  stderr);
        fprintf(out, "%s\n", link);
        status = 0;
    }
    free(link);
    replay_free(&rec);
    best_free(&best);
    return status;
}
