// Selecting by Multics star names, in path pairs and control files: what is
// stored, by the primary or an additional name, and the errors of a wrong one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e.h"

namespace {

using namespace fixture;

// >udd>Proj holds sources, an old copy known also by a source's name, and a
// directory of its own; >udd>Other holds a source too.
std::vector<BitWriter> project_dump() {
    // This entry fits *.pl1 and ?.pl1 by its additional name c.pl1 alone, since b.pl1.old ends in
    // another component. The expected trees still show it under its primary name.
    EntrySpec old_copy = text_segment(">udd>Proj", "b.pl1.old", "old b\n");
    old_copy.addnames = {"c.pl1"};
    // Prof differs from Proj in its last letter, so Pro? takes both; Other fits neither Pro? nor
    // P* and shows what those patterns leave out.
    return {segment_record(text_segment(">udd>Proj", "a.pl1", "a\n")),
            segment_record(old_copy),
            segment_record(text_segment(">udd>Proj", "notes", "n\n")),
            segment_record(text_segment(">udd>Proj>lib", "d.pl1", "d\n")),
            segment_record(text_segment(">udd>Prof", "e.pl1", "e\n")),
            segment_record(text_segment(">udd>Other", "f.pl1", "f\n"))};
}

// Whole trees are compared, so an entry stored in excess fails a case as surely as a missing one.
// In the last case b.pl1.old fits both statements but is expected under old/ alone: *.pl1.* asks
// for three components, which a.pl1 and c.pl1 do not have.
TEST(StarNames, SelectWhatTheirShapeFits) {
    struct Case {
        std::vector<std::string> selection;  // a path pair, or a control file's text
        std::vector<std::string> stored;
    } cases[] = {
        {{">udd>Proj>*.pl1", "out"}, {"out/", "out/a.pl1", "out/b.pl1.old"}},
        {{">udd>Proj>**", "out"}, {"out/", "out/a.pl1", "out/b.pl1.old", "out/lib/", "out/lib/d.pl1", "out/notes"}},
        {{">udd>Pro?", "out"},
         {"out/", "out/Prof/", "out/Prof/e.pl1", "out/Proj/", "out/Proj/a.pl1", "out/Proj/b.pl1.old",
          "out/Proj/lib/", "out/Proj/lib/d.pl1", "out/Proj/notes"}},
        {{"file >udd>Proj>?.pl1; new_path out;\n"}, {"out/", "out/a.pl1", "out/b.pl1.old"}},
        // The new_path stands for the directory of the star name.
        {{"directory >udd>P*; new_path out;\n"},
         {"out/", "out/Prof/", "out/Prof/e.pl1", "out/Proj/", "out/Proj/a.pl1", "out/Proj/b.pl1.old",
          "out/Proj/notes"}},
        {{"subtree >udd>*; new_path out;\n file >udd>Proj>*.pl1.*; new_path old;\n"},
         {"old/", "old/b.pl1.old", "out/", "out/Other/", "out/Other/f.pl1", "out/Prof/", "out/Prof/e.pl1",
          "out/Proj/", "out/Proj/a.pl1", "out/Proj/lib/", "out/Proj/lib/d.pl1", "out/Proj/notes"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selection[0]);
        ScratchDir dir;
        write_dump(dir / "d.dump", project_dump());
        std::vector<std::string> args = {"-n"};
        // The number of strings tells the two forms apart: one is the text of a control file, two
        // are a star path and its target.
        if (c.selection.size() == 1) {
            write_file(dir / "s.ctl", c.selection[0]);
            args.insert(args.end(), {"-c", "s.ctl", "d.dump"});
        } else {
            args.insert(args.end(), {"d.dump", c.selection[0], c.selection[1]});
        }
        RunResult r = restore(args, in_dir(dir.path()));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        std::vector<std::string> stored = list_tree(dir.path());
        // The inputs lie in the tree that is listed and must go before the comparison; erasing
        // s.ctl does nothing when the case was a path pair.
        std::erase(stored, "d.dump");
        std::erase(stored, "s.ctl");
        EXPECT_EQ(stored, c.stored);
    }
}

TEST(StarNames, AWrongStarNameIsAnError) {
    ScratchDir dir;
    write_dump(dir / "d.dump", project_dump());
    // Two different faults: three asterisks in a row, and a star in a component that is not the
    // last. Both must be reported in one run, so reading goes on after the first.
    write_file(dir / "s.ctl", "file >udd>Proj>***; new_path out;\nsubtree >udd>*>lib; new_path out;\n");
    RunResult r = restore({"-c", "s.ctl", "d.dump"}, in_dir(dir.path()));
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err, control_error(1, "s.ctl", "Invalid star name in file statement:  >udd>Proj>***\n",
                                   "file >udd>Proj>***;") +
                         control_error(2, "s.ctl", "Invalid star name in subtree statement:  >udd>*>lib\n",
                                       "subtree >udd>*>lib;"));
    // The refused path was the sole selection, so no statement is left and the second message
    // follows.
    r = restore({"d.dump", ">udd>a***", "out"}, in_dir(dir.path()));
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err,
              "Invalid star name in path >udd>a***.\n"
              "Error in control file(s).  The control file(s) must\n"
              "contain at least one file, directory or\n"
              "subtree statement.\n");
    // Neither run made out; s.ctl is left from the first one.
    EXPECT_EQ(list_tree(dir.path()), (std::vector<std::string>{"d.dump", "s.ctl"}));
}

}  // namespace
