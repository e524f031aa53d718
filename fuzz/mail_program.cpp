// tqmail under another name of its main routine, for the target that runs
// the whole tool.
#define main tqmail_main
#include "../src/tqmail.cpp"
