// The choice of a front-end at start: the registered ones (a windowed one)
// when they can be used, else the terminal on a terminal, else headless.
// CABIN_SFX_FRONTEND (gtk, terminal or headless, or the name of another
// registered front-end) forces one; a forced one that cannot be used falls
// back along the same order.
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "app/frontend/frontends.h"

namespace {

struct RegisteredFrontEnd {
    const SfxFrontEnd *frontEnd;
    int (*available)(void);
};

// Filled by static initializers, before main; read after.
RegisteredFrontEnd g_registered[PLATFORM_MAX_REGISTERED_FRONTENDS];
unsigned g_registeredCount;

const SfxFrontEnd *TerminalOrHeadless(void) {
    if (isatty(STDIN_FILENO) && isatty(STDERR_FILENO)) return PlatformTerminalFrontEnd();
    return PlatformHeadlessFrontEnd();
}

}  // namespace

bool PlatformRegisterFrontEnd(const SfxFrontEnd *frontEnd, int (*available)(void)) {
    if (!frontEnd || !available || g_registeredCount == PLATFORM_MAX_REGISTERED_FRONTENDS) return false;
    g_registered[g_registeredCount++] = {frontEnd, available};
    return true;
}

const SfxFrontEnd *PlatformChooseFrontEnd(void) {
    const char *forced = std::getenv("CABIN_SFX_FRONTEND");
    if (forced && *forced) {
        if (!std::strcmp(forced, "headless")) return PlatformHeadlessFrontEnd();
        if (!std::strcmp(forced, "terminal")) return TerminalOrHeadless();
        for (unsigned i = 0; i < g_registeredCount; i++) {
            if (std::strcmp(g_registered[i].frontEnd->name, forced)) continue;
            if (g_registered[i].available()) return g_registered[i].frontEnd;
            return TerminalOrHeadless();
        }
    }
    for (unsigned i = 0; i < g_registeredCount; i++)
        if (g_registered[i].available()) return g_registered[i].frontEnd;
    return TerminalOrHeadless();
}
