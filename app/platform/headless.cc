// The headless front-end: dialogs run without display, a dialog that needs
// the user's input cannot be shown, message boxes go to standard error.
#include <cstdio>
#include <poll.h>

#include "app/platform/frontend.h"
#include "app/platform/terminal_text.h"

namespace {

int HeadlessCreate(PlatformDialog *dialog) {
    for (int i = 0; i < dialog->controlCount; i++)
        if (dialog->controls[i].controlClass == PLATFORM_CONTROL_EDIT) return 0;
    return 1;
}

void HeadlessUpdate(PlatformDialog *) {}

void HeadlessWait(PlatformDialog *, int wakeFd, int timeoutMs) {
    struct pollfd fds[1] = {{wakeFd, POLLIN, 0}};
    poll(fds, wakeFd >= 0 ? 1 : 0, timeoutMs);
}

void HeadlessDestroy(PlatformDialog *) {}

int HeadlessMessageBox(HWND, const char *text, const char *caption, UINT) {
    char converted[2048];
    PlatformTextForTerminal(text, converted, sizeof converted);
    if (caption && *caption) {
        char title[512];
        PlatformTextForTerminal(caption, title, sizeof title);
        std::fprintf(stderr, "%s: %s\n", title, converted);
    } else {
        std::fprintf(stderr, "%s\n", converted);
    }
    std::fflush(stderr);
    return IDOK;
}

int HeadlessBrowse(HWND, const char *, char *) { return 0; }

void HeadlessProgress(const char *, int) {}

// Nobody to ask: the license cannot be shown.
int HeadlessLicense(const SfxLicensePage *, int) { return -1; }

const SfxFrontEnd kHeadless = {
    "headless", HeadlessCreate, HeadlessUpdate, HeadlessWait, HeadlessDestroy,
    HeadlessMessageBox, HeadlessBrowse, HeadlessProgress, HeadlessLicense,
};

}  // namespace

const SfxFrontEnd *PlatformHeadlessFrontEnd(void) { return &kHeadless; }
