#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/child_runs.h"

// Threads that make tensors while the process exits (tensor_exit_child.cpp): the shape
// a default or moved-from tensor takes is constant data, not an object that exit()
// destroys under them.
TEST(TensorExit, TensorsMadeWhileTheProcessExits) {
    EXPECT_EQ(murel_test::failedRuns(MUREL_TENSOR_EXIT_CHILD, 10, 30), std::vector<std::string>{});
}
