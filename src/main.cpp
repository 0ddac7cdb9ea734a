// The program's entry: start the framework with the three contexts, run it,
// and return what it returns.
#include "play.h"
#include "murv.h"

int main(int argc, char **argv)
{
    static const play_ops_t *const ops[] = {&murv_ops, nullptr};
    play_t *play = play_startup(argc, argv, ops);
    play_run(play);
    return play_shutdown(play);
}
