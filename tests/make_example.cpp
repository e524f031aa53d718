// Writes the bundled example dump: make_example examples/example.dump
#include <cstdio>

#include "e2e.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_example output_file\n");
        return 2;
    }
    fixture::write_dump(argv[1], fixture::example_dump_records());
    return 0;
}
