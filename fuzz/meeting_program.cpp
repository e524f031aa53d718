// tqmeeting under another name of its main routine, for the target that runs
// the whole tool.
#define main tqmeeting_main
#include "../src/tqmeeting.cpp"
