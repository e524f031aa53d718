// tqrestore's main routine under another name, for the target that runs the
// whole loader.
#define main tqrestore_main
#include "../src/tqrestore.cpp"
