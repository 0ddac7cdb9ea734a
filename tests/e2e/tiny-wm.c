/* tiny-wm: the least window manager the window tests need under Xvfb.
 *
 * A bare X server has nobody to honour a full-screen request or to move the
 * focus on request, so the tests run this on an X server of their own.  It
 * maps windows and gives them the focus, grants every configure request,
 * and implements just enough of the EWMH for SDL and xdotool: a supporting
 * window check, _NET_WM_STATE_FULLSCREEN (the window covers the screen) and
 * _NET_ACTIVE_WINDOW (raise and focus).  No frames, no decorations.
 *
 * When the full-screen state is removed it leaves the window where it is,
 * covering the screen, as some window managers do: it keeps no record of
 * the old geometry.  Whatever brings a window back to its place and size is
 * then the program's own doing, which is what the tests check.
 *
 * Like the window managers players use, it moves the focus during a
 * full-screen switch: the focus goes to the root window while the window is
 * resized and comes back REFOCUS_MS later (longer than SDL's 200 ms wait
 * before it reports a focus change), so the program under test sees its own
 * switch take the focus away and give it back.
 */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <string.h>
#include <sys/select.h>
#include <time.h>

enum { REFOCUS_MS = 300 };

static Display *dpy;
static Window root;
static Atom net_supported, net_check, net_wm_name, utf8, net_state, net_fullscreen, net_active;
static Window refocus;        /* the window to give the focus back to, or None */
static long long refocus_at;  /* when, in ms of the monotonic clock */

static long long now_ms(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

static int ignore_errors(Display *d, XErrorEvent *e)
{
    (void)d;
    (void)e;
    return 0; /* windows come and go under us: a vanished one is no error */
}

static int is_fullscreen(Window w)
{
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char *data = NULL;
    int found = 0;
    if (XGetWindowProperty(dpy, w, net_state, 0, 32, False, XA_ATOM, &type, &format, &n, &after, &data) == Success &&
        data) {
        for (unsigned long i = 0; i < n; i++)
            found |= ((Atom *)data)[i] == net_fullscreen;
        XFree(data);
    }
    return found;
}

static void focus(Window w)
{
    XRaiseWindow(dpy, w);
    XSetInputFocus(dpy, w, RevertToPointerRoot, CurrentTime);
    XChangeProperty(dpy, root, net_active, XA_WINDOW, 32, PropModeReplace, (unsigned char *)&w, 1);
}

static void set_fullscreen(Window w, int on)
{
    Window focused;
    int revert;
    XGetInputFocus(dpy, &focused, &revert);
    if (focused == w || refocus == w) {
        XSetInputFocus(dpy, root, RevertToPointerRoot, CurrentTime);
        refocus = w;
        refocus_at = now_ms() + REFOCUS_MS;
    }
    if (on) {
        XChangeProperty(dpy, w, net_state, XA_ATOM, 32, PropModeReplace, (unsigned char *)&net_fullscreen, 1);
        XMoveResizeWindow(dpy, w, 0, 0, (unsigned)DisplayWidth(dpy, DefaultScreen(dpy)),
                          (unsigned)DisplayHeight(dpy, DefaultScreen(dpy)));
    } else {
        XChangeProperty(dpy, w, net_state, XA_ATOM, 32, PropModeReplace, NULL, 0);
    }
}

int main(void)
{
    dpy = XOpenDisplay(NULL);
    if (!dpy) {
        fprintf(stderr, "tiny-wm: no display\n");
        return 1;
    }
    root = DefaultRootWindow(dpy);
    XSetErrorHandler(ignore_errors);
    XSelectInput(dpy, root, SubstructureRedirectMask | SubstructureNotifyMask);

    net_supported = XInternAtom(dpy, "_NET_SUPPORTED", False);
    net_check = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False);
    net_wm_name = XInternAtom(dpy, "_NET_WM_NAME", False);
    utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    net_state = XInternAtom(dpy, "_NET_WM_STATE", False);
    net_fullscreen = XInternAtom(dpy, "_NET_WM_STATE_FULLSCREEN", False);
    net_active = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);

    Window check = XCreateSimpleWindow(dpy, root, -1, -1, 1, 1, 0, 0, 0);
    XChangeProperty(dpy, root, net_check, XA_WINDOW, 32, PropModeReplace, (unsigned char *)&check, 1);
    XChangeProperty(dpy, check, net_check, XA_WINDOW, 32, PropModeReplace, (unsigned char *)&check, 1);
    XChangeProperty(dpy, check, net_wm_name, utf8, 8, PropModeReplace, (unsigned char *)"tiny-wm", 7);
    Atom supported[] = {net_check, net_state, net_fullscreen, net_active};
    XChangeProperty(dpy, root, net_supported, XA_ATOM, 32, PropModeReplace, (unsigned char *)supported, 4);
    XSync(dpy, False);

    for (;;) {
        XEvent e;
        if (refocus != None && !XPending(dpy)) {
            long long wait = refocus_at - now_ms();
            if (wait > 0) {
                int fd = ConnectionNumber(dpy);
                fd_set fds;
                FD_ZERO(&fds);
                FD_SET(fd, &fds);
                struct timeval tv = {(time_t)(wait / 1000), (suseconds_t)(wait % 1000 * 1000)};
                select(fd + 1, &fds, NULL, NULL, &tv);
            }
            if (now_ms() >= refocus_at) {
                focus(refocus);
                refocus = None;
                XFlush(dpy);
            }
            continue;
        }
        XNextEvent(dpy, &e);
        switch (e.type) {
        case MapRequest:
            XMapWindow(dpy, e.xmaprequest.window);
            if (is_fullscreen(e.xmaprequest.window))
                set_fullscreen(e.xmaprequest.window, 1);
            focus(e.xmaprequest.window);
            break;
        case ConfigureRequest: {
            XWindowChanges c;
            memset(&c, 0, sizeof(c));
            c.x = e.xconfigurerequest.x;
            c.y = e.xconfigurerequest.y;
            c.width = e.xconfigurerequest.width;
            c.height = e.xconfigurerequest.height;
            c.border_width = e.xconfigurerequest.border_width;
            c.sibling = e.xconfigurerequest.above;
            c.stack_mode = e.xconfigurerequest.detail;
            XConfigureWindow(dpy, e.xconfigurerequest.window, (unsigned)e.xconfigurerequest.value_mask, &c);
            break;
        }
        case ClientMessage: {
            XClientMessageEvent *m = &e.xclient;
            if (m->message_type == net_state && ((Atom)m->data.l[1] == net_fullscreen ||
                                                 (Atom)m->data.l[2] == net_fullscreen)) {
                long action = m->data.l[0]; /* 0 remove, 1 add, 2 toggle */
                int on = action == 2 ? !is_fullscreen(m->window) : action == 1;
                set_fullscreen(m->window, on);
            } else if (m->message_type == net_active) {
                focus(m->window);
            }
            break;
        }
        default:
            break;
        }
        XFlush(dpy);
    }
}
