// The loader, whole: tqrestore runs on the input as a dump with one of four
// control files that unpack archives and mailboxes, keep side files locally
// or globally, translate persons and projects, and use every name style.
// Input layout: two bytes of options, then the dump. The first: bits 0-1
// the control file, bit 2 -j "catalogue", bit 3 -t, bits 4-5 the map (-g
// "map", -l, -n or the standard output), bits 6-7 -x, -b -v (and then a
// second run with -k), -T or -U -x. The
// second: bits 0-1 the default name style, bit 2 a Multics and host path
// pair too, bit 3 the dump read from a pipe as the standard input ("-"),
// bits 4-7 a command line it refuses or the conditions of the run
// (fuzz::RunConditions).
// Everything it writes must stay inside the target tree "out" (and the
// global side files, map and catalogue in the working directory). The
// program is compiled in with its main renamed tqrestore_main and linked
// with exit wrapped, so that its exits unwind back here.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "program.h"
#include "support.h"

int tqrestore_main(int argc, char** argv);

namespace {

const char* const CONTROLS[] = {
    "subtree >;\nnew_path out;\naccess acl;\nconvert mbx unpack;\nconvert ms unpack;\n"
    "convert nonascii_archive unpack;\nconvert object 9bit;\n"
    "list acl local;\nlist addname local;\nlist link local;\n",
    "Convert mbx repack;\nConvert ascii 8bit+9bit;\nConvert nonascii 8bit;\n"
    "List acl global;\nList addname global;\nList link global;\n"
    "subtree >;\nnew_path out;\nreload flat;\ndataend page_boundary;\n",
    "Convert nonascii_archive unpack;\nConvert mbx unpack;\n"
    "subtree >udd;\nnew_path out/udd;\nname_type CMS;\nlist link local;\n"
    "directory >;\nnew_path out/root;\nforce_convert 8bit+9bit;\nlist addname local;\n",
    "Person Person (process);\nProject Proj (process);\nOwner bit_count_author;\nGroup author;\n"
    "Access_time now;\nModification_time now;\nConvert ms unpack;\nConvert ascii_archive unpack;\n"
    "subtree >udd>Proj;\nnew_path out/proj;\nperson Smith root;\nproject Demo 0;\nowner author;\n"
    "file >udd>Proj>notes.txt;\nnew_path out/notes;\nforce_convert 9bit;\n"
    "subtree >;\nnew_path out;\nperson Person nobody;\nproject Proj nogroup;\n"
    "file >udd>Proj>*.txt;\nnew_path out/stars;\nsubtree >udd>**;\nnew_path out/deep;\n",
};
const char* const NAME_TYPES[] = {"SysV", "BSD", "CMS", "MSDOS"};

// The working directory may hold only the input, the control file, the map,
// the global side files and the target tree (in capitals in the styles
// CMS and MSDOS).
void check_working_directory() {
    if (!fuzz::holds_only(".", {"dump", "ctl", "map", "catalogue", "out", "OUT", "tqrestore.acl", "tqrestore.addname",
                                "tqrestore.links"})) {
        std::fprintf(stderr, "fuzz: the loader wrote outside the target tree\n");
        std::abort();
    }
}

std::vector<std::string> arguments(unsigned char options, bool from_pipe, bool with_pair) {
    std::vector<std::string> args = {"tqrestore"};
    if (options & 4) args.insert(args.end(), {"-j", "catalogue"});
    if (options & 8) args.push_back("-t");
    switch ((options >> 4) & 3) {
    case 0: args.insert(args.end(), {"-g", "map"}); break;
    case 1: args.push_back("-l"); break;
    case 2: args.push_back("-n"); break;
    default: break;
    }
    switch (options >> 6) {
    case 0: args.push_back("-x"); break;
    case 1: args.insert(args.end(), {"-b", "-v"}); break;
    case 2: args.push_back("-T"); break;
    default: args.insert(args.end(), {"-U", "-x"}); break;
    }
    args.insert(args.end(), {"-c", "ctl", from_pipe ? "-" : "dump"});
    if (with_pair) args.insert(args.end(), {">udd>Proj", "out/pair"});
    return args;
}

// Command lines that the loader refuses or answers at once, or with a
// decompressor's memory too small, by a choice of 1 to N_ODD_COMMAND_LINES
// (the files "dump" and "ctl" are there).
const std::vector<std::string> ODD_COMMAND_LINES[] = {
    {"--help"},
    {"--version"},
    {"-c"},
    {"dump", ">udd"},
    {"dump"},
    {"dump", "udd", "out"},
    {"-c", "-", "-"},
    {"-g", "dump", "-c", "ctl", "dump"},
    {"-j", "dump", "-c", "ctl", "dump"},
    {"-j", "nodir/catalogue", "-c", "ctl", "dump"},
    {"-M", "4K", "-c", "ctl", "dump"},
};
constexpr unsigned N_ODD_COMMAND_LINES = std::size(ODD_COMMAND_LINES);
// One choice more: more control files than may be given.
constexpr unsigned TOO_MANY_CONTROL_FILES = N_ODD_COMMAND_LINES + 1;
static_assert(TOO_MANY_CONTROL_FILES < fuzz::ON_TERMINAL);

std::vector<std::string> odd_arguments(unsigned choice) {
    std::vector<std::string> args = {"tqrestore"};
    if (choice == TOO_MANY_CONTROL_FILES) {
        for (int i = 0; i <= 50; ++i) args.insert(args.end(), {"-c", "ctl"});
        args.push_back("dump");
    } else {
        const std::vector<std::string>& line = ODD_COMMAND_LINES[choice - 1];
        args.insert(args.end(), line.begin(), line.end());
    }
    return args;
}

void body(const uint8_t* data, size_t size) {
    const unsigned char options = size > 0 ? data[0] : 0;
    const unsigned char more = size > 1 ? data[1] : 0;
    const size_t skip = size < 2 ? size : 2;
    data += skip;
    size -= skip;
    fuzz::write_input("dump", data, size);
    std::string control = std::string("Name_type ") + NAME_TYPES[more & 3] + ";\n" + CONTROLS[options & 3];
    fuzz::write_input("ctl", reinterpret_cast<const uint8_t*>(control.data()), control.size());
    const unsigned choice = more >> 4;
    const fuzz::RunConditions conditions(choice);
    if (choice >= 1 && choice <= TOO_MANY_CONTROL_FILES) {
        // Nothing to read on the standard input.
        const fuzz::StandardInputFrom nothing(data, 0);
        fuzz::run_main(tqrestore_main, odd_arguments(choice));
    } else if ((more & 8) && size <= fuzz::PIPE_INPUT_MAX) {
        const fuzz::StandardInputFrom dump(data, size);
        fuzz::run_main(tqrestore_main, arguments(options, true, more & 4));
    } else {
        std::vector<std::string> args = arguments(options, false, more & 4);
        fuzz::run_main(tqrestore_main, args);
        // -b -v: the run again with -k, which finds what the first stored.
        if (options >> 6 == 1) {
            args.insert(args.begin() + 1, "-k");
            fuzz::run_main(tqrestore_main, args);
        }
    }
    check_working_directory();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::run(body, data, size);
    return 0;
}
