// The program's entry: answer --help and --version without starting anything,
// else start the framework with the three contexts (root, splash, game, in
// this order), run it, and return what it returns.
#include <cstdio>
#include <cstring>

#include "game.h"
#include "murv.h"
#include "platform.h"
#include "play.h"
#include "tolvane.h"
#include "velk-ids.h"

#ifndef VELK_VERSION
#error "VELK_VERSION comes from the project's version in CMake"
#endif

namespace {

constexpr const char usage[] =
    "Usage: murv [--window [WIDTHxHEIGHT]]\n"
    "       murv --help | --version\n"
    "\n"
    "Velk: carry the babies to safety before the viruses reach them.\n"
    "\n"
    "  --window [WxH]  play in a window, 800x600 unless WxH is given,\n"
    "                  instead of covering the desktop (any letter case)\n"
    "  -h, --help      print this text and exit\n"
    "  --version       print the version and exit\n"
    "\n"
    "Arrow keys, W A S D or a game controller walk; P pauses; F11 or\n"
    "Alt+Enter switches between full screen and a window; Escape quits.\n";

}  // namespace

int main(int argc, char **argv)
{
    // A player typing `murv --help` in a terminal wants text, not a window:
    // these two answer before SDL starts, so they need no display.  Only the
    // first argument is looked at, as for --window.
    if (argc > 1 && (!strcmp(argv[1], "--help") || !strcmp(argv[1], "-h"))) {
        fputs(usage, stdout);
        return 0;
    }
    if (argc > 1 && !strcmp(argv[1], "--version")) {
        puts("murv " VELK_VERSION);
        return 0;
    }

    // By context number: root, splash, game.
    static const play_ops_t *const ops[] = {&murv_ops, &tolvane_ops, &game_ops, nullptr};
    static_assert(VELK_CONTEXT_ROOT == 0 && VELK_CONTEXT_SPLASH == 1 && VELK_CONTEXT_GAME == 2 &&
                  VELK_CONTEXT_CNT == 3);
    play_t *play = play_startup(argc, argv, ops);
    platform_start(play);
    play_run(play);
    return play_shutdown(play);
}
