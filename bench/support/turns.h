// Two decoders timed against each other on the same data.
#pragma once

#include <algorithm>

#include "bench/support/corpus.h"

// Runs `a` and `b` in turns, each pass timed in processor time, until both
// have run for `minSeconds`, and keeps each one's fastest pass: other
// programs on the machine only ever add time, taking turns gives both the
// same conditions, and with passes of a few milliseconds a few dozen of
// them are needed before the fastest is a true one. False when a pass
// fails.
template <typename A, typename B>
bool TimeInTurns(A a, B b, double minSeconds, double &secondsA, double &secondsB) {
    secondsA = secondsB = 1e30;
    double spentA = 0, spentB = 0;
    while (spentA < minSeconds || spentB < minSeconds) {
        const double t0 = CpuSeconds();
        if (!a()) return false;
        const double t1 = CpuSeconds();
        if (!b()) return false;
        const double t2 = CpuSeconds();
        secondsA = std::min(secondsA, t1 - t0);
        secondsB = std::min(secondsB, t2 - t1);
        spentA += t1 - t0;
        spentB += t2 - t1;
    }
    return true;
}
