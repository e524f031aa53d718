// The decoded description of a backup entry, and the three preamble readers.
#pragma once

#include <cstdint>

#include "tqbitio.h"

struct KeptCopy;  // copybits.h

constexpr int DNAME_SIZE = 200;       // Multics directory path, at most 168 characters
constexpr int ENAME_SIZE = 34;        // entry names, at most 32 characters
constexpr int ADDNAME_SLOT_SIZE = 33; // one additional name in an addnames array
constexpr int TARGET_SIZE = 170;      // link target, at most 168 characters

constexpr int32_t RECORD_TYPE_DIRLIST = 3;
constexpr int32_t RECORD_TYPE_SEGMENT = 19;
constexpr int32_t RECORD_TYPE_DIRECTORY = 20;
// The segment and directory records of dumps written before July 1974,
// read as 19 and 20.
constexpr int32_t RECORD_TYPE_OLD_SEGMENT = 1;
constexpr int32_t RECORD_TYPE_OLD_DIRECTORY = 2;

struct PREAMBLE {
    char dname[DNAME_SIZE] = {};
    char ename[ENAME_SIZE] = {};
    uint32_t bitcnt = 0;
    uint32_t length = 0;            // words of contents
    uint32_t adjusted_bitcnt = 0;   // content bits to keep
    int32_t record_type = 0;
    uint32_t maximum_bitcnt = 0;    // length * 36
    // When this dump wrote the record (the header's date-time dumped, host
    // time); the branch's dtd is that of the dump before.
    uint32_t dumped = 0;
    // Set when missing tape blocks cut the contents: adjusted_bitcnt holds
    // the bits that came before the cut.
    int32_t damaged = 0;
};

struct ACL {
    unsigned char mode[2] = {};       // mode[0] >> 5: r 4, e 2, w 1 (dirs: s m a)
    unsigned char ext_mode[2] = {};
    char access_name[ENAME_SIZE] = {};
};

constexpr int32_t SWITCH_SAFETY = 0x01;
constexpr int32_t SWITCH_GATE = 0x02;
constexpr int32_t SWITCH_SOOS = 0x04;
constexpr int32_t SWITCH_AUDIT = 0x08;
constexpr int32_t SWITCH_MULTICLASS = 0x10;
constexpr int32_t SWITCH_MDIR = 0x20;

struct BRANCH_PREAMBLE {
    uint32_t naddnames = 0;
    char* addnames = nullptr;   // naddnames slots of ADDNAME_SLOT_SIZE bytes
    uint32_t nacl = 0;
    ACL* acl = nullptr;
    char author[ENAME_SIZE] = {};
    char bitcount_author[ENAME_SIZE] = {};
    uint32_t dtu = 0;
    uint32_t dtm = 0;
    uint32_t dtd = 0;
    uint32_t dtbm = 0;
    int32_t switches = 0;
    unsigned char rings[3] = {};
    uint32_t uid[2] = {};
    uint32_t access_class[4] = {};
    int32_t cur_length = 0;
};

struct LINK {
    char ename[ENAME_SIZE] = {};
    uint32_t naddnames = 0;
    char* addnames = nullptr;
    uint32_t dtu = 0;
    uint32_t dtm = 0;
    uint32_t dtd = 0;
    char target[TARGET_SIZE] = {};
};

struct DIRLIST_PREAMBLE {
    uint32_t nlinks = 0;
    LINK* links = nullptr;
};

// The input the next preambles come from, named in the messages about
// their damage (null: none).
void name_preamble_source(const char* input_name);
// The readers take the preamble from preamble_copy when it holds one (the
// copy the dump reader kept of it, rdbkrcd), else from preamble_file.
int get_preamble_min(tqbitiobuf* preamble_file, PREAMBLE* preamble_ptr, const KeptCopy* preamble_copy = nullptr);
int get_branch_preamble(tqbitiobuf* preamble_file, BRANCH_PREAMBLE* branch_preamble_ptr,
                        PREAMBLE* preamble_ptr, const KeptCopy* preamble_copy = nullptr);
int get_dirlist_preamble(tqbitiobuf* preamble_file, DIRLIST_PREAMBLE* dirlist_preamble_ptr,
                         PREAMBLE* preamble_ptr, const KeptCopy* preamble_copy = nullptr);

// Release the arrays that the readers allocate (and null the pointers).
void free_branch_preamble(BRANCH_PREAMBLE* branch_preamble_ptr);
void free_dirlist_preamble(DIRLIST_PREAMBLE* dirlist_preamble_ptr);

// Additional name i of an addnames array.
inline const char* addname_at(const char* addnames, uint32_t i) {
    return addnames + static_cast<long>(ADDNAME_SLOT_SIZE) * i;
}
