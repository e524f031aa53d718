// A test of library code that makes temporary files: TMP names a scratch
// directory of the test's own, and the temporary files left are removed
// after the test.
#pragma once

#include <gtest/gtest.h>

#include "runprog.h"

namespace fixture {

class TempDirTest : public ::testing::Test {
protected:
    ScratchDir dir;
    void SetUp() override;
    void TearDown() override;
};

}  // namespace fixture
