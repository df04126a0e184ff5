#include "vyxcbb/vyxdebugger/exception_manager.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/gzip.h"
#include "support/temp_dir.h"
#include "vyxcbb/framework.h"
#include "vyxcbb/vyxcore/core.h"
#include "vyxcbb/vyxcore/platform.h"
#include "vyxcbb/vyxcore/worker_pool.h"

namespace vyx {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using testsupport::Gunzip;

class ExceptionManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterFrameworkPlugins();
    vyx::testing::ResetObjects();
  }

  std::shared_ptr<IExceptionManager> Make(const std::string& name, const std::string& parm) {
    ObjectPtr obj = CreateNamedObject(kExceptionManagerId, name);
    FastMessagePtr init = AllocMessage();
    init->SetType(SystemMessage);
    init->SetCode(SystemObjectInit);
    init->SetData(parm);
    init->SetTargets({name});
    EXPECT_TRUE(SendMessage(init).ok());
    return std::dynamic_pointer_cast<IExceptionManager>(obj);
  }

  fs::path DumpPath(int n) {
    return dir_.Path() / "bbx" / fmt::format("{}_{:02d}.gz", platform::ExecutableName(), n);
  }

  testsupport::TempDir dir_;
};

// Captures what the process writes to standard error while it lives.
class StderrCapture {
 public:
  explicit StderrCapture(const std::string& path) {
    ObjectPtr obj = CreateObject(kRedirectorId);
    redirect_ = std::dynamic_pointer_cast<IRedirector>(obj);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    EXPECT_FALSE(redirect_->RedirectStderr(fd));
  }
  ~StderrCapture() { (void)redirect_->RestoreStderr(); }

 private:
  std::shared_ptr<IRedirector> redirect_;
};

TEST_F(ExceptionManagerTest, RecoveredTaskLeavesADumpAndTheProcessGoesOn) {
  auto em = Make("exception", fmt::format(R"({{"logRootPath":"{}","taskRecover":true}})", dir_.Path().string()));
  ASSERT_TRUE(em);
  ASSERT_FALSE(em->AddExitMethod([] { return std::string("state of things"); }));
  {
    StderrCapture capture(dir_ / "stderr.txt");
    GuardedTask t = em->StartGuardedTask([](const std::string& a, int b) {
      throw std::runtime_error(fmt::format("boom {} {}", a, b));
    }, std::string("x"), 7);
    ASSERT_TRUE(t.JoinFor(std::chrono::seconds(10)));
  }
  std::string dump = Gunzip(DumpPath(1));
  EXPECT_THAT(dump, StartsWith("**Recv panic:params=[x 7],err=boom x 7, stack="));
  size_t date = dump.find("\nDate:");
  ASSERT_NE(date, std::string::npos);
  std::string dateLine = dump.substr(date + 6, dump.find('\n', date + 1) - date - 6);
  EXPECT_GE(dateLine.size(), 20u);
  EXPECT_THAT(dateLine, ::testing::MatchesRegex(R"([0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}(\.[0-9]+)? [+-][0-9]{4} [^ ]* m=\+[0-9]+\.[0-9]{9} n)"));
  EXPECT_THAT(dump, HasSubstr(dateLine + "\n\n"));
  EXPECT_THAT(dump, HasSubstr("[Record No:0]\nstate of things\n\n**End**\n"));
  EXPECT_THAT(testsupport::ReadText(dir_.Path() / "stderr.txt"), HasSubstr("**End**\n"));
}

TEST_F(ExceptionManagerTest, DumpsAreNumberedOnePerPanic) {
  auto em = Make("exception", fmt::format(R"({{"logRootPath":"{}","taskRecover":true}})", dir_.Path().string()));
  StderrCapture capture(dir_ / "stderr.txt");
  std::vector<GuardedTask> tasks;
  for (int i = 0; i < 4; ++i) tasks.push_back(em->SafeGo([] { throw std::logic_error("again"); }));
  for (auto& t : tasks) ASSERT_TRUE(t.JoinFor(std::chrono::seconds(10)));
  for (int n = 1; n <= 4; ++n) {
    EXPECT_THAT(Gunzip(DumpPath(n)), StartsWith("**Recv panic:err=again, stack=")) << n;
  }
}

TEST_F(ExceptionManagerTest, UnwritableDumpFolderIsReportedAndTheTaskStillEnds) {
  // A plain file where the folder should be: the dump folder cannot be made.
  testsupport::WriteText(dir_.Path() / "blocked", "x");
  auto em = Make("exception", fmt::format(R"({{"logRootPath":"{}","taskRecover":true}})", (dir_.Path() / "blocked").string()));
  {
    StderrCapture capture(dir_ / "stderr.txt");
    GuardedTask t = em->SafeGo([] { throw std::runtime_error("lost dump"); });
    ASSERT_TRUE(t.JoinFor(std::chrono::seconds(10)));
  }
  std::string err = testsupport::ReadText(dir_.Path() / "stderr.txt");
  EXPECT_THAT(err, ::testing::ContainsRegex(R"([0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} Save signal file failed:)"));
  EXPECT_THAT(err, HasSubstr("**Recv panic:err=lost dump"));
}

TEST_F(ExceptionManagerTest, UnrecoveredPanicEndsTheProcessAfterTheDump) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The dying child runs the test again from the start: it finds the parent's folder in its environment.
  if (std::getenv("PYLORA_TEST_DUMP_ROOT") == nullptr) ::setenv("PYLORA_TEST_DUMP_ROOT", dir_.Path().c_str(), 1);
  fs::path root = std::getenv("PYLORA_TEST_DUMP_ROOT");
  std::string parm = fmt::format(R"({{"logRootPath":"{}","taskRecover":false}})", root.string());
  EXPECT_DEATH(
      {
        auto em = Make("exception", parm);
        GuardedTask t = em->SafeGo([] { throw std::runtime_error("fatal boom"); });
        t.Join();  // never returns: the panic ends the process
      },
      "fatal boom");
  EXPECT_THAT(Gunzip(root / "bbx" / fmt::format("{}_01.gz", platform::ExecutableName())),
              StartsWith("**Recv panic:err=fatal boom"));
  ::unsetenv("PYLORA_TEST_DUMP_ROOT");
}

TEST_F(ExceptionManagerTest, GuardedTaskSeesItsStopToken) {
  auto em = Make("exception", "");
  std::atomic<bool> started{false};
  GuardedTask t = em->SafeGo(TaskFunction([&](std::stop_token st) {
    started = true;
    while (!st.stop_requested()) std::this_thread::yield();
  }));
  EXPECT_FALSE(t.JoinFor(std::chrono::milliseconds(50)));
  t.RequestStop();
  EXPECT_TRUE(t.JoinFor(std::chrono::seconds(10)));
  EXPECT_TRUE(started);
}

TEST_F(ExceptionManagerTest, ATaskStillWaitingForAThreadRunsOnItsJoiner) {
  auto em = Make("exception", R"({"taskRecover":true,"maxWorkers":8})");
  WorkerPool& pool = WorkerPool::Shared();
  EXPECT_EQ(pool.MaxThreads(), 8u);
  // Every thread the pool may have is held.
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  std::atomic<int> holding{0};
  std::vector<GuardedTask> holders;
  for (int i = 0; i < 8 + static_cast<int>(pool.Threads()); ++i) {
    holders.push_back(em->SafeGo(std::function<void()>([&] {
      ++holding;
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return open; });
    })));
  }
  while (holding.load() < 8) std::this_thread::yield();
  std::thread::id ranOn;
  GuardedTask waiting = em->SafeGo(std::function<void()>([&] { ranOn = std::this_thread::get_id(); }));
  waiting.Join();
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  {
    std::lock_guard lock(mu);
    open = true;
  }
  cv.notify_all();
  for (auto& h : holders) h.Join();
  (void)Make("exception2", "");  // the default bound again
  EXPECT_EQ(pool.MaxThreads(), WorkerPool::Share(Purpose::General, WorkerPool::kDefaultMaxThreads));
}

TEST(ExceptionSettingsTest, DefaultsAndParsing) {
  EXPECT_EQ(ParseExceptionSettings("").value().logRootPath, "");
  EXPECT_FALSE(ParseExceptionSettings("").value().taskRecover);
  auto full = ParseExceptionSettings(R"({"logRootPath":"/x/y","taskRecover":true})");
  EXPECT_EQ(full.value().logRootPath, "/x/y");
  EXPECT_TRUE(full.value().taskRecover);
  auto empty = ParseExceptionSettings("{}");  // absent keys: empty folder, no recovery
  EXPECT_TRUE(empty.ok());
  EXPECT_EQ(empty.value().logRootPath, "");
  EXPECT_FALSE(empty.value().taskRecover);
  EXPECT_EQ(ParseExceptionSettings(R"({"maxWorkers":32})").value().maxWorkers, 32);
  EXPECT_EQ(ParseExceptionSettings(R"({"maxWorkers":-1})").value().maxWorkers, 0);
  auto bad = ParseExceptionSettings("not json");
  EXPECT_FALSE(bad.ok());
  EXPECT_FALSE(bad.value().taskRecover);
}

TEST(RedirectorTest, StandardErrorLandsInTheFileAndComesBack) {
  RegisterFrameworkPlugins();
  testsupport::TempDir dir;
  auto r = std::dynamic_pointer_cast<IRedirector>(CreateObject(kRedirectorId));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->RedirectStderr(-1).Text(), "file is null");
  int fd = ::open((dir / "panic.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  ASSERT_FALSE(r->RedirectStderr(fd));
  std::fputs("to the panic log\n", stderr);
  ASSERT_FALSE(r->RestoreStderr());
  std::fputs("", stderr);
  EXPECT_EQ(testsupport::ReadText(dir.Path() / "panic.log"), "to the panic log\n");
}

TEST(EnvControllerTest, UnsetVariableReadsEmpty) {
  IEnvController& env = GetEnvController();
  EXPECT_EQ(env.Get("PYLORA_SURELY_NOT_SET"), "");
  ASSERT_FALSE(env.Set("PYLORA_TEST_VAR", "v"));
  EXPECT_EQ(env.Get("PYLORA_TEST_VAR"), "v");
  EXPECT_TRUE(env.Set("", "v"));
}

}  // namespace
}  // namespace vyx
