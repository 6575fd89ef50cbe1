// The self-extractor's front-ends and the choice among them at start. Each
// front-end is a table of operations behind the platform layer's dialog
// seam (app/platform/frontend.h): the terminal one draws dialogs on the
// terminal and a windowed one (GTK) registers itself; without either the
// platform layer's headless one is used.
#pragma once

#include "app/platform/frontend.h"

// The terminal front-end.
const SfxFrontEnd *PlatformTerminalFrontEnd(void);
// The first registered front-end that is available; else the terminal one
// when standard input and standard error are terminals; else the headless
// one. The environment variable CABIN_SFX_FRONTEND names one to use
// instead (gtk, terminal, headless); when it cannot be used, the choice
// falls back to the terminal, then to headless.
const SfxFrontEnd *PlatformChooseFrontEnd(void);

// Further front-ends (a windowed one, say) live in their own library, linked
// into the stub through the CMake cache variable CABIN_SFX_FRONTEND_LIBRARIES,
// and register themselves from a static initializer; `available` tells at
// start whether they can be used (a display is reachable, ...).
constexpr unsigned PLATFORM_MAX_REGISTERED_FRONTENDS = 8;
bool PlatformRegisterFrontEnd(const SfxFrontEnd *frontEnd, int (*available)(void));
