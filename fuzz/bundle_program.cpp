// tqbundle under another name of its main routine, for the target that runs
// the whole tool.
#define main tqbundle_main
#include "../src/tqbundle.cpp"
