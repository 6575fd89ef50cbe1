// Xvfb tells the display number it chose through a descriptor (-displayfd)
// once it is ready, so there is no race for a free number and no polling.
#include "tests/support/xvfb.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

// The path that XvfbInstalled checks and XvfbStart runs.
const char *const kXvfb = "/usr/bin/Xvfb";
// Each poll for a byte of the display number waits up to this long.
constexpr int kStartTimeoutMs = 10000;

// The few functions and the one record of the X library the listing needs.
typedef unsigned long XWindow;
typedef unsigned long XAtom;
// The X library's record is declared here field by field because XGetWindowAttributes fills it by
// layout, so the order and types must match; only mapState is read.
struct XWindowAttributes {
    int x, y, width, height, borderWidth, depth;
    void *visual;
    XWindow root;
    int windowClass, bitGravity, winGravity, backingStore;
    unsigned long backingPlanes, backingPixel;
    int saveUnder;
    unsigned long colormap;
    int mapInstalled, mapState;
    long allEventMasks, yourEventMask, doNotPropagateMask;
    int overrideRedirect;
    void *screen;
};
// The mapState of a window that is mapped along with all its ancestors.
constexpr int kIsViewable = 2;

// X11() fills these through dlsym, so the tests need no link against libX11.
struct XLibrary {
    void *(*XOpenDisplay)(const char *name);
    int (*XCloseDisplay)(void *display);
    XWindow (*XDefaultRootWindow)(void *display);
    int (*XQueryTree)(void *display, XWindow window, XWindow *root, XWindow *parent, XWindow **children,
                      unsigned *count);
    XAtom (*XInternAtom)(void *display, const char *name, int onlyIfExists);
    int (*XGetWindowProperty)(void *display, XWindow window, XAtom property, long offset, long length, int remove,
                              XAtom type, XAtom *actualType, int *actualFormat, unsigned long *items,
                              unsigned long *after, unsigned char **value);
    int (*XFree)(void *data);
    int (*XGetWindowAttributes)(void *display, XWindow window, XWindowAttributes *attributes);
    int (*XSync)(void *display, int discard);
    void *(*XSetErrorHandler)(int (*handler)(void *display, void *event));
};

// A window destroyed between the listing and the reading of its title is
// no reason to end the test.
int IgnoreErrors(void *, void *) { return 0; }

// Loads the library once. The state is set to -1 before the attempt, so a missing library or
// symbol is not retried and every later call returns null at once.
const XLibrary *X11() {
    static XLibrary library;
    static int state;   // 0 not tried, 1 loaded, -1 failed
    if (state) return state > 0 ? &library : nullptr;
    state = -1;
    void *handle = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!handle) return nullptr;
    struct { const char *name; void **slot; } entries[] = {
        {"XOpenDisplay", reinterpret_cast<void **>(&library.XOpenDisplay)},
        {"XCloseDisplay", reinterpret_cast<void **>(&library.XCloseDisplay)},
        {"XDefaultRootWindow", reinterpret_cast<void **>(&library.XDefaultRootWindow)},
        {"XQueryTree", reinterpret_cast<void **>(&library.XQueryTree)},
        {"XInternAtom", reinterpret_cast<void **>(&library.XInternAtom)},
        {"XGetWindowProperty", reinterpret_cast<void **>(&library.XGetWindowProperty)},
        {"XFree", reinterpret_cast<void **>(&library.XFree)},
        {"XGetWindowAttributes", reinterpret_cast<void **>(&library.XGetWindowAttributes)},
        {"XSync", reinterpret_cast<void **>(&library.XSync)},
        {"XSetErrorHandler", reinterpret_cast<void **>(&library.XSetErrorHandler)},
    };
    for (auto &entry : entries)
        if (!(*entry.slot = dlsym(handle, entry.name))) return nullptr;
    // The handler is set for the whole process, so X errors on any connection are passed over
    // instead of ending the test.
    library.XSetErrorHandler(IgnoreErrors);
    state = 1;
    return &library;
}

// A property's bytes, empty when the window has none (or is gone).
std::string Property(const XLibrary *x, void *display, XWindow window, XAtom property) {
    XAtom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char *value = nullptr;
    // The request asks for 1024 units of 32 bits of any type from the start, so a longer value
    // arrives cut; a failed call or a missing value leaves the string empty.
    std::string text;
    if (x->XGetWindowProperty(display, window, property, 0, 1024, 0, 0, &type, &format, &items, &after, &value) ==
            0 &&
        value) {
        // Items of 32 bits arrive as C longs.
        size_t itemSize = format == 32 ? sizeof(long) : static_cast<size_t>(format / 8);
        // Example: a pid of format 32 with one item gives 8 bytes where long is 8 bytes; an 8-bit
        // title gives one byte per item.
        text.assign(reinterpret_cast<char *>(value), items * itemSize);
        x->XFree(value);
    }
    return text;
}

}  // namespace

std::vector<XvfbWindow> XvfbTopLevels(XvfbServer *server) {
    std::vector<XvfbWindow> windows;
    const XLibrary *x = X11();
    if (!x || server->pid <= 0) return windows;
    // The connection is opened on first use and kept in server, for later calls and for XvfbStop
    // to close.
    if (!server->connection) server->connection = x->XOpenDisplay(server->display.c_str());
    void *display = server->connection;
    if (!display) return windows;
    XWindow root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    // Only the direct children of the root count as top-level windows.
    if (!x->XQueryTree(display, x->XDefaultRootWindow(display), &root, &parent, &children, &count)) return windows;
    // With onlyIfExists 0 the atoms are created when needed, so a window without them yields empty
    // properties.
    XAtom name = x->XInternAtom(display, "_NET_WM_NAME", 0), pid = x->XInternAtom(display, "_NET_WM_PID", 0);
    for (unsigned i = 0; i < count; i++) {
        // Only windows on the screen: a window gets its title before that.
        XWindowAttributes attributes;
        if (!x->XGetWindowAttributes(display, children[i], &attributes) || attributes.mapState != kIsViewable)
            continue;
        std::string title = Property(x, display, children[i], name);
        std::string owner = Property(x, display, children[i], pid);
        long ownerPid = -1;
        // The pid is the first long of the property; fewer bytes leave it at -1.
        if (owner.size() >= sizeof(long)) ownerPid = *reinterpret_cast<const long *>(owner.data());
        windows.push_back({children[i], title, ownerPid});
    }
    if (children) x->XFree(children);
    // Waits until the server has handled every request, so errors from windows that vanished reach
    // the ignoring handler now.
    x->XSync(display, 0);
    return windows;
}

bool XvfbInstalled() { return access(kXvfb, X_OK) == 0; }

bool XvfbStart(XvfbServer *server) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        close(fds[0]);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        // The write end survives exec, and its number goes to -displayfd, where Xvfb writes the
        // display number once it is ready.
        std::string fd = std::to_string(fds[1]);
        execl(kXvfb, kXvfb, "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
              "-noreset", static_cast<char *>(nullptr));
        _exit(127);
    }
    // With the parent's write end closed, read sees end of file once the child exits or exec fails
    // with status 127.
    close(fds[1]);
    std::string number;
    struct pollfd p = {fds[0], POLLIN, 0};
    // Example: Xvfb writes "1" and a newline; the loop keeps "1", and the display becomes ":1".
    while (poll(&p, 1, kStartTimeoutMs) > 0) {
        char c;
        if (read(fds[0], &c, 1) != 1 || c == '\n') break;
        number += c;
    }
    close(fds[0]);
    // Nothing read means Xvfb failed or stayed silent past the timeout, so the child is killed and
    // reaped.
    if (number.empty()) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return false;
    }
    server->pid = pid;
    server->display = ":" + number;
    return true;
}

// Closes the tests' connection before the server goes. The pid is set to -1 afterwards, so a
// second call stops early and XvfbTopLevels returns nothing.
void XvfbStop(XvfbServer *server) {
    if (server->connection && X11()) X11()->XCloseDisplay(server->connection);
    server->connection = nullptr;
    if (server->pid <= 0) return;
    kill(server->pid, SIGTERM);
    waitpid(server->pid, nullptr, 0);
    server->pid = -1;
}
