// -z of the four programs: archive component dates read in the named zone
// across the changes of the clocks, by tqbundle and by the loader's
// unpacking; the default reading unchanged; an unknown zone a usage error
// in every program; tqmail and tqmeeting unchanged by it.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "archivebuilder.h"
#include "e2e.h"
#include "mailboxbuilder.h"
#include "maplines.h"
#include "programs.h"
#include "runprog.h"

using namespace fixture;

namespace {

struct Dated {
    const char* name;
    const char* modified;   // the header's second time field
    int64_t utc;            // what it is in the zone
};

struct ZoneCase {
    const char* zone;
    int64_t july_4_85_noon;   // the first time field of every component, "07/04/85  1200.0"
    std::vector<Dated> components;
};

// Components dated just before and just after a change of the clocks.
const std::vector<ZoneCase> kZones = {
    {"America/New_York", 489340800,
     {{"before.spring", "04/28/85  0130.0", 483517800},     // EST
      {"after.spring", "04/28/85  0330.0", 483521400},      // EDT
      {"before.fall", "10/27/85  0030.0", 499235400},       // EDT
      {"after.fall", "10/27/85  0230.0", 499246200},        // EST
      {"before.2007", "03/11/07  0159.0", 1173596340},
      {"after.2007", "03/11/07  0300.0", 1173596400}}},
    {"Europe/Paris", 489319200,
     {{"before.spring", "03/27/16  0130.0", 1459038600},    // CET
      {"after.spring", "03/27/16  0330.0", 1459042200},     // CEST
      {"before.fall", "10/30/16  0130.0", 1477783800},      // CEST
      {"after.fall", "10/30/16  0330.0", 1477794600}}},     // CET
    {"Australia/Sydney", 489290400,
     {{"before.spring", "10/02/16  0130.0", 1475335800},    // AEST
      {"after.spring", "10/02/16  0330.0", 1475339400},     // AEDT
      {"before.fall", "04/03/16  0130.0", 1459607400},      // AEDT
      {"after.fall", "04/03/16  0330.0", 1459618200}}},     // AEST
};

ArchiveComponent dated_component(const Dated& d) {
    ArchiveComponent c = text_component(d.name, std::string(d.name) + "\n");
    c.time_used = "07/04/85  1200.0";
    c.time_modified = d.modified;
    return c;
}

BitWriter archive_of(const ZoneCase& zone) {
    std::vector<ArchiveComponent> components;
    for (const Dated& d : zone.components) components.push_back(dated_component(d));
    return archive_9bit(components);
}

int64_t mtime_of(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_mtime) : -1;
}

}  // namespace

#ifdef TQBUNDLE_BIN
TEST(ArchiveZones, TqbundleReadsTheDatesInTheNamedZone) {
    for (const ZoneCase& zone : kZones) {
        SCOPED_TRACE(zone.zone);
        ScratchDir dir;
        write_file(dir / "a.archive", archive_of(zone).data());
        RunResult r = run_program(TQBUNDLE_BIN, {"-n", "-z", zone.zone, "-x", "a.archive"}, in_scratch(dir));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        for (const Dated& d : zone.components) {
            // The first time field, the same in all: 4 July 1985 12:00 in the zone.
            struct stat st;
            ASSERT_EQ(stat((dir / d.name).c_str(), &st), 0) << d.name;
            EXPECT_EQ(st.st_atime, zone.july_4_85_noon) << d.name;
            EXPECT_EQ(st.st_mtime, d.utc) << d.name;
            EXPECT_EQ(read_file(dir / d.name), std::string(d.name) + "\n");
        }
    }
}

// Without -z the dates are US Eastern with the offset of the first of the
// month: the last days of April 1985 an hour late.
TEST(ArchiveZones, TheDefaultReadingIsUnchanged) {
    ScratchDir dir;
    write_file(dir / "a.archive", archive_of(kZones[0]).data());
    RunResult r = run_program(TQBUNDLE_BIN, {"-n", "-x", "a.archive"}, in_scratch(dir));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(mtime_of(dir / "before.spring"), 483517800);
    EXPECT_EQ(mtime_of(dir / "after.spring"), 483521400 + 3600);
    EXPECT_EQ(mtime_of(dir / "before.fall"), 499235400);
    EXPECT_EQ(mtime_of(dir / "after.fall"), 499246200 - 3600);
}
#endif

#ifdef TQRESTORE_BIN
// The loader's unpacking reads them alike; its map shows them in the host's
// zone (UTC here), not in the archive's.
TEST(ArchiveZones, TheLoaderUnpacksWithTheNamedZone) {
    ScratchDir dir;
    EntrySpec archive;
    archive.dname = ">udd>Proj";
    archive.ename = "a.archive";
    archive.contents = archive_of(kZones[1]);
    write_dump(dir / "d.dump", {segment_record(archive)});
    write_file(dir / "c.ctl", "subtree >udd>Proj;\nnew_path out;\nconvert ascii_archive unpack;\n");
    RunResult r = restore({"-z", "Europe/Paris", "-c", "c.ctl", "d.dump"}, in_dir(dir.path()));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::string map = ">udd>Proj>a.archive\n";
    for (const Dated& d : kZones[1].components) {
        EXPECT_EQ(mtime_of(dir / ("out/a.archive/" + std::string(d.name))), d.utc) << d.name;
        map += entry_line(d.name, 1, utc_minutes(static_cast<uint32_t>(d.utc)), " 4 Jul 85 10:00") +
               conversion_lines("ascii", "8bit", "out/a.archive/" + std::string(d.name));
    }
    EXPECT_EQ(r.out, map);
}
#endif

// The same mistake in every program: the message, then the usage text.
TEST(ArchiveZones, AnUnknownZoneIsAUsageErrorInEveryProgram) {
    const auto programs = built_programs();
    ASSERT_EQ(programs.size(), N_PROGRAMS_BUILT);
    RunOptions options;
    options.unset_env = {"TZDIR"};
    for (const auto& p : programs) {
        SCOPED_TRACE(p.name);
        const std::string usage = run_program(p.binary, {}, options).err;
        for (const char* zone : {"Mars/Olympus", "../../etc/passwd", "zone1970.tab"}) {
            RunResult r = run_program(p.binary, {"-z", zone, "-t", "input"}, options);
            EXPECT_EQ(r.status, 4) << zone;
            EXPECT_EQ(r.err, p.name + ":  Unknown time zone " + zone +
                                 " (no zone file of that name in /usr/share/zoneinfo).\n" + usage)
                << zone;
            EXPECT_EQ(r.out, "") << zone;
        }
    }
}

#ifdef TQMAIL_BIN
// Message times are clock values: -z is accepted and changes nothing.
TEST(ArchiveZones, TqmailAcceptsAZoneAndListsAsWithout) {
    ScratchDir dir;
    write_file(dir / "me.mbx", message_segment({mail_message("Hello\n")}).data());
    RunResult without = run_program(TQMAIL_BIN, {"-t", "me.mbx"}, in_scratch(dir));
    RunResult with = run_program(TQMAIL_BIN, {"-z", "Australia/Sydney", "-t", "me.mbx"}, in_scratch(dir));
    EXPECT_EQ(without.status, 0);
    EXPECT_EQ(with.status, 0);
    EXPECT_EQ(with.err, "");
    EXPECT_FALSE(without.out.empty());
    EXPECT_EQ(with.out, without.out);
}
#endif
