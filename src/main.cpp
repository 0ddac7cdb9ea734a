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
    "       murv --replay FILE [--window [WIDTHxHEIGHT]]\n"
    "       murv --verify FILE\n"
    "       murv --share [FILE]\n"
    "       murv --help | --version\n"
    "\n"
    "Velk: carry the babies to safety before the viruses reach them.\n"
    "\n"
    "  --window [WxH]  play in a window, 800x600 unless WxH is given,\n"
    "                  instead of covering the desktop (any letter case)\n"
    "  --replay FILE   show the recorded game FILE, then its score, and exit\n"
    "  --verify FILE   play the recorded game FILE with no window, as fast as\n"
    "                  it goes; print its score and \"ok\", or the first step\n"
    "                  that plays out differently and \"desync\" (status 1)\n"
    "  --share [FILE]  print a link that plays the recorded game FILE, or the\n"
    "                  best game, in a browser; FILE may be a link too, for\n"
    "                  --replay and --verify as well (the URL, or its part from #)\n"
    "  -h, --help      print this text and exit\n"
    "  --version       print the version and exit\n"
    "\n"
    "Arrow keys, W A S D or a game controller walk; P pauses; F11 or\n"
    "Alt+Enter switches between full screen and a window; Escape quits.\n"
    "After a game over, R (or the controller's Y) shows the best game again.\n"
    "A top-ten score asks for initials: type them (or Up, Down, Left, Right),\n"
    "then Enter.  Left alone, the score screen shows the top ten and plays\n"
    "their games.\n";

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
    bool replay = argc > 1 && !strcmp(argv[1], "--replay");
    if (argc > 1 && (replay || !strcmp(argv[1], "--verify")) && argc < 3) {
        fprintf(stderr, "Fatal error: %s needs the file of a recorded game\n", argv[1]);
        return 1;
    }
    // No window, no sound: the rules alone, as fast as they run.
    if (argc > 1 && !strcmp(argv[1], "--verify"))
        return game_verify(argv[2], stdout);
    // A link to send: no window either.
    if (argc > 1 && !strcmp(argv[1], "--share"))
        return game_share(argc > 2 ? argv[2] : nullptr, stdout);
    if (replay) {
        // The rest of the line reads as it would without the record
        // (--window and its size after it).
        game_replay_file = argv[2];
        argv[2] = argv[0];
        argv += 2;
        argc -= 2;
    }

    // By context number: root, splash, game.
    static const play_ops_t *const ops[] = {&murv_ops, &tolvane_ops, &game_ops, nullptr};
    static_assert(VELK_CONTEXT_ROOT == 0 && VELK_CONTEXT_SPLASH == 1 && VELK_CONTEXT_GAME == 2 &&
                  VELK_CONTEXT_CNT == 3);
    play_t *play = play_startup(argc, argv, ops);
    // A record is shown at once, without the splash.
    if (game_replay_file)
        play_context_enter(play, VELK_CONTEXT_GAME);
    platform_start(play);
    play_run(play);
    game_end(play);
    return play_shutdown(play);
}
