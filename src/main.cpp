// The program's entry: start the framework with the three contexts (root,
// splash, game, in this order), run it, and return what it returns.
#include "game.h"
#include "murv.h"
#include "play.h"
#include "tolvane.h"
#include "velk-ids.h"

int main(int argc, char **argv)
{
    // By context number: root, splash, game.
    static const play_ops_t *const ops[] = {&murv_ops, &tolvane_ops, &game_ops, nullptr};
    static_assert(VELK_CONTEXT_ROOT == 0 && VELK_CONTEXT_SPLASH == 1 && VELK_CONTEXT_GAME == 2 &&
                  VELK_CONTEXT_CNT == 3);
    play_t *play = play_startup(argc, argv, ops);
    play_run(play);
    return play_shutdown(play);
}
