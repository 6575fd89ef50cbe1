// Placeholder until the reader lands.
#include "cab/cab_reader.h"
