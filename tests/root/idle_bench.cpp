// What an idle program costs: murv_render on a tree nobody marked dirty, for
// three seconds, reported as CPU time per wall-clock second and calls per
// second; then the same with the tree marked dirty before every call (a clear
// and a swap per frame, paced by vertical sync).  Run under an X display:
//   SDL_VIDEO_X11_FORCE_EGL=1 xvfb-run -a -s "-screen 0 1280x720x24" ./root_idle_bench
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

#include "headless.h"
#include "murv.h"

static double cpu_seconds(void)
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return (double)usage.ru_utime.tv_sec + (double)usage.ru_stime.tv_sec +
           ((double)usage.ru_utime.tv_usec + (double)usage.ru_stime.tv_usec) * 1e-6;
}

int main(void)
{
    headless_environment();
    if (SDL_Init(SDL_INIT_VIDEO)) {
        fprintf(stderr, "no video: %s\n", SDL_GetError());
        return 1;
    }
    char arg0[] = "murv", arg1[] = "--window";
    char *argv[] = {arg0, arg1, nullptr};
    murv_t *murv = static_cast<murv_t *>(murv_init(nullptr, 2, argv));

    play_t *play = static_cast<play_t *>(calloc(1, sizeof(play_t) + sizeof(void *)));
    play->n_ops = 1;
    play->contexts[0] = murv;

    stage_dirty(murv->root);
    murv_render(play, nullptr);  // one real frame first, as the program draws

    for (int dirty = 0; dirty < 2; dirty++) {
        Uint64 start = SDL_GetTicks64();
        double cpu_start = cpu_seconds();
        int frames = 0;
        while (SDL_GetTicks64() - start < 3000) {
            if (dirty)
                stage_dirty(murv->root);
            murv_render(play, nullptr);
            frames++;
        }
        double wall = (double)(SDL_GetTicks64() - start) * 1e-3;
        double cpu = cpu_seconds() - cpu_start;
        printf("%s murv_render: %d calls in %.2f s (%.1f per s), CPU %.4f s = %.2f%% of one core\n",
               dirty ? "dirty" : "idle", frames, wall, frames / wall, cpu, 100.0 * cpu / wall);
    }
    free(play);
    return 0;
}
