// Counts the program's buffer swaps after VELK_SWAP_FROM seconds.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
// Stands in for SDL_GL_SwapWindow: counts the calls made once the delay from load has passed,
// forwards each one, and prints the total at exit.
typedef struct SDL_Window SDL_Window;
static long frames; static double start, from;
static double now(void) { struct timespec t; clock_gettime(CLOCK_MONOTONIC, &t); return t.tv_sec + t.tv_nsec * 1e-9; }
__attribute__((constructor)) static void init(void) { start = now(); from = atof(getenv("VELK_SWAP_FROM") ? getenv("VELK_SWAP_FROM") : "0"); }
void SDL_GL_SwapWindow(SDL_Window *w) {
  static void (*real)(SDL_Window *);
  // RTLD_NEXT skips this definition, which could otherwise find and call itself without end.
  if (!real) real = (void (*)(SDL_Window *))dlsym(RTLD_NEXT, "SDL_GL_SwapWindow");
  if (now() - start >= from) frames++;
  real(w);
}
// The span leaves out the delay: with from at 5, an exit at 15 s prints 10.0 s.
__attribute__((destructor)) static void fini(void) { fprintf(stderr, "swaps after %.0f s: %ld over %.1f s\n", from, frames, now() - start - from); }
