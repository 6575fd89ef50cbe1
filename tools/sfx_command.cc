// `cabin sfx`: placeholder until the self-extractor stub lands.
#include <cstdio>

#include "tools/commands.h"

int CabinSfx(int, char **) {
    std::fprintf(stderr, "cabin: sfx: self-extractors are not available in this build\n");
    return 2;
}
