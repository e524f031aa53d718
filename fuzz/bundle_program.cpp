// tqbundle under another name of its main routine, for the target that runs
// the whole tool, and its statics back at their start for the next run (a
// run may end by an exit anywhere, and a run without -x names no components).
#define main tqbundle_main
#include "../src/tqbundle.cpp"
#undef main

void tqbundle_start_afresh() {
    components = nullptr;
    n_components = 0;
}
