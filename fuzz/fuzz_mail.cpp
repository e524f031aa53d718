// The mailbox tool, whole: the input becomes a mailbox lying on the host
// and tqmail lists, unpacks, repacks or extracts it (fuzz/tool_input.h
// gives the layout). The program is compiled in with its main renamed
// tqmail_main and linked with exit wrapped, so that its exits unwind back
// here.
#include "tool_input.h"

int tqmail_main(int argc, char** argv);

namespace {

void body(const uint8_t* data, size_t size) {
    static const char* const MODES[] = {"-t", "-u", "-r", "-x"};
    fuzz::run_tool(tqmail_main, "tqmail", MODES, "Person.mbx", data, size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::run(body, data, size);
    return 0;
}
