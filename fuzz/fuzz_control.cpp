// The control-file language: the input read as a control file into the
// retrieval list and into the defaults record, then matched against a few
// Multics paths and looked up for every option.
#include <cstdio>
#include <cstring>

#include "hooks.h"
#include "optptr.h"
#include "parsctl.h"
#include "preamble.h"
#include "support.h"
#include "tqrargs.h"

namespace {

// Each input is written to the file "ctl" and parsed twice by parsctl, first for the defaults and
// then for a list walked through next. The list's entries are checked for terminated paths before
// look_up queries them, and get_options_ptr then searches the same list for each pairing of DIRS
// and NAMES under two record types. The results of the lookups are dropped, so the paths are all
// that is checked here.
const char* const DIRS[] = {">", ">udd", ">udd>Proj", ">udd>Proj>Person>sub>deeper", ">a>b>c>d>e>f>g>h>i>j>k>l>m"};
const char* const NAMES[] = {"x",      "x.archive",     "me.mbx", "a.ms", "Person.Proj.a", "--------------------------------",
                             "notes.txt", "a.b.c.pl1", "x..y"};
const char* const SEG_TYPES[] = {"ascii", "nonascii", "object", "ascii_archive", "nonascii_archive", "mbx", "ms"};
const char* const ATTRS[] = {"name_type", "owner", "group", "access_time", "modification_time"};
const char* const LISTS[] = {"link", "acl", "addname"};

void look_up(const TQROPTS* opts) {
    for (const char* t : SEG_TYPES) file_cv_value(opts, t);
    for (const char* a : ATTRS) attr_value(opts, a);
    for (const char* l : LISTS) list_value(opts, l);
}

void body(const uint8_t* data, size_t size) {
    // Opened on the first run and shared by the later ones; tqrargs is reset each time so that no
    // setting carries over.
    static std::FILE* sink = std::fopen("/dev/null", "w");
    tqrargs = TQRARGS{};
    tqrargs.map_file = sink;
    fuzz::write_input("ctl", data, size);
    char name[] = "ctl";
    char* names[] = {name};

    // The defaults first: the list run may end the run with a fatal exit.
    try {
        TQROPTS* defaults = parsctl(1, names, 0, nullptr, 1);
        if (defaults != nullptr) look_up(defaults);
    } catch (const fuzz::Exit&) {
    }

    char multics[] = ">udd>Proj";
    char host[] = "restored";
    char* pair[] = {multics, host};
    // An odd input size passes the path pair as well: 7 bytes give a count of 2, 8 bytes give 0
    // and the list comes from the control file alone.
    TQROPTS* list = parsctl(1, names, size % 2 ? 2 : 0, pair, 0);
    for (TQROPTS* e = list; e != nullptr; e = e->next) {
        // memchr is bounded by the array, so looking for a missing terminator does not itself read
        // past the field.
        if (std::memchr(e->path, '\0', sizeof e->path) == nullptr ||
            std::memchr(e->new_path, '\0', sizeof e->new_path) == nullptr) {
            std::fprintf(stderr, "fuzz: retrieval entry path without its terminator\n");
            std::abort();
        }
        look_up(e);
    }
    PREAMBLE p;
    for (int type : {RECORD_TYPE_SEGMENT, RECORD_TYPE_DIRLIST}) {
        p.record_type = type;
        for (const char* d : DIRS)
            for (const char* n : NAMES) {
                std::snprintf(p.dname, sizeof p.dname, "%s", d);
                std::snprintf(p.ename, sizeof p.ename, "%s", n);
                get_options_ptr(&p, list);
            }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::run(body, data, size);
    return 0;
}
