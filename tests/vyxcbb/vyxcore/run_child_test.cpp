// Children run by absolute path: what they inherit, how long they may run,
// how much of their output is held.
#include "vyxcbb/vyxcore/run_child.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/wait.h"
#include "vyxcbb/vyxcore/platform.h"

namespace vyx::platform {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kShell = "/bin/sh";

// Ended: no such process, or one that only waits to be reaped by init.
bool ProcessEnded(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

// A listening TCP socket opened as a library would, without close-on-exec.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd_, 4), 0);
  }
  ~Listener() { ::close(fd_); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  int fd() const { return fd_; }
  // How /proc names it among a process's descriptors.
  std::string Link() const {
    struct stat st {};
    ::fstat(fd_, &st);
    return "socket:[" + std::to_string(st.st_ino) + "]";
  }

 private:
  int fd_ = -1;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(RunChildTest, TheChildHoldsOnlyItsThreeStandardDescriptors) {
  testsupport::TempDir dir;
  Listener listener;
  int file = ::open((dir / "open.txt").c_str(), O_WRONLY | O_CREAT, 0600);  // no close-on-exec either
  ASSERT_GE(file, 0);
  // Each descriptor of the child: its number and what it names.
  Result<ChildOutcome> run =
      RunChild(kShell, {"-c", "cd /proc && exec find /proc/self/fd -mindepth 1 -printf '%f %l\\n'"});
  ::close(file);
  ASSERT_TRUE(run.ok()) << run.error().Text();
  ASSERT_EQ(run.value().ExitCode(), 0) << run.value().errors;
  std::vector<std::string> lines = Lines(run.value().output);
  ASSERT_GE(lines.size(), 3u) << run.value().output;
  EXPECT_THAT(lines[0], ::testing::StartsWith("0 /dev/null"));
  EXPECT_THAT(lines[1], ::testing::StartsWith("1 pipe:"));
  EXPECT_THAT(lines[2], ::testing::StartsWith("2 pipe:"));
  EXPECT_THAT(run.value().output, Not(HasSubstr(listener.Link())));
  EXPECT_THAT(run.value().output, Not(HasSubstr("open.txt")));
  for (size_t i = 3; i < lines.size(); ++i) {
    // Only what the listing itself opened: its working folder and the folder it reads.
    EXPECT_THAT(lines[i], HasSubstr(" /proc")) << run.value().output;
  }
}

TEST(RunChildTest, ATimeOutKillsTheChildAndWhatItStarted) {
  testsupport::TempDir dir;
  const std::string pids = dir / "pids";
  const std::string script = "echo $$ > '" + pids + ".tmp'; sleep 30 & echo $! >> '" + pids + ".tmp'; mv '" + pids +
                             ".tmp' '" + pids + "'; wait";
  ChildOptions options;
  options.timeout = 1500ms;
  const auto start = std::chrono::steady_clock::now();
  Result<ChildOutcome> run = RunChild(kShell, {"-c", script}, options);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(run.ok()) << run.error().Text();
  EXPECT_TRUE(run.value().timedOut);
  EXPECT_FALSE(run.value().stopped);
  EXPECT_EQ(ExitText(run.value().status), "signal: killed");
  EXPECT_GE(took, 1500ms);
  EXPECT_LT(took, 20s) << "the sleeping grandchild still holds the output pipe, and is not waited for";
  std::vector<std::string> lines = Lines(testsupport::ReadText(pids));
  ASSERT_EQ(lines.size(), 2u);
  for (const std::string& pid : lines) {
    EXPECT_TRUE(testsupport::WaitFor([&] { return ProcessEnded(std::stoi(pid)); })) << pid;
  }
}

TEST(RunChildTest, AStopRequestKillsTheChild) {
  std::stop_source stop;
  ChildOptions options;
  options.stop = stop.get_token();
  options.onOutput = [&](std::string_view) { stop.request_stop(); };
  Result<ChildOutcome> run = RunChild(kShell, {"-c", "echo started; exec sleep 30"}, options);
  ASSERT_TRUE(run.ok()) << run.error().Text();
  EXPECT_TRUE(run.value().stopped);
  EXPECT_FALSE(run.value().timedOut);
  EXPECT_EQ(run.value().ExitCode(), 128 + SIGKILL);
}

TEST(RunChildTest, OutputsPastTheKeptBytesAreReadAndDropped) {
  constexpr size_t kFlood = 8u << 20;
  const std::string flood = "head -c " + std::to_string(kFlood) + " /dev/zero | tr '\\0' ";
  struct Row {
    ChildErrors errors;
    size_t output, errorsKept;
    uint64_t outputBytes, errorBytes;
  } rows[] = {
      {ChildErrors::kPipe, 4096, 4096, kFlood, kFlood},
      {ChildErrors::kOutput, 4096, 0, 2 * kFlood, 0},
      {ChildErrors::kNull, 4096, 0, kFlood, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(static_cast<int>(r.errors));
    ChildOptions options;
    options.kept = 4096;
    options.errors = r.errors;
    Result<ChildOutcome> run = RunChild(kShell, {"-c", flood + "o; " + flood + "e >&2; exit 3"}, options);
    ASSERT_TRUE(run.ok()) << run.error().Text();
    EXPECT_EQ(run.value().ExitCode(), 3);
    EXPECT_EQ(run.value().output, std::string(r.output, 'o'));
    EXPECT_EQ(run.value().errors, std::string(r.errorsKept, 'e'));
    EXPECT_EQ(run.value().outputBytes, r.outputBytes);
    EXPECT_EQ(run.value().errorBytes, r.errorBytes);
  }
}

TEST(RunChildTest, InputIsFedAndSinksGetEveryByte) {
  std::string fed(300000, 'x');
  size_t offset = 0;
  ChildOptions options;
  options.input = [&](char* buffer, size_t size) -> Result<size_t> {
    size_t n = std::min(size, fed.size() - offset);
    fed.copy(buffer, n, offset);
    offset += n;
    return n;
  };
  std::string echoed;
  options.onOutput = [&](std::string_view bytes) { echoed += bytes; };
  Result<ChildOutcome> run = RunChild("/bin/cat", {}, options);
  ASSERT_TRUE(run.ok()) << run.error().Text();
  EXPECT_EQ(run.value().ExitCode(), 0);
  EXPECT_EQ(echoed, fed);
  EXPECT_TRUE(run.value().output.empty());
  EXPECT_EQ(run.value().outputBytes, fed.size());
}

TEST(RunChildTest, AProgramThatCannotStartNamesTheStepAndTheCause) {
  Result<ChildOutcome> run = RunChild("/nonexistent/program", {});
  ASSERT_FALSE(run.ok());
  EXPECT_TRUE(run.error().Is(ErrChildStart()));
  EXPECT_EQ(run.error().Text(), "fork/exec /nonexistent/program: No such file or directory");
  EXPECT_EQ(run.error().Cause().Text(), "No such file or directory");
}

TEST(RunProcessTest, BothOutputsComeBackCutAndATimeOutFails) {
  Result<ProcessOutcome> run = RunProcess(kShell, {"-c", "echo out; echo err >&2; exit 4"});
  ASSERT_TRUE(run.ok()) << run.error().Text();
  EXPECT_EQ(run.value().status, 4);
  EXPECT_EQ(run.value().output, "out\nerr\n");

  run = RunProcess(kShell, {"-c", "head -c 1000000 /dev/zero"}, kProcessTimeout, 100);
  ASSERT_TRUE(run.ok()) << run.error().Text();
  EXPECT_EQ(run.value().output.size(), 100u);

  run = RunProcess(kShell, {"-c", "exec sleep 30"}, 200ms);
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error().Text(), "/bin/sh ran longer than 200 ms and was ended");
}

}  // namespace
}  // namespace vyx::platform
