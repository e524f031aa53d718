// The index a mount builds from a restore's catalogue: the input (after one
// byte whose low bit says the names were written in UTF-8) read as the
// catalogue file. Every attribute name the index lists for a file must have
// its value.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "mountindex.h"
#include "support.h"

namespace {

void body(const uint8_t* data, size_t size) {
    const bool utf8_names = size > 0 && (data[0] & 1);
    const size_t skip = size > 0 ? 1 : 0;
    fuzz::write_input("catalogue", data + skip, size - skip);
    const MountIndex index = read_mount_index("catalogue", utf8_names);
    for (const auto& [path, packed] : index.attributes) {
        const std::string names = attribute_names(packed);
        for (size_t at = 0; at < names.size();) {
            const size_t end = names.find('\0', at);
            if (end == std::string::npos) {
                std::fprintf(stderr, "fuzz: an attribute name of %s without its terminator\n", path.c_str());
                std::abort();
            }
            std::string value;
            if (!attribute_value(packed, names.substr(at, end - at), &value)) {
                std::fprintf(stderr, "fuzz: attribute %s of %s has no value\n", names.c_str() + at, path.c_str());
                std::abort();
            }
            at = end + 1;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::run(body, data, size);
    return 0;
}
