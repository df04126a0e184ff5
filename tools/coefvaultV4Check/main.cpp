// coefvaultV4Check: check cases that write coefficients and screen records
// through the V4 coefficient library and read them back. The runner's
// options, report and exit status (0 when every expectation held) apply.
#include <cstdio>

#include <gtest/gtest.h>

#include "check_settings.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  std::string error = coefcheck::LoadSettings(argc, argv);
  if (!error.empty()) {
    std::fprintf(stderr, "coefvaultV4Check: %s\n", error.c_str());
    return 1;
  }
  return RUN_ALL_TESTS();
}
