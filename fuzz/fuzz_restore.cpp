// The loader, whole: tqrestore runs on the input as a dump with one of three
// control files (chosen by the input's length) that unpack archives and
// mailboxes, keep side files locally or globally, and use every name style.
// Everything it writes must stay inside the target tree "out" (and the
// global side files and map in the working directory). The program is
// compiled in with its main renamed tqrestore_main and linked with exit
// wrapped, so that its exits unwind back here.
#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "getopt.h"
#include "program.h"
#include "support.h"

int tqrestore_main(int argc, char** argv);

namespace {

const char* const CONTROLS[] = {
    "subtree >;\nnew_path out;\naccess acl;\nconvert mbx unpack;\nconvert ms unpack;\n"
    "convert nonascii_archive unpack;\nconvert object 9bit;\n"
    "list acl local;\nlist addname local;\nlist link local;\n",
    "Name_type BSD;\nConvert mbx repack;\nConvert ascii 8bit+9bit;\nConvert nonascii 8bit;\n"
    "List acl global;\nList addname global;\nList link global;\n"
    "subtree >;\nnew_path out;\nreload flat;\ndataend page_boundary;\n",
    "Name_type MSDOS;\nConvert nonascii_archive unpack;\nConvert mbx unpack;\n"
    "subtree >udd;\nnew_path out/udd;\nname_type CMS;\nlist link local;\n"
    "directory >;\nnew_path out/root;\nforce_convert 8bit+9bit;\nlist addname local;\n",
};

// The working directory may hold only the input, the control file, the map,
// the global side files and the target tree (in capitals in the styles
// CMS and MSDOS).
void check_working_directory() {
    static const char* const ALLOWED[] = {"dump", "ctl", "map", "out", "OUT", "tqrestore.acl", "tqrestore.addname",
                                          "tqrestore.links"};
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

void body(const uint8_t* data, size_t size) {
    fuzz::write_input("dump", data, size);
    const char* control = CONTROLS[size % 3];
    fuzz::write_input("ctl", reinterpret_cast<const uint8_t*>(control), std::strlen(control));
    std::vector<std::string> args = {"tqrestore", "-x", "-g", "map", "-c", "ctl", "dump"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    tq::optind = 1;
    try {
        tqrestore_main(static_cast<int>(args.size()), argv.data());
    } catch (const fuzz::Exit&) {
    }
    fuzz::finish_program();
    check_working_directory();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::run(body, data, size);
    return 0;
}
