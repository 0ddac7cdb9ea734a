// Linked into the tests of sanitizer builds only.  SDL and Mesa unload the
// libraries they opened (drivers, D-Bus, X11 helpers) from the exit handler,
// before LeakSanitizer looks; the leaks of those libraries would then show up
// under "<unknown module>" and no suppression could name them.  Keeping every
// library loaded until the process ends lets the suppression file name the
// library that leaked.  Nothing is freed or unloaded that would otherwise be
// used: the process is exiting.
#include <dlfcn.h>

extern "C" int dlclose(void *handle)
{
    (void)handle;
    return 0;
}
