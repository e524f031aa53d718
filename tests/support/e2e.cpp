/*
 * Prepares inputs for end-to-end runs of the loader and gathers what a run leaves behind. Records
 * become bytes through dump_bytes and are written beneath a scratch directory; the program then
 * runs in a chosen directory with a set time zone, and the resulting tree is read back as pairs of
 * path and contents. restore_input_with does such a run in one call, from control text to
 * collected results. The example records and the control texts belong together: the control texts
 * select the subtree that the records fill.
 */
#include "e2e.h"

#include "archivebuilder.h"
#include "mailboxbuilder.h"

#include <sys/stat.h>

#include <filesystem>

namespace fixture {

// Works on its own copy of the options. emplace adds TZ only where the caller has set none, so a
// test of another zone can pass its own value.
RunResult run_restore(const std::string& program, const std::vector<std::string>& args, RunOptions options) {
    options.env.emplace("TZ", "UTC");
    return run_program(program, args, options);
}

RunOptions in_dir(const std::string& cwd, const std::map<std::string, std::string>& env) {
    RunOptions options;
    options.cwd = cwd;
    options.env = env;
    return options;
}

RunOptions piped(const std::string& data) {
    RunOptions options;
    options.stdin_data = data;
    return options;
}

// Directories that already exist are no error, so several files can be written into one tree in
// any order.
void write_file_in_tree(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    write_file(path, bytes);
}

void write_dump(const std::string& path, const std::vector<BitWriter>& records) {
    const std::vector<uint8_t> bytes = dump_bytes(records);
    // Building the string from an iterator range keeps zero bytes, which a C string conversion
    // would cut off.
    write_file_in_tree(path, std::string(bytes.begin(), bytes.end()));
}

const std::string tqrestore_usage =
    "Usage: tqrestore [-options] dump_file ['Mpath1' Upath1] ['Mpath2' Upath2 ...]\n"
    "\nOptions are:\n"
    "-b\t\t= brief; suppress no-match warnings\n"
    "-c control_file\t= control file; may be specified more than once\n"
    "-g map_file\t= global map file; direct map to a file\n"
    "-j catalogue_file\t= catalogue; append a JSON line for each entry stored\n"
    "\t\t  (- is the standard output; the map then goes to standard error)\n"
    "-k\t\t= keep what is there; a file already holding what would be\n"
    "\t\t  stored is counted as present, not written again\n"
    "-l\t\t= local map files; direct map to files in target directories\n"
    "-M size\t\t= memory a decompressor may take; 128M unless given (e.g. 1G)\n"
    "-n\t\t= no map\n"
    "-t\t\t= table of contents; print the map, write nothing else\n"
    "-T\t\t= table of contents, one line per file or link; implies -t\n"
    "-U\t\t= UTF-8 names; characters from octal 200 up in host names, side files,\n"
    "\t\t  map and catalogue as UTF-8, not as their Latin-1 bytes\n"
    "-v\t\t= verbose; produce long map\n"
    "-x\t\t= extremely verbose; produce full map\n"
    "-z time_zone\t= zone the archive times were written in; such as Europe/Paris\n"
    "--help\t\t= print this text and exit\n"
    "--version\t= print the version and exit\n";

// Nothing is put between message and the SOURCE label, so a message without its final newline
// would run into that label.
std::string control_error(int line, const std::string& path, const std::string& message, const std::string& source) {
    return "Error on line " + std::to_string(line) + " of control file " + path + ".\n" + message +
           "\tSOURCE:\t" + source + "\n\n";
}

FileInfo file_info(const std::string& path) {
    FileInfo info;
    struct stat st;
    // lstat does not follow symbolic links: a link is described itself, and a dangling one still
    // counts as existing. On failure the defaults are returned, with exists false.
    if (lstat(path.c_str(), &st) != 0) return info;
    info.exists = true;
    // Drops the file type but keeps the set-user-ID, set-group-ID and sticky bits along with the
    // nine permission bits.
    info.mode = st.st_mode & 07777;
    info.uid = st.st_uid;
    info.gid = st.st_gid;
    info.atime = st.st_atime;
    info.mtime = st.st_mtime;
    info.ino = st.st_ino;
    info.dev = st.st_dev;
    return info;
}

std::vector<std::pair<std::string, std::string>> tree_contents(const std::string& dir) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const std::string& rel : list_tree(dir)) {
        std::string bytes;
        // Directories carry a final "/" and keep empty contents. is_regular_file follows symbolic
        // links, so a link to a regular file gives the bytes of its target.
        if (rel.back() != '/' && std::filesystem::is_regular_file(dir + "/" + rel)) bytes = read_file(dir + "/" + rel);
        out.emplace_back(rel, bytes);
    }
    return out;
}

RestoredInput restore_input_with(const std::string& program, const std::string& control, const std::string& input,
                                 bool from_pipe, const std::string& name) {
    ScratchDir dir;
    ScratchDir tmp;
    mkdir((dir / "out").c_str(), 0777);
    write_file(dir / "c.ctl", control);
    // TMP lies outside the working directory, so the listing taken at the end shows what the run
    // left there and nothing of the inputs or the map.
    RunOptions options = in_dir(dir.path(), {{"TMP", tmp.path()}});
    if (from_pipe)
        options.stdin_data = input;
    else
        write_file(dir / name, input);
    RestoredInput r;
    // The relative names resolve against dir, the working directory. With a pipe, "-" stands in
    // for the dump file and name is not used.
    r.run = run_restore(program, {"-x", "-g", "map.txt", "-c", "c.ctl", from_pipe ? "-" : name}, options);
    r.tree = tree_contents(dir / "out");
    // The map and both trees are copied into the result while dir and tmp are still in scope.
    r.map = read_file(dir / "map.txt");
    r.temporary = list_tree(tmp.path());
    return r;
}

BitWriter chars9(const std::vector<unsigned>& values) {
    BitWriter w;
    for (unsigned v : values) w.char9(v);
    return w;
}

std::vector<BitWriter> example_dump_records() {
    // The times also have seconds, which the dates beside them leave off: 489326430 is 43230
    // seconds into its day, 12:00:30.
    constexpr int64_t DUMPED = 489326430;    //  4 Jul 85 12:00 UTC
    constexpr int64_t MODIFIED = 483100230;  // 23 Apr 85 10:30 UTC
    constexpr int64_t USED = 488000030;      // 19 Jun 85 03:33 UTC

    // Takes a copy and overwrites its times, authors and ACL, leaving names and contents alone. An
    // entry that needs a different ACL must set it after this call.
    auto dated = [&](EntrySpec desc) {
        desc.dtu = USED;
        desc.dtm = MODIFIED;
        desc.dtd = DUMPED;
        desc.dtbm = MODIFIED;
        desc.header_dtd = DUMPED;
        desc.author = "Jones.Demo.a";
        desc.bitcount_author = "Jones.Demo.a";
        desc.acl = {{"Jones.Demo.*", 5, 0}, {"*.SysDaemon.*", 4, 0}, {"*.*.*", 4, 0}};
        return desc;
    };

    EntrySpec readme = dated(text_segment(">udd>Demo", "README",
                                          "This directory holds the demonstration project.\n"
                                          "See notes>todo.txt for what is left to do.\n"));
    readme.addnames = {"read.me", "info"};
    EntrySpec todo = dated(text_segment(">udd>Demo>notes", "todo.txt",
                                        "- restore the old tapes\n- check the ACLs\n- it's done when it's done\n"));
    EntrySpec hello = dated(text_segment(">udd>Demo>src", "hello.pl1",
                                         "hello: proc options (main);\n"
                                         "        call ioa_ (\"Hello, Multics.\");\n"
                                         "end hello;\n"));
    // Replaces the ACL that dated put in. The modes add up as r 4, e 2, w 1, so 7 is rew and 6 is
    // re.
    hello.acl = {{"Jones.Demo.*", 7, 0}, {"*.Demo.*", 6, 0}};
    EntrySpec data = dated(EntrySpec{});
    data.dname = ">udd>Demo";
    data.ename = "table.data";
    // The values run from 1 to 63 * 8 + 1 = 505, octal 771. From i = 32 on (257, octal 401) they
    // no longer fit in an 8-bit byte, so this segment cannot be stored as plain text.
    for (unsigned i = 0; i < 64; ++i) data.contents.char9(i * 8 + 1);  // characters up to 0771

    EntrySpec tools = dated(EntrySpec{});
    tools.dname = ">udd>Demo>src";
    tools.ename = "tools.archive";
    tools.contents = archive_9bit({text_component("count.pl1", "count: proc;\nend count;\n"),
                                   text_component("sort.pl1", "sort: proc;\nend sort;\n")});

    EntrySpec mailbox = dated(EntrySpec{});
    mailbox.dname = ">udd>Demo";
    mailbox.ename = "Jones.mbx";
    // The identifiers are derived from the times here, so the hour between the two messages also
    // keeps their identifiers apart.
    mailbox.contents = message_segment({mail_message("Meeting at ten.\n", "Smith.Demo.a", DUMPED),
                                        mail_message("The tapes have arrived.\n", "Brown.Demo.a", DUMPED + 3600)});

    DirlistSpec links;
    links.dname = ">udd>Demo";
    links.header_dtd = DUMPED;
    // The first link leads to a segment that is in this dump, the second to a path outside
    // >udd>Demo.
    links.links = {{"library", {"lib"}, USED, MODIFIED, ">udd>Demo>src>tools.archive"},
                   {"sysdoc", {}, USED, MODIFIED, ">doc>info"}};

    return {segment_record(readme), segment_record(data),      segment_record(mailbox), dirlist_record(links),
            segment_record(todo),   segment_record(hello),     segment_record(tools)};
}

const std::string example_control =
    "subtree >udd>Demo;\n"
    "new_path out;\n"
    "convert mbx unpack;\n"
    "list acl local;\n"
    "list addname local;\n"
    "list link local;\n";

// Differs from example_control by the access line alone; a change to one belongs in the other as
// well.
const std::string example_control_with_acl_access =
    "subtree >udd>Demo;\n"
    "new_path out;\n"
    "access acl;\n"
    "convert mbx unpack;\n"
    "list acl local;\n"
    "list addname local;\n"
    "list link local;\n";

EntrySpec long_example_segment() {
    std::string text;
    // The size is tested before a line is added, so the last line stays whole: 1371 lines,
    // numbered 0 to 1370, give 40020 characters.
    for (int i = 0; text.size() < 40000; ++i) text += "line " + std::to_string(i) + " of the long segment\n";
    return text_segment(">udd>Demo>big", "long.txt", text);
}

}  // namespace fixture
