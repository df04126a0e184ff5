// The test binaries' main. The server's pools and I/O threads live until the
// process ends (as in the program itself), and a task a test left behind may
// still run: the process ends as the program does, without destroying static
// objects under those threads. Leaks are checked before that.
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  int status = RUN_ALL_TESTS();
  std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
  // Ends the process with the leak report when leaks are found and checking is on.
  __lsan_do_leak_check();
#endif
  std::_Exit(status);
}
