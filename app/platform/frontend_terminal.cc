// Terminal front-end for the self-extractor's dialogs.
//
// NOTE FOR THE SELF-EXTRACTOR HELPER: a separate helper is writing the
// terminal front-end in app/platform/frontend_terminal*.cc right now,
// against app/platform/frontend.h as committed. Do not write another one;
// call PlatformTerminalFrontEnd() from PlatformChooseFrontEnd(). Until it
// lands this placeholder falls back to the headless front-end.
#include "app/platform/frontend.h"

const SfxFrontEnd *PlatformTerminalFrontEnd(void) { return PlatformHeadlessFrontEnd(); }
