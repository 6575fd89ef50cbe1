// DOS dates and times: their fields, local time both ways within the years
// they can hold, and the text listings show.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "common/dos_time.h"

namespace {

class DosTime : public ::testing::Test {
protected:
    void SetUp() override {
        const char *zone = std::getenv("TZ");
        hadZone_ = zone != nullptr;
        if (zone) zone_ = zone;
    }
    void TearDown() override {
        if (hadZone_) setenv("TZ", zone_.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
    bool hadZone_ = false;
    std::string zone_;
};

TEST_F(DosTime, ValidAndInvalidFields) {
    struct tm t;
    // 1995-06-15 10:20:30.
    ASSERT_TRUE(DosDateTimeToTm(((1995 - 1980) << 9) | (6 << 5) | 15, (10 << 11) | (20 << 5) | 15, &t));
    EXPECT_EQ(t.tm_year, 95);
    EXPECT_EQ(t.tm_mon, 5);
    EXPECT_EQ(t.tm_sec, 30);
    EXPECT_FALSE(DosDateTimeToTm(0, 0, &t));                          // day 0
    EXPECT_FALSE(DosDateTimeToTm((13 << 5) | 1, 0, &t));              // month 13
    EXPECT_FALSE(DosDateTimeToTm((1 << 5) | 1, 24 << 11, &t));        // hour 24
    EXPECT_EQ(DosDateTimeToLocal(0, 0), time_t(-1));
    // Answers are kept between calls: each stamp still gets its own.
    const uint16_t day = ((2001 - 1980) << 9) | (3 << 5) | 4;
    const time_t noon = DosDateTimeToLocal(day, 12 << 11);
    EXPECT_EQ(DosDateTimeToLocal(day, 13 << 11), noon + 3600);
    EXPECT_EQ(DosDateTimeToLocal(day, 12 << 11), noon);
    EXPECT_EQ(DosDateTimeToLocal(day, 24 << 11), time_t(-1));
    EXPECT_EQ(DosDateTimeToLocal(day, 12 << 11), noon);
}

TEST_F(DosTime, LocalTimeBothWaysWithinTheYearsDosDatesHold) {
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    const uint16_t latestDate = (127 << 9) | (12 << 5) | 31, latestTime = (23 << 11) | (59 << 5) | 29;
    struct Row {
        time_t when;
        uint16_t date, time;
        bool exact;   // the fields read back as `when` (an even second)
    };
    const Row rows[] = {
        {962445600, (20 << 9) | (7 << 5) | 1, 12 << 11, true},     // 2000-07-01 12:00 summer time
        {962445601, (20 << 9) | (7 << 5) | 1, 12 << 11, false},    // an odd second rounds down
        {946724400, (20 << 9) | (1 << 5) | 1, 12 << 11, true},     // 2000-01-01 12:00
        {0, (1 << 5) | 1, 0, false},                               // 1970: the earliest DOS date
        {5000000000, latestDate, latestTime, false},               // 2128: the latest one
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.when);
        uint16_t date = 0, time = 0;
        DosDateTimeOf(row.when, date, time);
        EXPECT_EQ(date, row.date);
        EXPECT_EQ(time, row.time);
        if (row.exact) {
            EXPECT_EQ(DosDateTimeToLocal(date, time), row.when);
        }
    }
}

TEST(DosTimeText, FieldsAsStored) {
    EXPECT_EQ(FormatDosDateTime((20 << 9) | (7 << 5) | 1, (12 << 11) | (34 << 5) | 28), "2000-07-01 12:34:56");
    EXPECT_EQ(FormatDosDateTime(0, 0), "1980-00-00 00:00:00");   // no valid date: shown as stored
}

}  // namespace
