// The loader, whole: tqrestore runs on the input as a dump with one of four
// control files that unpack archives and mailboxes, keep side files locally
// or globally, translate persons and projects, and use every name style.
// Input layout: two bytes of options, then the dump. The first: bits 0-1
// the control file, bit 2 -j "catalogue", bit 3 -t, bits 4-5 the map (-g
// "map", -l, -n or the standard output), bit 6 -b (else -x), bit 7 -v. The
// second: bits 0-1 the default name style, bit 2 a Multics and host path
// pair too, bit 3 the dump read from a pipe as the standard input ("-").
// Everything it writes must stay inside the target tree "out" (and the
// global side files, map and catalogue in the working directory). The
// program is compiled in with its main renamed tqrestore_main and linked
// with exit wrapped, so that its exits unwind back here.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "program.h"
#include "support.h"

int tqrestore_main(int argc, char** argv);

namespace {

constexpr size_t PIPE_INPUT_MAX = 60000;   // fits a pipe's buffer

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
    "Access_time now;\nModification_time now;\nConvert ms repack;\nConvert ascii_archive unpack;\n"
    "subtree >udd>Proj;\nnew_path out/proj;\nperson Smith root;\nproject Demo 0;\nowner author;\n"
    "file >udd>Proj>notes.txt;\nnew_path out/notes;\nconvert ascii discard;\n"
    "subtree >;\nnew_path out;\nperson NoSuchPersonAnywhere nosuchuser;\nproject NoSuchProject 12345;\n",
};
const char* const NAME_TYPES[] = {"SysV", "BSD", "CMS", "MSDOS"};

// The working directory may hold only the input, the control file, the map,
// the global side files and the target tree (in capitals in the styles
// CMS and MSDOS).
void check_working_directory() {
    static const char* const ALLOWED[] = {"dump",          "ctl",           "map",
                                          "catalogue",     "out",           "OUT",
                                          "tqrestore.acl", "tqrestore.addname", "tqrestore.links"};
    DIR* d = opendir(".");
    if (d == nullptr) return;
    while (dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        bool allowed = false;
        for (const char* a : ALLOWED) allowed = allowed || std::strcmp(e->d_name, a) == 0;
        if (!allowed) {
            std::fprintf(stderr, "fuzz: the loader wrote %s outside the target tree\n", e->d_name);
            std::abort();
        }
    }
    closedir(d);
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
    args.push_back(options & 0x40 ? "-b" : "-x");
    if (options & 0x80) args.push_back("-v");
    args.insert(args.end(), {"-c", "ctl", from_pipe ? "-" : "dump"});
    if (with_pair) args.insert(args.end(), {">udd>Proj", "out/pair"});
    return args;
}

// The standard input, while the loader runs, is a pipe that holds the dump
// (one that fits the pipe's buffer); what the run left unread is read
// afterwards, so that the next run starts afresh.
struct DumpOnStandardInput {
    int saved = -1;
    DumpOnStandardInput(const uint8_t* data, size_t size) {
        int fds[2];
        if (pipe(fds) != 0) std::abort();
        for (size_t done = 0; done < size;) {
            ssize_t n = write(fds[1], data + done, size - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        close(fds[1]);
        saved = dup(0);
        dup2(fds[0], 0);
        close(fds[0]);
    }
    ~DumpOnStandardInput() {
        while (std::fgetc(stdin) != EOF) {
        }
        std::clearerr(stdin);
        dup2(saved, 0);
        close(saved);
    }
};

void body(const uint8_t* data, size_t size) {
    const unsigned char options = size > 0 ? data[0] : 0;
    const unsigned char more = size > 1 ? data[1] : 0;
    const size_t skip = size < 2 ? size : 2;
    data += skip;
    size -= skip;
    fuzz::write_input("dump", data, size);
    std::string control = std::string("Name_type ") + NAME_TYPES[more & 3] + ";\n" + CONTROLS[options & 3];
    fuzz::write_input("ctl", reinterpret_cast<const uint8_t*>(control.data()), control.size());
    const bool from_pipe = (more & 8) && size <= PIPE_INPUT_MAX;
    std::vector<std::string> args = arguments(options, from_pipe, more & 4);
    if (from_pipe) {
        DumpOnStandardInput on_stdin(data, size);
        fuzz::run_main(tqrestore_main, args);
    } else {
        fuzz::run_main(tqrestore_main, args);
    }
    check_working_directory();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::run(body, data, size);
    return 0;
}
