// The archive tool, whole: the input becomes an archive lying on the host
// and tqbundle lists, unpacks or extracts it (fuzz/tool_input.h gives the
// layout; mode 3 is -x too). The program is compiled in with its main
// renamed tqbundle_main and linked with exit wrapped, so that its exits
// unwind back here.
#include "tool_input.h"

int tqbundle_main(int argc, char** argv);
void tqbundle_start_afresh();

namespace {

void body(const uint8_t* data, size_t size) {
    static const char* const MODES[] = {"-t", "-u", "-x", "-x"};
    tqbundle_start_afresh();
    fuzz::run_tool(tqbundle_main, "tqbundle", MODES, "x.archive", data, size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::run(body, data, size);
    return 0;
}
