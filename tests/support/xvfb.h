// A private X server (Xvfb) for tests that show windows: started on a free
// display number it picks itself, stopped at the end. Tests skip when the
// server is not installed.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

struct XvfbServer {
    pid_t pid = -1;
    std::string display;   // ":N"
    void *connection = nullptr;   // the tests' own client, opened on first use
};

// A top-level window with a title.
struct XvfbWindow {
    unsigned long id;
    std::string title;   // UTF-8
    long pid;            // of the client that made it, -1 when not told
};

// True when Xvfb is installed.
bool XvfbInstalled();
// Starts the server and waits until it accepts clients; false on failure.
bool XvfbStart(XvfbServer *server);
void XvfbStop(XvfbServer *server);
// The top-level windows on the screen (mapped) with their titles, read in a few system calls
// (the X library is loaded at run time): cheap enough to poll for windows
// that are up only briefly. Windows that go away meanwhile are left out.
std::vector<XvfbWindow> XvfbTopLevels(XvfbServer *server);
