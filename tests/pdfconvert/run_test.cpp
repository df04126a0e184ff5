// Runs of a job against the fake converter of tests/support.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <future>
#include <stdexcept>

#include <gtest/gtest.h>

#include "pdfconvert/pdfconvert.h"
#include "support/capture_writer.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace pylora::pdfconvert {
namespace {

using namespace std::chrono_literals;
using Args = std::vector<std::string>;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) out.push_back(text.substr(start, nl - start));
  return out;
}

// A folder holding a link named like the converter to the fake; the fake
// takes its orders from files there and records into it.
class FakeConverterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    converter_ = dir_ / "wkhtmltopdf";
    std::filesystem::create_symlink(FAKE_CONVERTER, converter_);
    SetPath(converter_);
    auto job = NewPDFGenerator();
    ASSERT_TRUE(job.ok()) << job.error().Text();
    job_ = std::move(job.value());
  }
  void TearDown() override { SetPath(""); }

  void Order(const std::string& file, const std::string& text) { testsupport::WriteText(dir_ / file, text); }
  std::string Record(const std::string& file) { return testsupport::ReadText(dir_ / file); }
  std::vector<std::string> Argv() { return Lines(Record("argv")); }
  size_t Runs() { return Lines(Record("runs")).size(); }

  testsupport::TempDir dir_;
  std::string converter_;
  PDFGenerator job_;
};

TEST_F(FakeConverterTest, TheConverterGetsTheCommandLineAndOnlyTheFirstStream) {
  job_.MarginTop.Set(16);
  auto first = std::make_shared<PageReader>(std::make_shared<BytesReader>("<p>first</p>"));
  first->Allow.Set("/a");
  first->Allow.Set("/b");  // a page flag twice is the converter's business
  job_.AddPage(first);
  job_.AddPage(std::make_shared<PageReader>(std::make_shared<BytesReader>("<p>second</p>")));

  ASSERT_FALSE(job_.Create());
  EXPECT_EQ(Argv(), (Args{"--margin-top", "16", "page", "-", "--allow", "/a", "--allow", "/b", "page", "-", "-"}));
  EXPECT_EQ(Record("stdin"), "<p>first</p>");
  EXPECT_EQ(job_.Bytes(), "%PDF-fake");
}

TEST_F(FakeConverterTest, APageGivenByNameLeavesStandardInputEmpty) {
  job_.AddPage(NewPage("a.html"));
  ASSERT_FALSE(job_.Create());
  EXPECT_EQ(Argv(), (Args{"page", "a.html", "-"}));
  EXPECT_EQ(Record("stdin"), "");
}

TEST_F(FakeConverterTest, RunningTwiceConvertsAgainAndKeepsOnlyTheSecondOutput) {
  job_.AddPage(NewPage("a.html"));
  ASSERT_FALSE(job_.Create());
  ASSERT_FALSE(job_.Create());
  EXPECT_EQ(Runs(), 2u);
  EXPECT_EQ(Argv(), (Args{"page", "a.html", "-"}));
  EXPECT_EQ(job_.Bytes(), "%PDF-fake");
}

TEST_F(FakeConverterTest, AnOutputWriterLeavesTheBufferAlone) {
  auto writer = std::make_shared<testsupport::CaptureWriter>();
  job_.AddPage(NewPage("a.html"));
  job_.Buffer() = "earlier";
  job_.SetOutput(writer);
  ASSERT_FALSE(job_.Create());
  EXPECT_EQ(writer->All(), "%PDF-fake");
  EXPECT_EQ(job_.Bytes(), "earlier");
}

TEST_F(FakeConverterTest, FailuresCarryStandardErrorUnlessItIsBlank) {
  struct Case {
    std::string stderrText;
    std::string exitCode;
    std::string want;
  };
  job_.AddPage(NewPage("a.html"));
  for (const Case& c : {
           Case{" \n\t \n", "1", "exit status 1"},
           Case{"", "3", "exit status 3"},
           Case{"Error: Failed to load page\n", "1", "Error: Failed to load page\n\nexit status 1"},
           Case{"  padded  ", "2", "  padded  \nexit status 2"},
       }) {
    Order("stderr", c.stderrText);
    Order("exit", c.exitCode);
    vyx::Error err = job_.Create();
    ASSERT_TRUE(err) << c.want;
    EXPECT_EQ(err.Text(), c.want);
    EXPECT_EQ(job_.Bytes(), "%PDF-fake");  // what was written before the failure stays
  }
}

TEST_F(FakeConverterTest, StandardErrorGivenToTheCallerIsNotInTheFailure) {
  auto writer = std::make_shared<testsupport::CaptureWriter>();
  job_.SetStderr(writer);
  Order("stderr", "Error: Failed to load page\n");
  Order("exit", "1");
  vyx::Error err = job_.Create();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "exit status 1");
  EXPECT_EQ(writer->All(), "Error: Failed to load page\n");
}

TEST_F(FakeConverterTest, WarningsOnStandardErrorDoNotFailASuccessfulRun) {
  Order("stderr", "Warning: blocked access to file\n");
  EXPECT_FALSE(job_.Create());
  EXPECT_EQ(job_.Bytes(), "%PDF-fake");
}

TEST_F(FakeConverterTest, AllThreeStreamsAreServedAtOnce) {
  // The fake writes a large output before it reads its input: a driver that
  // fed standard input first would wait forever.
  auto out = std::make_shared<testsupport::CaptureWriter>();
  job_.SetOutput(out);
  std::string big(4 << 20, 'o');
  std::string page(4 << 20, 'i');
  std::string errors(1 << 20, 'e');
  Order("stdout", big);
  Order("stderr", errors);
  job_.AddPage(std::make_shared<PageReader>(std::make_shared<BytesReader>(page)));
  auto run = std::async(std::launch::async, [&] { return job_.Create(); });
  ASSERT_EQ(run.wait_for(60s), std::future_status::ready);
  EXPECT_FALSE(run.get());
  EXPECT_EQ(out->All(), big + "%PDF-fake");
  EXPECT_EQ(Record("stdin").size(), page.size());
}

TEST_F(FakeConverterTest, OnlyTheLastBytesOfEachOutputAreKept) {
  constexpr size_t kKept = 64 << 10;
  const std::string flood = std::to_string(size_t{100} << 20);
  job_.AddPage(NewPage("a.html"));
  // Standard output: the buffer keeps its end, and a document that did not
  // fit fails the run rather than pass for whole.
  Order("stdout_bytes", flood);
  vyx::Error err = job_.Create();
  ASSERT_EQ(job_.Bytes().size(), kKept);
  EXPECT_EQ(job_.Bytes().substr(kKept - 10), "o%PDF-fake");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "the converter wrote more than 65536 bytes to standard output; only the last were kept");

  // Standard error: the failure carries its end.
  std::filesystem::remove(dir_ / "stdout_bytes");
  Order("stderr", "Error: the start of it\n");
  Order("stderr_bytes", flood);
  Order("exit", "1");
  err = job_.Create();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), std::string(kKept, 'e') + "\nexit status 1");
  EXPECT_EQ(job_.Bytes(), "%PDF-fake");
}

TEST_F(FakeConverterTest, AWriterThatThrowsStillEndsAndReapsTheConverter) {
  class Throwing : public vyx::IWriter {
   public:
    vyx::Error Close() override { return {}; }
    vyx::Result<size_t> Write(std::string_view) override { throw std::runtime_error("writer gone"); }
  };
  Order("sleep", "");
  for (bool onStderr : {false, true}) {
    SCOPED_TRACE(onStderr ? "standard error" : "standard output");
    std::filesystem::remove(dir_ / "started");
    auto job = NewPDFGenerator();
    ASSERT_TRUE(job.ok());
    job->AddPage(NewPage("a.html"));
    // The fake records its process id before it writes to either output.
    if (onStderr) {
      Order("stderr", "Warning: something\n");
      job->SetStderr(std::make_shared<Throwing>());
    } else {
      job->SetOutput(std::make_shared<Throwing>());
    }
    EXPECT_THROW((void)job->Create(), std::runtime_error);
    pid_t pid = std::stoi(Record("started"));
    // Killed and reaped: no such process is left, not even a zombie.
    int alive = ::kill(pid, 0);
    int error = errno;
    if (alive == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    EXPECT_EQ(alive, -1);
    EXPECT_EQ(error, ESRCH);
  }
}

TEST_F(FakeConverterTest, AStoppedContextKillsASleepingConverter) {
  Order("sleep", "");
  job_.AddPage(NewPage("a.html"));
  std::stop_source stop;
  auto run = std::async(std::launch::async, [&] { return job_.CreateContext(stop.get_token()); });
  ASSERT_TRUE(testsupport::WaitFor([&] { return !Record("started").empty(); }, 20s));
  pid_t pid = std::stoi(Record("started"));
  EXPECT_EQ(run.wait_for(0s), std::future_status::timeout);
  stop.request_stop();
  ASSERT_EQ(run.wait_for(20s), std::future_status::ready);
  vyx::Error err = run.get();
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Is(ErrContextCanceled()));
  EXPECT_EQ(err.Text(), "context canceled");
  // Killed and reaped: no such process is left, not even a zombie.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST_F(FakeConverterTest, AStopBeforeTheRunStartsNothing) {
  std::stop_source stop;
  stop.request_stop();
  vyx::Error err = job_.CreateContext(stop.get_token());
  EXPECT_TRUE(err.Is(ErrContextCanceled()));
  EXPECT_EQ(Runs(), 0u);
}

TEST_F(FakeConverterTest, ToJsonLeavesALaterRunAnExhaustedStream) {
  job_.AddPage(std::make_shared<PageReader>(std::make_shared<BytesReader>("<p>once</p>")));
  ASSERT_TRUE(job_.ToJSON().ok());
  ASSERT_FALSE(job_.Create());
  EXPECT_EQ(Argv(), (Args{"page", "-", "-"}));
  EXPECT_EQ(Record("stdin"), "");
}

TEST_F(FakeConverterTest, AStreamThatCannotBeReadFailsTheRun) {
  class Broken : public IReader {
   public:
    vyx::Result<size_t> Read(char*, size_t) override { return vyx::Error::New("disk gone"); }
  };
  job_.AddPage(std::make_shared<PageReader>(std::make_shared<Broken>()));
  vyx::Error err = job_.Create();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "disk gone");
}

TEST_F(FakeConverterTest, WriteFileWritesTheOutputWithMode0644) {
  ASSERT_FALSE(job_.Create());
  std::string target = dir_ / "report.pdf";
  testsupport::WriteText(target, "an older and longer report");
  ASSERT_FALSE(job_.WriteFile(target));
  EXPECT_EQ(testsupport::ReadText(target), "%PDF-fake");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_TRUE(job_.WriteFile(dir_ / "missing-folder/report.pdf"));
}

TEST(ConverterPathTest, ASetPathIsTakenUncheckedAndFailsAtStart) {
  SetPath("/nonexistent/folder/wkhtmltopdf");
  auto job = NewPDFGenerator();
  SetPath("");
  ASSERT_TRUE(job.ok());
  EXPECT_EQ(job->BinPath(), "/nonexistent/folder/wkhtmltopdf");
  job->AddPage(NewPage("a.html"));
  vyx::Error err = job->Create();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "fork/exec /nonexistent/folder/wkhtmltopdf: No such file or directory");
}

TEST(ConverterPathTest, JobsRunSideBySide) {
  testsupport::TempDir a, b;
  std::filesystem::create_symlink(FAKE_CONVERTER, a / "wkhtmltopdf");
  std::filesystem::create_symlink(FAKE_CONVERTER, b / "wkhtmltopdf");
  testsupport::WriteText(a / "sleep", "");
  PDFGenerator sleeping = NewPDFPreparer();
  SetPath(a / "wkhtmltopdf");
  sleeping = std::move(NewPDFGenerator().value());
  SetPath(b / "wkhtmltopdf");
  PDFGenerator quick = std::move(NewPDFGenerator().value());
  SetPath("");
  std::stop_source stop;
  auto slow = std::async(std::launch::async, [&] { return sleeping.CreateContext(stop.get_token()); });
  EXPECT_FALSE(quick.Create());
  EXPECT_EQ(quick.Bytes(), "%PDF-fake");
  stop.request_stop();
  EXPECT_TRUE(slow.get().Is(ErrContextCanceled()));
}

}  // namespace
}  // namespace pylora::pdfconvert
