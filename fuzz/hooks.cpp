// The driver side of the unpacker targets: the settings record, a fatal exit
// that unwinds into the target, and hooks that read every component or
// message whole and unpack archives and mailboxes found inside, as the
// loader and tqbundle do, down to a fixed depth.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "copybits.h"
#include "gettype.h"
#include "hooks.h"
#include "support.h"
#include "tempfile.h"
#include "tqdearc.h"
#include "tqmseg.h"
#include "tqrargs.h"

TQRARGS tqrargs;

void tqrexit(int status) {
    cleanup_temp_files();
    throw fuzz::Exit{status};
}

namespace fuzz {

int nesting = 0;

namespace {

constexpr int MAX_NESTING = 12;
constexpr long PIECE_BITS = 4096 * 8;

void must_be_terminated(const char* field, size_t size, const char* what) {
    if (std::memchr(field, '\0', size) == nullptr) {
        std::fprintf(stderr, "fuzz: %s handed on without its terminator\n", what);
        std::abort();
    }
}

void check_records(const BRANCH_PREAMBLE* b, const PREAMBLE* p) {
    must_be_terminated(p->dname, sizeof p->dname, "dname");
    must_be_terminated(p->ename, sizeof p->ename, "ename");
    must_be_terminated(b->author, sizeof b->author, "author");
    must_be_terminated(b->bitcount_author, sizeof b->bitcount_author, "bitcount author");
    for (uint32_t i = 0; i < b->naddnames; ++i)
        must_be_terminated(addname_at(b->addnames, i), ADDNAME_SLOT_SIZE, "additional name");
    for (uint32_t i = 0; i < b->nacl; ++i)
        must_be_terminated(b->acl[i].access_name, sizeof b->acl[i].access_name, "access name");
}

// Reads n_bits from f in pieces, as a store would.
void consume(tqbitiobuf* f, long n_bits) {
    static unsigned char piece[PIECE_BITS / 8];
    while (n_bits > 0) {
        long n = n_bits < PIECE_BITS ? n_bits : PIECE_BITS;
        if (get_tqbits(f, n, piece) < n) return;
        n_bits -= n;
    }
}

struct Nest {
    Nest() { ++nesting; }
    ~Nest() { --nesting; }
};

// A copy of the contents at f in a temporary file of its own, rewound for reading.
tqbitiobuf* copy_out(tqbitiobuf* f, long n_bits) {
    tqbitiobuf* copy = get_temp_file("wt", "nested contents");
    if (copy == nullptr) return nullptr;
    copy_bits(f, copy, n_bits);
    rewind_tqbit_file(copy, "rt");
    return copy;
}

}  // namespace
}  // namespace fuzz

void process_seg(tqbitiobuf* infile, BRANCH_PREAMBLE* branch_preamble_ptr, PREAMBLE* preamble_ptr,
                 TQROPTS* retrieval_options_ptr, int) {
    fuzz::check_records(branch_preamble_ptr, preamble_ptr);
    const char* type = get_type_by_name(preamble_ptr);
    long n_bits = static_cast<long>(preamble_ptr->adjusted_bitcnt);
    if (type == nullptr || fuzz::nesting >= fuzz::MAX_NESTING) {
        fuzz::consume(infile, n_bits);
        return;
    }
    fuzz::Nest nest;
    tqbitiobuf* copy = fuzz::copy_out(infile, n_bits);
    if (copy == nullptr) return;
    if (std::strcmp(type, "archive") == 0)
        tqdearc(copy, preamble_ptr, retrieval_options_ptr, branch_preamble_ptr, 0);
    else
        tqmseg(copy, preamble_ptr, retrieval_options_ptr, branch_preamble_ptr, fuzz::nesting % 2, type);
    release_temp_file(copy, "nested contents");
}

void process_ascii_seg(BRANCH_PREAMBLE* branch_preamble_ptr, tqbitiobuf* contents_file, PREAMBLE* preamble_ptr,
                       TQROPTS* retrieval_options_ptr) {
    fuzz::check_records(branch_preamble_ptr, preamble_ptr);
    long n_bits = static_cast<long>(preamble_ptr->adjusted_bitcnt) / 9 * 8;
    const char* type = get_type_by_name(preamble_ptr);
    if (type == nullptr || std::strcmp(type, "archive") != 0 || fuzz::nesting >= fuzz::MAX_NESTING) {
        fuzz::consume(contents_file, n_bits);
        return;
    }
    fuzz::Nest nest;
    tqbitiobuf* copy = fuzz::copy_out(contents_file, n_bits);
    if (copy == nullptr) return;
    tqdearc(copy, preamble_ptr, retrieval_options_ptr, branch_preamble_ptr, 1);
    release_temp_file(copy, "nested contents");
}
