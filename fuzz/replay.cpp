// Replays fuzz inputs through a target's entry point: every file named, and
// every file in every directory named. Used by the test suite to keep the
// seed corpora and every crash once found (regressions) passing.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

void add_inputs(const std::string& path, std::vector<std::string>& inputs) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return;
    if (!S_ISDIR(st.st_mode)) {
        inputs.push_back(path);
        return;
    }
    DIR* d = opendir(path.c_str());
    if (d == nullptr) return;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') add_inputs(path + "/" + e->d_name, inputs);
    closedir(d);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> inputs;
    // Absolute paths: a run changes the working directory.
    for (int i = 1; i < argc; ++i) {
        char* absolute = realpath(argv[i], nullptr);
        if (absolute == nullptr) continue;
        add_inputs(absolute, inputs);
        std::free(absolute);
    }
    std::sort(inputs.begin(), inputs.end());
    for (const std::string& path : inputs) {
        std::ifstream in(path, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::fprintf(stderr, "replay: %s (%zu bytes)\n", path.c_str(), bytes.size());
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    std::fprintf(stderr, "replay: %zu inputs passed\n", inputs.size());
    return inputs.empty() ? 1 : 0;
}
