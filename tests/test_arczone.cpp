// Archive header dates read in a named time zone: just before and after the
// changes of the clocks in three zones, the times that occur twice or not at
// all, the names refused, the host's own zone left as it was, and the
// default reading unchanged.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "arczone.h"
#include "tqdearc.h"
#include "timestr.h"

namespace {

class ArchiveZone : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void TearDown() override { set_archive_time_zone(nullptr); }
};

TEST_F(ArchiveZone, DatesAcrossTheChangesOfTheClocks) {
    struct Case {
        const char* zone;
        const char* field;
        long utc;
    } cases[] = {
        // 1985: EST to EDT at 02:00 on 28 April, back at 02:00 on 27 October.
        {"America/New_York", "04/28/85  0130.0", 483517800},   // 06:30 UTC
        {"America/New_York", "04/28/85  0330.0", 483521400},   // 07:30 UTC
        {"America/New_York", "10/27/85  0030.0", 499235400},
        {"America/New_York", "10/27/85  0130.0", 499239000},   // twice: the first, EDT
        {"America/New_York", "10/27/85  0230.0", 499246200},
        // 2007: the second Sunday of March; 02:30 did not occur.
        {"America/New_York", "03/11/07  0159.0", 1173596340},
        {"America/New_York", "03/11/07  0230.0", 1173598200},  // read as EST
        {"America/New_York", "03/11/07  0300.0", 1173596400},
        {"America/New_York", "03/11/07  0300.5", 1173596430},  // tenths of a minute
        // 2016: CET to CEST at 02:00 on 27 March, back at 03:00 on 30 October.
        {"Europe/Paris", "03/27/16  0130.0", 1459038600},
        {"Europe/Paris", "03/27/16  0330.0", 1459042200},
        {"Europe/Paris", "10/30/16  0230.0", 1477787400},       // twice: the first, CEST
        {"Europe/Paris", "10/30/16  0330.0", 1477794600},
        // Southern summer: AEDT from 2 October, AEST from 3 April.
        {"Australia/Sydney", "10/02/16  0130.0", 1475335800},
        {"Australia/Sydney", "10/02/16  0330.0", 1475339400},
        {"Australia/Sydney", "04/03/16  0130.0", 1459607400},
        {"Australia/Sydney", "04/03/16  0330.0", 1459618200},
        {"UTC", "07/04/85  1200.0", 489326400},
        // A day beyond the month's end runs on into the next, as by default.
        {"UTC", "02/30/85  0000.0", 478569600},                // 2 March 1985
        {"UTC", "01/01/70  0000.0", 0},                         // the epoch itself is no date
    };
    std::string zone;
    for (const Case& c : cases) {
        if (zone != c.zone) {
            ASSERT_TRUE(set_archive_time_zone(c.zone)) << c.zone;
        }
        zone = c.zone;
        EXPECT_EQ(cv_arctime(c.field), c.utc) << c.zone << " " << c.field;
    }
}

TEST_F(ArchiveZone, DefaultReadsUsEasternWithTheOffsetOfTheFirstOfTheMonth) {
    ASSERT_TRUE(set_archive_time_zone("Europe/Paris"));
    ASSERT_TRUE(set_archive_time_zone(nullptr));
    // The last days of April 1985 are EDT in New York, but read as EST.
    EXPECT_EQ(cv_arctime("04/28/85  0330.0"), 483525000);
    EXPECT_EQ(cv_arctime("07/04/85  1200.0"), 489340800);
}

TEST_F(ArchiveZone, NamesThatAreNoZoneAreRefused) {
    ASSERT_TRUE(set_archive_time_zone("Europe/Paris"));
    for (const char* name : {"", "Mars/Olympus", "Europe", "Europe/", "/etc/passwd", "../zoneinfo/UTC",
                             "Europe/../UTC", "./UTC", "zone1970.tab"}) {
        EXPECT_FALSE(set_archive_time_zone(name)) << name;
    }
    // The zone taken before stays.
    EXPECT_EQ(cv_arctime("03/27/16  0330.0"), 1459042200);
}

TEST_F(ArchiveZone, TheHostZoneStaysAsItWas) {
    ASSERT_TRUE(set_archive_time_zone("Australia/Sydney"));
    ASSERT_NE(std::getenv("TZ"), nullptr);
    EXPECT_STREQ(std::getenv("TZ"), "UTC");
    EXPECT_STREQ(timestr(489326400), " 4 Jul 85 12:00");

    unsetenv("TZ");
    ASSERT_TRUE(set_archive_time_zone("Europe/Paris"));
    EXPECT_EQ(std::getenv("TZ"), nullptr);
}

}  // namespace
