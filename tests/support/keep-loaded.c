/* keep-loaded.c: preloaded into leak-checked test runs only.
 *
 * At exit SDL_Quit unloads the GL driver before LeakSanitizer looks at the
 * heap, so the driver's own allocations would be reported with nameless
 * stacks that no suppression can tell from ours.  With dlclose a no-op every
 * library stays mapped, its frames keep their names, and scripts/lsan.supp
 * can suppress exactly the third-party modules. */
#include <dlfcn.h>

int dlclose(void *handle)
{
    (void)handle;
    return 0;
}
