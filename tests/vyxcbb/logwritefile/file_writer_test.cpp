#include "vyxcbb/logwritefile/file_writer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "support/gzip.h"
#include "support/temp_dir.h"

namespace vyx {
namespace {

namespace fs = std::filesystem;

using testsupport::Gunzip;

std::vector<fs::path> Backups(const fs::path& dir, const std::string& suffix) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (name.starts_with("app-") && name.ends_with(suffix)) out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(FileWriterTest, RotatesBySizeAndKeepsCompressedBackups) {
  testsupport::TempDir dir;
  FileWriter w;
  ASSERT_FALSE(w.SetFileName(dir / "logs/app.log"));
  ASSERT_FALSE(w.SetCycle(true));
  ASSERT_FALSE(w.SetCycleSize(100));
  ASSERT_FALSE(w.SetCompress(true));
  ASSERT_FALSE(w.SetCycleMaxBackup(2));
  std::string line(40, 'x');
  line += '\n';  // 41 bytes: two lines fit in one file
  std::string all;
  for (int i = 0; i < 10; ++i) {
    std::string l = std::to_string(i) + line.substr(1);
    all += l;
    ASSERT_TRUE(w.Write(l).ok());
    w.Flush();
  }
  ASSERT_FALSE(w.Close());

  auto gz = Backups(dir.Path() / "logs", ".log.gz");
  ASSERT_EQ(gz.size(), 2u);  // only the newest two of four rotated files remain
  EXPECT_TRUE(Backups(dir.Path() / "logs", ".log").empty());
  // The kept backups and the current file hold the last six lines, in order.
  std::string tail = Gunzip(gz[0]) + Gunzip(gz[1]) + testsupport::ReadText(dir.Path() / "logs/app.log");
  EXPECT_EQ(tail, all.substr(all.size() - 6 * 41));
}

TEST(FileWriterTest, RotatesByLineCount) {
  testsupport::TempDir dir;
  FileWriter w;
  ASSERT_FALSE(w.SetFileName(dir / "app.log"));
  ASSERT_FALSE(w.SetCycle(true));
  ASSERT_FALSE(w.SetCycleLines(3));
  for (int i = 0; i < 7; ++i) {
    ASSERT_TRUE(w.Write(fmt::format("line {}\n", i)).ok());
    w.Flush();
  }
  ASSERT_FALSE(w.Close());
  EXPECT_EQ(Backups(dir.Path(), ".log").size(), 2u);
  EXPECT_EQ(testsupport::ReadText(dir.Path() / "app.log"), "line 6\n");
}

TEST(FileWriterTest, AgesOutOldBackups) {
  testsupport::TempDir dir;
  fs::path old = dir.Path() / "app-2000-01-01T00-00-00.000.log.gz";
  testsupport::WriteText(old, "old");
  fs::last_write_time(old, fs::file_time_type::clock::now() - std::chrono::hours(24 * 30));
  FileWriter w;
  ASSERT_FALSE(w.SetFileName(dir / "app.log"));
  ASSERT_FALSE(w.SetCycle(true));
  ASSERT_FALSE(w.SetCycleSize(10));
  ASSERT_FALSE(w.SetMaxAge(std::chrono::hours(24 * 10)));
  ASSERT_TRUE(w.Write("0123456789\n").ok());
  ASSERT_TRUE(w.Write("0123456789\n").ok());  // rotates, then prunes
  ASSERT_FALSE(w.Close());
  EXPECT_FALSE(fs::exists(old));
  EXPECT_EQ(Backups(dir.Path(), ".log").size(), 1u);
}

TEST(FileWriterTest, WithoutRotationEverythingStaysInOneFile) {
  testsupport::TempDir dir;
  FileWriter w;
  ASSERT_FALSE(w.SetFileName(dir / "app.log"));
  ASSERT_FALSE(w.SetCycleSize(5));  // ignored while rotation is off
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(w.Write("abcdef\n").ok());
  ASSERT_FALSE(w.Close());
  EXPECT_EQ(testsupport::ReadText(dir.Path() / "app.log"), "abcdef\nabcdef\nabcdef\n");
  EXPECT_FALSE(w.Write("late\n").ok());
}

TEST(FileWriterTest, ChunksOfManyLinesRotateBetweenLines) {
  struct Case {
    const char* name;
    int64_t lines;
    int64_t size;
  } cases[] = {{"by line count", 3, 0}, {"by size", 0, 3 * 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    FileWriter w;
    ASSERT_FALSE(w.SetFileName(dir / "app.log"));
    ASSERT_FALSE(w.SetCycle(true));
    ASSERT_FALSE(w.SetCycleLines(c.lines));
    ASSERT_FALSE(w.SetCycleSize(c.size));
    std::string chunk;
    for (int i = 0; i < 7; ++i) chunk += fmt::format("line {}\n", i);  // 7 bytes each
    ASSERT_TRUE(w.Write(chunk).ok());
    ASSERT_FALSE(w.Close());
    auto backups = Backups(dir.Path(), ".log");
    ASSERT_EQ(backups.size(), 2u);
    EXPECT_EQ(testsupport::ReadText(backups[0]), "line 0\nline 1\nline 2\n");
    EXPECT_EQ(testsupport::ReadText(backups[1]), "line 3\nline 4\nline 5\n");
    EXPECT_EQ(testsupport::ReadText(dir.Path() / "app.log"), "line 6\n");
  }
}

TEST(FileWriterTest, NoFileGrowsPastTheSizeCapAndALineLongerThanTheCapIsCut) {
  constexpr size_t kCap = 1000;
  testsupport::TempDir dir;
  FileWriter w;
  ASSERT_FALSE(w.SetFileName(dir / "app.log"));
  ASSERT_FALSE(w.SetCycle(true));
  ASSERT_FALSE(w.SetCycleSize(kCap));
  auto line = [](char c, size_t size) { return std::string(size - 1, c) + '\n'; };
  std::string accented;  // two bytes a character: a cut must not split one
  while (accented.size() < 5000) accented += "\xc3\xa9";
  accented += '\n';
  std::string chunk;  // many lines in one write, a long one among them
  for (int i = 0; i < 3; ++i) chunk += line('a', 300);
  chunk += line('b', 1500);
  chunk += line('c', 300);
  const std::vector<std::string> writes = {line('p', 300), line('q', 300), line('r', 300), line('s', 300), accented,
                                           chunk,           line('t', kCap), line('u', kCap + 1)};
  for (const std::string& text : writes) ASSERT_TRUE(w.Write(text).ok());
  ASSERT_FALSE(w.Close());

  std::vector<std::string> lines;
  for (const auto& e : fs::directory_iterator(dir.Path())) {
    EXPECT_LE(fs::file_size(e.path()), kCap) << e.path();
  }
  std::vector<fs::path> files = Backups(dir.Path(), ".log");
  files.push_back(dir.Path() / "app.log");
  for (const fs::path& f : files) {
    std::string text = testsupport::ReadText(f);
    for (size_t at = 0; at < text.size();) {
      const size_t nl = text.find('\n', at);
      lines.push_back(text.substr(at, nl - at));
      at = nl + 1;
    }
  }
  // Every line is there, in order; the three longer than the cap are cut to
  // it and name their whole length.
  auto cut = [](char c, size_t size) {
    const std::string tail = fmt::format("...({} bytes in all)", size);
    return std::string(kCap - 1 - tail.size(), c) + tail;
  };
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines[0], std::string(299, 'p'));
  const std::string accentedTail = "...(5001 bytes in all)";
  ASSERT_TRUE(lines[4].ends_with(accentedTail)) << lines[4].substr(0, 40);
  const std::string head = lines[4].substr(0, lines[4].size() - accentedTail.size());
  EXPECT_EQ(head.size() % 2, 0u);  // whole characters only
  EXPECT_EQ(head.find_first_not_of("\xc3\xa9"), std::string::npos);
  EXPECT_GE(lines[4].size() + 1, kCap - 1);
  EXPECT_EQ(lines[8], cut('b', 1500));
  EXPECT_EQ(lines[9], std::string(299, 'c'));
  EXPECT_EQ(lines[10], std::string(kCap - 1, 't'));
  EXPECT_EQ(lines[11], cut('u', kCap + 1));
}

// Holds the compressing thread once a file's compressed copy is written,
// until the test lets it go; notes how that thread is scheduled.
class HeldCompression {
 public:
  HeldCompression() {
    testing::SetOnCompressed([this](const std::string& path) {
      std::unique_lock lock(mu_);
      compressed_.push_back(path);
      policy_ = sched_getscheduler(0);
      cv_.notify_all();
      cv_.wait(lock, [&] { return open_; });
    });
  }
  ~HeldCompression() {
    Open();
    testing::SetOnCompressed(nullptr);
  }
  bool WaitCompressed(size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return compressed_.size() >= n; });
  }
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  int Policy() {
    std::lock_guard lock(mu_);
    return policy_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> compressed_;
  int policy_ = -1;
  bool open_ = false;
};

// Writes `line` and waits until it is in the file; false when that took
// longer than a writer that is not held up ever takes.
bool WrittenInTime(FileWriter& w, const std::string& line) {
  if (!w.Write(line).ok()) return false;
  // A thread of its own, let go: a future of std::async would wait for it
  // when it goes, and a writer held up would hang the test instead of failing it.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> flushed = done->get_future();
  std::thread([&w, done] {
    w.Flush();
    done->set_value();
  }).detach();
  return flushed.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
}

TEST(FileWriterTest, CompressingRunsOnALowPriorityThreadOfItsOwnAndWritingGoesOnMeanwhile) {
  testsupport::TempDir dir;
  HeldCompression held;
  std::string all;
  {
    FileWriter w;
    ASSERT_FALSE(w.SetFileName(dir / "app.log"));
    ASSERT_FALSE(w.SetCycle(true));
    ASSERT_FALSE(w.SetCycleSize(100));
    ASSERT_FALSE(w.SetCompress(true));
    const std::string line = std::string(40, 'x') + "\n";  // two lines a file
    for (int i = 0; i < 3; ++i) {
      all += line;
      ASSERT_TRUE(WrittenInTime(w, line));
    }
    ASSERT_TRUE(held.WaitCompressed(1));
    // The compression is held: the writer still writes and rotates.
    for (int i = 0; i < 4; ++i) {
      all += line;
      ASSERT_TRUE(WrittenInTime(w, line));
    }
    EXPECT_EQ(Backups(dir.Path(), ".log").size(), 3u);
    held.Open();
    ASSERT_FALSE(w.Close());  // waits for the compressions
  }
  EXPECT_EQ(held.Policy(), SCHED_IDLE);
  auto gz = Backups(dir.Path(), ".log.gz");
  ASSERT_EQ(gz.size(), 3u);
  EXPECT_TRUE(Backups(dir.Path(), ".log").empty());
  std::string back;
  for (const auto& f : gz) back += Gunzip(f);
  EXPECT_EQ(back + testsupport::ReadText(dir.Path() / "app.log"), all);
}

TEST(FileWriterTest, ABackupPrunedWhileItIsCompressedLeavesNothingBehind) {
  testsupport::TempDir dir;
  HeldCompression held;
  std::vector<std::string> lines;
  {
    FileWriter w;
    ASSERT_FALSE(w.SetFileName(dir / "app.log"));
    ASSERT_FALSE(w.SetCycle(true));
    ASSERT_FALSE(w.SetCycleSize(100));
    ASSERT_FALSE(w.SetCompress(true));
    ASSERT_FALSE(w.SetCycleMaxBackup(1));
    auto write = [&](int i) {
      lines.push_back(fmt::format("{}{}\n", i, std::string(39, 'x')));
      return WrittenInTime(w, lines.back());
    };
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(write(i));
    // The first backup is compressed and held with both its forms on disk;
    // two more rotations prune it, and the second, still waiting, too.
    ASSERT_TRUE(held.WaitCompressed(1));
    for (int i = 3; i < 7; ++i) ASSERT_TRUE(write(i));
    held.Open();
    ASSERT_FALSE(w.Close());
  }
  EXPECT_TRUE(Backups(dir.Path(), ".log").empty());
  auto gz = Backups(dir.Path(), ".log.gz");
  ASSERT_EQ(gz.size(), 1u);
  EXPECT_EQ(Gunzip(gz[0]), lines[4] + lines[5]);
  EXPECT_EQ(testsupport::ReadText(dir.Path() / "app.log"), lines[6]);
  for (const auto& e : fs::directory_iterator(dir.Path())) {
    EXPECT_FALSE(e.path().string().ends_with(".tmp")) << e.path();
  }
}

// A disk that takes nothing (a pipe nobody reads yet) holds the writer's
// task in its write: what is queued meanwhile stays within a byte bound,
// however few the chunks, and every byte still arrives once it takes again.
TEST(FileWriterTest, ChunksQueuedForAStalledFileStayWithinAByteBound) {
  testsupport::TempDir dir;
  const fs::path fifo = dir / "app.log";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  FileWriter w;
  ASSERT_FALSE(w.SetFileName(fifo));
  constexpr int kChunks = 32;
  const std::string chunk = std::string((1 << 20) - 1, 'c') + "\n";
  std::atomic<int> written{0};
  std::thread producer([&] {
    for (int i = 0; i < kChunks; ++i) {
      if (!w.Write(chunk).ok()) return;
      written.fetch_add(1);
    }
  });
  // Without the bound all 32 MiB would be queued at once.
  const auto by = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (written.load() < kChunks && std::chrono::steady_clock::now() < by) std::this_thread::yield();
  EXPECT_LE(written.load(), static_cast<int>(FileWriter::MaxQueuedBytes / chunk.size()) + 1);

  // The reader takes everything, in order.
  const int flags = ::fcntl(reader, F_GETFL);
  ASSERT_EQ(::fcntl(reader, F_SETFL, flags & ~O_NONBLOCK), 0);
  uint64_t got = 0;
  bool inOrder = true;
  std::vector<char> buf(1 << 16);
  while (got < uint64_t{kChunks} * chunk.size()) {
    const ssize_t n = ::read(reader, buf.data(), buf.size());
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      const bool newline = (got + static_cast<uint64_t>(i) + 1) % chunk.size() == 0;
      if (buf[static_cast<size_t>(i)] != (newline ? '\n' : 'c')) inOrder = false;
    }
    got += static_cast<uint64_t>(n);
  }
  producer.join();
  EXPECT_EQ(written.load(), kChunks);
  EXPECT_EQ(got, uint64_t{kChunks} * chunk.size());
  EXPECT_TRUE(inOrder);
  ASSERT_FALSE(w.Close());
  ::close(reader);
}

}  // namespace
}  // namespace vyx
