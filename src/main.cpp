// The program's entry: start the framework with the three contexts (root,
// splash, game, in this order), run it, and return what it returns.
#include "game.h"
#include "murv.h"
#include "play.h"
#include "tolvane.h"

int main(int argc, char **argv)
{
    static const play_ops_t *const ops[] = {&murv_ops, &tolvane_ops, &game_ops, nullptr};
    play_t *play = play_startup(argc, argv, ops);
    play_run(play);
    return play_shutdown(play);
}
