// Records of the segment an unpacker target hands its input to, and the
// input placed in a temporary file as the loader places a segment.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "hooks.h"
#include "parsctl.h"
#include "preamble.h"
#include "tempfile.h"
#include "tqrargs.h"

namespace fuzz {

struct Segment {
    PREAMBLE preamble;
    BRANCH_PREAMBLE branch;
    ACL acl[2];
    char addnames[2 * ADDNAME_SLOT_SIZE] = "other";

    Segment(const char* ename, size_t size) {
        std::snprintf(preamble.dname, sizeof preamble.dname, "%s", ">udd>Proj");
        std::snprintf(preamble.ename, sizeof preamble.ename, "%s", ename);
        preamble.record_type = RECORD_TYPE_SEGMENT;
        uint64_t bits = static_cast<uint64_t>(size) * 8 / 36 * 36;
        if (bits > UINT32_MAX / 2) bits = UINT32_MAX / 2 / 36 * 36;
        preamble.bitcnt = preamble.adjusted_bitcnt = preamble.maximum_bitcnt = static_cast<uint32_t>(bits);
        preamble.length = static_cast<uint32_t>(bits / 36);
        std::snprintf(addnames + ADDNAME_SLOT_SIZE, ADDNAME_SLOT_SIZE, "%s", "second");
        branch.naddnames = 2;
        branch.addnames = addnames;
        std::snprintf(acl[0].access_name, sizeof acl[0].access_name, "%s", "Person.Proj.a");
        acl[0].mode[0] = 0xA0;
        std::snprintf(acl[1].access_name, sizeof acl[1].access_name, "%s", "*.*.*");
        branch.nacl = 2;
        branch.acl = acl;
        std::snprintf(branch.author, sizeof branch.author, "%s", "Person.Proj.a");
        branch.dtu = 489326400;
        branch.dtm = branch.dtbm = 489326300;
    }
};

// The defaults record of an empty control language, the entry the tools use.
inline TQROPTS* default_options() {
    static TQROPTS* defaults = parsctl(0, nullptr, 0, nullptr, 1);
    return defaults;
}

inline void quiet_settings() {
    static std::FILE* sink = std::fopen("/dev/null", "w");
    tqrargs = TQRARGS{};
    tqrargs.map_file = sink;
    nesting = 0;
}

// A temporary file holding the input bytes, rewound for reading; null when
// the table has none.
inline tqbitiobuf* input_in_temp_file(const uint8_t* data, size_t size, const char* comment) {
    tqbitiobuf* f = get_temp_file("wt", comment);
    if (f != nullptr && size > 0) put_tqbits(f, static_cast<long>(size) * 8, data);
    return f;
}

}  // namespace fuzz
