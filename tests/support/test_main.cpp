// Entry of the end-to-end test binary: the sandbox comes before gtest, which may start threads.

#include <gtest/gtest.h>

#include "support/sandbox.h"

int main(int argc, char** argv) {
  orvextest::EnterSandbox();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
