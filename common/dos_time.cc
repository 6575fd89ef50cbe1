// DOS dates and times to and from local time, and as text.
#include "common/dos_time.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

bool DosDateTimeToTm(uint16_t date, uint16_t time, struct tm *out) {
    struct tm t {};
    t.tm_year = 80 + (date >> 9);
    t.tm_mon = ((date >> 5) & 15) - 1;
    t.tm_mday = date & 31;
    t.tm_hour = time >> 11;
    t.tm_min = (time >> 5) & 63;
    t.tm_sec = (time & 31) * 2;
    t.tm_isdst = -1;
    if (t.tm_mon < 0 || t.tm_mon > 11 || t.tm_mday < 1 || t.tm_hour > 23 || t.tm_min > 59 || t.tm_sec > 59)
        return false;
    *out = t;
    return true;
}

time_t DosDateTimeToLocal(uint16_t date, uint16_t time) {
    // mktime looks at the time zone file on every call; the files of a tree
    // mostly share a few hundred stamps, so the answers are kept, by stamp,
    // in a small table of each thread's own.
    // (Stamp 0 is no valid date: -1 is its answer from the start.)
    constexpr unsigned kKept = 256;
    struct Answer {
        uint32_t stamp;   // date << 16 | time
        time_t when;
    };
    thread_local Answer kept[kKept] = {};
    const uint32_t stamp = uint32_t(date) << 16 | time;
    Answer &slot = kept[(stamp * 2654435761u) >> 24];
    if (slot.stamp == stamp) return stamp ? slot.when : time_t(-1);
    // mktime takes the C library's time zone lock anyway; taking ours
    // around it as well shows the thread checker that the threads staging
    // files do not race on the time zone.
    static std::mutex timeZone;
    struct tm t;
    time_t when = -1;
    if (DosDateTimeToTm(date, time, &t)) {
        std::lock_guard<std::mutex> hold(timeZone);
        when = mktime(&t);
    }
    slot = {stamp, when};
    return when;
}

void DosDateTimeOf(time_t when, uint16_t &date, uint16_t &time) {
    struct tm t {};
    localtime_r(&when, &t);
    int year = t.tm_year + 1900;
    if (year < 1980) {   // the earliest DOS date
        date = (1 << 5) | 1;
        time = 0;
        return;
    }
    if (year > 2107) {   // the latest one
        date = uint16_t((127 << 9) | (12 << 5) | 31);
        time = uint16_t((23 << 11) | (59 << 5) | 29);
        return;
    }
    date = uint16_t(((year - 1980) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
    time = uint16_t((t.tm_hour << 11) | (t.tm_min << 5) | (std::min(t.tm_sec, 59) / 2));
}

std::string FormatDosDateTime(uint16_t date, uint16_t time) {
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", 1980u + (date >> 9),
                  (date >> 5) & 15u, date & 31u, time >> 11, (time >> 5) & 63u, (time & 31u) * 2);
    return text;
}
