// The backup dump reader over plain dumps and tape images, from a file and
// from a pipe: records found, preambles decoded, contents copied into a
// temporary file and typed, map entries printed and host paths made for
// every name the dump carries (which must stay inside the target tree).
// The input's bytes are also converted as 9-bit groups in every way this
// processor has, which must all give the text and marks of a plain
// character-by-character reading.
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "copybits.h"
#include "cvpath.h"
#include "gettype.h"
#include "hooks.h"
#include "mapprint.h"
#include "ninebit.h"
#include "optptr.h"
#include "parsctl.h"
#include "preamble.h"
#include "rdbkrcd.h"
#include "support.h"
#include "tempfile.h"
#include "tqrargs.h"

namespace {

// Each input first goes through check_text_of_groups, which holds the fast converters against a
// slow reference, and is then written to a file and read by read_dump. An input of at most
// PIPE_INPUT_MAX bytes is read once more through a pipe. For each record rdbkrcd finds, read_dump
// calls rdseg and, where a retrieval entry applies, passes the names through place to
// check_inside, which aborts on a path outside the tree. The retrieval list and the output sink
// are kept from run to run.
constexpr size_t PIPE_INPUT_MAX = 60000;   // fits a pipe's buffer
constexpr long MAX_RECORDS = 1000000;
const char* const NAME_TYPES[] = {"SysV", "BSD", "CMS", "MSDOS"};

// Built without a control file, from one pair that sends everything below the root to "out". The
// entries outlive the run, so a run must not free them.
TQROPTS* retrieval_list() {
    static TQROPTS* list = nullptr;
    if (list == nullptr) {
        char multics[] = ">";
        char host[] = "out";
        char* pair[] = {multics, host};
        list = parsctl(0, nullptr, 2, pair, 0);
    }
    return list;
}

// The guards release what read_dump holds on an early return and also when a fuzz::Exit from the
// called code unwinds it.
struct FileGuard {
    tqbitiobuf* f;
    ~FileGuard() { close_tqbit_file(f); }
};
// read_dump frees the same struct after each segment record too, so free_branch_preamble must
// accept one already freed or never filled.
struct BranchGuard {
    BRANCH_PREAMBLE* b;
    ~BranchGuard() { free_branch_preamble(b); }
};
struct DirlistGuard {
    DIRLIST_PREAMBLE* d;
    ~DirlistGuard() { free_dirlist_preamble(d); }
};

bool is_in(const std::string& path, const std::string& dir) {
    // The added slash keeps a sibling with a longer name out: for "/s/out" the first seven
    // characters must be "/s/out/", which "/s/out/a" has and "/s/outer" has not.
    return path == dir || path.compare(0, dir.size() + 1, dir + "/") == 0;
}

// The directory a made path lies in must be the target or below it (the
// styles CMS and MSDOS write the target's own name in capitals).
void check_inside(const char* new_path) {
    char dir[HOST_PATH_SIZE];
    get_directory(new_path, dir);
    char resolved[PATH_MAX];
    // realpath resolves ".." and symbolic links, so the real location is compared. It fails for a
    // directory that does not exist, and the path then goes unchecked. An empty directory part
    // means the working directory.
    if (realpath(dir[0] ? dir : ".", resolved) == nullptr) return;
    if (!is_in(resolved, fuzz::scratch_dir() + "/out") && !is_in(resolved, fuzz::scratch_dir() + "/OUT")) {
        std::fprintf(stderr, "fuzz: host path %s lies outside the target (%s)\n", new_path, resolved);
        std::abort();
    }
}

void place(const PREAMBLE* p, TQROPTS* entry, const char* name_type) {
    char new_path[HOST_PATH_SIZE];
    if (entry == nullptr) return;
    if (make_new_path(p->dname, p->ename, entry, "", name_type, new_path) == 0) check_inside(new_path);
}

void read_dump(tqbitiobuf* dump, const char* name_type) {
    // Compressed data that cannot be read gives no bit file.
    if (dump == nullptr) return;
    // From here on the function owns the dump, and callers must not close it.
    FileGuard dump_guard{dump};
    TQROPTS* list = retrieval_list();
    tqbitiobuf* preamble_file = get_temp_file("wt", "preamble");
    if (preamble_file == nullptr) return;
    PREAMBLE preamble;
    BRANCH_PREAMBLE branch;
    DIRLIST_PREAMBLE dirlist;
    // Declared after the structs they point to, so the guards run while those still exist.
    BranchGuard branch_guard{&branch};
    DirlistGuard dirlist_guard{&dirlist};
    long n_records = 0;
    KeptCopy preamble_copy;
    while (rdbkrcd(dump, preamble_file, &preamble, &preamble_copy) == 0) {
        if (++n_records > MAX_RECORDS) {
            std::fprintf(stderr, "fuzz: the record search does not end\n");
            std::abort();
        }
        TQROPTS* entry = get_options_ptr(&preamble, list);
        if (preamble.record_type == RECORD_TYPE_SEGMENT) {
            if (get_branch_preamble(preamble_file, &branch, &preamble, &preamble_copy) == 0)
                display_branch_preamble(&preamble, &branch);
            free_branch_preamble(&branch);
            get_type_by_name(&preamble);
            tqbitiobuf* contents = get_temp_file("wt", "raw file contents");
            tqbitiobuf* text = get_temp_file("wt", "preconverted file contents");
            if (contents != nullptr && text != nullptr) {
                if (rdseg(dump, contents, &preamble) == 0)
                    get_type_by_content(contents, static_cast<long>(preamble.adjusted_bitcnt), text);
            } else {
                // Each branch calls rdseg once before rdbkrcd searches on, with a null output
                // where the contents are not wanted.
                rdseg(dump, nullptr, &preamble);
            }
            release_temp_file(text, "preconverted file contents");
            release_temp_file(contents, "raw file contents");
            place(&preamble, entry, name_type);
        } else if (preamble.record_type == RECORD_TYPE_DIRLIST) {
            if (get_dirlist_preamble(preamble_file, &dirlist, &preamble, &preamble_copy) == 0) {
                display_dirlist_preamble(&preamble, &dirlist);
                if (entry != nullptr) {
                    for (uint32_t i = 0; i < dirlist.nlinks; ++i) {
                        // The link's name goes into a copy, because rdseg still needs the
                        // directory record's own preamble after the loop.
                        PREAMBLE link = preamble;
                        std::snprintf(link.ename, sizeof link.ename, "%s", dirlist.links[i].ename);
                        place(&link, entry, name_type);
                    }
                }
            }
            free_dirlist_preamble(&dirlist);
            rdseg(dump, nullptr, &preamble);
        } else {
            rdseg(dump, nullptr, &preamble);
        }
    }
    release_temp_file(preamble_file, "preamble");
}

// Character i of the groups, 9 bits from bit 9 * i on.
unsigned nine_bit_char(const uint8_t* groups, size_t i) {
    const size_t bit = 9 * i;
    // Character 1 starts at bit 9: bytes 1 and 2 are joined and shifted right by 6, leaving bits 9
    // to 17 after the mask. Character 7 starts at bit 63 and takes bytes 7 and 8 without a shift,
    // so eight characters fill nine bytes exactly and the second byte read stays within them.
    const unsigned two = (unsigned{groups[bit / 8]} << 8) | groups[bit / 8 + 1];
    return (two >> (7 - bit % 8)) & 0x1FF;
}

void check_text_of_groups(const uint8_t* data, size_t size) {
    // Bytes after the last whole group are ignored, and an input shorter than one group gives
    // empty texts.
    const long n_groups = static_cast<long>(size / NINE_BIT_GROUP_BYTES);
    const size_t n_chars = static_cast<size_t>(n_groups * NINE_BIT_GROUP_CHARS);
    std::vector<unsigned char> expected(n_chars);
    group_marks expected_marks;
    // The number of groups stands for "none found", which is also what first_group_with_ninth_bit
    // must return then.
    long first_ninth = n_groups;
    long n_eight_bit = 0;
    for (size_t i = 0; i < n_chars; ++i) {
        const unsigned c = nine_bit_char(data, i);
        expected[i] = static_cast<unsigned char>(c);
        if (c >= 0x100) {
            expected_marks.ninth_bit = true;
            first_ninth = std::min(first_ninth, static_cast<long>(i / NINE_BIT_GROUP_CHARS));
        }
        // Tested on the low eight bits, apart from the ninth: 0x141 sets only the ninth-bit mark,
        // while 0x1C1 sets both marks and is counted.
        if ((c & 0xFF) >= 0x80) {
            expected_marks.eight_bit = true;
            ++n_eight_bit;
        }
    }
    if (first_group_with_ninth_bit(data, n_groups) != first_ninth ||
        count_eight_bit_chars(expected.data(), static_cast<long>(n_chars)) != n_eight_bit) {
        std::fprintf(stderr, "fuzz: the ninth bits or the 8-bit characters are miscounted\n");
        std::abort();
    }
    for (ninebit_way way : {ninebit_way::portable, ninebit_way::bmi2, ninebit_way::ssse3}) {
        // A way the processor lacks is skipped, as its instructions could not run here.
        if (!ninebit_way_available(way)) continue;
        std::vector<unsigned char> text(n_chars);
        const group_marks marks = text_of_groups_by(way, data, n_groups, text.data());
        if (text != expected || marks.ninth_bit != expected_marks.ninth_bit ||
            marks.eight_bit != expected_marks.eight_bit) {
            std::fprintf(stderr, "fuzz: the %s conversion of 9-bit groups differs\n", ninebit_way_name(way));
            std::abort();
        }
    }
}

void body(const uint8_t* data, size_t size) {
    check_text_of_groups(data, size);
    static std::FILE* sink = std::fopen("/dev/null", "w");
    // These globals survive from one run to the next, so they are set afresh. The verbose settings
    // go with a sink that discards what is printed to the map.
    tqrargs = TQRARGS{};
    tqrargs.extremely_verbose = 1;
    tqrargs.verbose = 1;
    tqrargs.map_file = sink;
    fuzz::nesting = 0;
    // Chosen by the size, so that no byte of the dump is used up: 4610 bytes leave 2, which is
    // CMS.
    const char* name_type = NAME_TYPES[size % 4];

    fuzz::write_input("dump", data, size);
    read_dump(open_tqbit_file("dump", "r"), name_type);

    // The whole input is written before anything reads the other end, so one larger than the
    // pipe's buffer would block in write for ever.
    if (size > PIPE_INPUT_MAX) return;
    int fds[2];
    if (pipe(fds) != 0) return;
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fds[1], data + done, size - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    // Without this close the reader would wait for more data instead of seeing the end of the
    // file.
    close(fds[1]);
    struct FdGuard {
        int fd;
        ~FdGuard() { close(fd); }
    } read_end{fds[0]};
    // Opened by its path like any other file, so the descriptor must stay open until then;
    // read_end closes it when the function is left.
    std::string path = "/dev/fd/" + std::to_string(fds[0]);
    tqbitiobuf* from_pipe = open_tqbit_file(path.c_str(), "r");
    if (from_pipe != nullptr) read_dump(from_pipe, name_type);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::run(body, data, size);
    return 0;
}
