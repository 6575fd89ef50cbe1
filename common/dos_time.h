// DOS dates and times, as cabinets store them: the date packs the year
// since 1980 (7 bits), the month and the day; the time the hour, the minute
// and the second halved. They carry no time zone and are local time.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

// The fields of a DOS date and time; false when they are no valid date.
bool DosDateTimeToTm(uint16_t date, uint16_t time, struct tm *out);
// The DOS date and time taken as local time, or -1 when they are no valid
// date.
time_t DosDateTimeToLocal(uint16_t date, uint16_t time);
// The DOS date and time of a moment (in local time), clamped to the years
// DOS dates can hold (1980 to 2107); odd seconds round down.
void DosDateTimeOf(time_t when, uint16_t &date, uint16_t &time);
// "YYYY-MM-DD HH:MM:SS", the fields as stored (even when no valid date).
std::string FormatDosDateTime(uint16_t date, uint16_t time);
