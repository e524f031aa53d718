// What every program supplies to the shared modules: the settings record,
// the fatal exit and the driver hooks through which the unpackers hand each
// component or message back as a segment of its own.
#pragma once

#include <cstdint>
#include <cstdio>

struct tqbitiobuf;
struct PREAMBLE;
struct BRANCH_PREAMBLE;
struct TQROPTS;

struct TQRARGS {
    uint8_t brief = 0;
    uint8_t verbose = 0;             // long map
    uint8_t extremely_verbose = 0;   // full map
    uint8_t no_map = 0;
    char* map_filename = nullptr;
    std::FILE* map_file = nullptr;   // receives every map line
    uint8_t local_map = 0;
    uint8_t map_only = 0;            // table mode (-t): the map is printed, nothing is written
    uint8_t one_line = 0;            // tqrestore -T: one line per host file or link in place of the map
};

extern TQRARGS tqrargs;

// Removes the temporary files and exits; the one way a program ends on a fatal error.
[[noreturn]] void tqrexit(int status);

void process_seg(tqbitiobuf* infile, BRANCH_PREAMBLE* branch_preamble_ptr, PREAMBLE* preamble_ptr,
                 TQROPTS* retrieval_options_ptr, int is_ascii);
void process_ascii_seg(BRANCH_PREAMBLE* branch_preamble_ptr, tqbitiobuf* contents_file,
                       PREAMBLE* preamble_ptr, TQROPTS* retrieval_options_ptr);
