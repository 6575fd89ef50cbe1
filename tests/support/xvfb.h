// A private X server (Xvfb) for tests that show windows: started on a free
// display number it picks itself, stopped at the end. Tests skip when the
// server is not installed.
#pragma once

#include <string>
#include <sys/types.h>

struct XvfbServer {
    pid_t pid = -1;
    std::string display;   // ":N"
};

// True when Xvfb is installed.
bool XvfbInstalled();
// Starts the server and waits until it accepts clients; false on failure.
bool XvfbStart(XvfbServer *server);
void XvfbStop(XvfbServer *server);
