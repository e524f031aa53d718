/*
 * Sets TMP before each test and unsets it, without restoring an earlier value, after cleanup.
 */
#include "tempdirtest.h"

#include <cstdlib>

#include "cvpath.h"
#include "tempfile.h"

namespace fixture {

void TempDirTest::SetUp() { setenv("TMP", dir.path().c_str(), 1); }

void TempDirTest::TearDown() {
    cleanup_temp_files();
    forget_made_directories();
    unsetenv("TMP");
}

}  // namespace fixture
