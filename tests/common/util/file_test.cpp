#include "common/util/file.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/model/orvik_error.h"

namespace pylora {
namespace {

namespace fs = std::filesystem;

struct Settings {
  std::string name;
  int32_t port = 0;
  bool operator==(const Settings&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("Name", &Settings::name), json::Field("Port", &Settings::port));
  }
};

struct Config {
  Settings server;
  bool operator==(const Config&) const = default;
  static constexpr auto JsonFields() { return json::Fields(json::Field("Server", &Config::server)); }
};

class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "pylora-file-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& rel) const { return dir_ + "/" + rel; }
  void Put(const std::string& rel, const std::string& content) const {
    fs::create_directories(fs::path(Path(rel)).parent_path());
    std::ofstream(Path(rel), std::ios::binary) << content;
  }
  std::string Get(const std::string& rel) const {
    std::ifstream in(Path(rel), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static mode_t ModeOf(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 0777;
  }
  static mode_t Umask() {
    mode_t m = ::umask(0);
    ::umask(m);
    return m;
  }

  std::string dir_;
};

TEST_F(FileTest, DeleteFileSkipsMissingPathsAndRemovesTheRest) {
  Put("a", "1");
  Put("b/inner/c", "2");
  EXPECT_FALSE(DeleteFile({Path("a"), Path("missing"), Path("b")}));
  EXPECT_FALSE(fs::exists(Path("a")));
  EXPECT_FALSE(fs::exists(Path("b")));
}

TEST_F(FileTest, MakeDirSucceedsOnExistingPathsAndFailsWithCode13) {
  Put("file", "x");
  EXPECT_FALSE(MakeDir(dir_));
  EXPECT_FALSE(MakeDir(Path("file")));
  EXPECT_TRUE(fs::is_regular_file(Path("file")));

  EXPECT_FALSE(MakeDir(Path("x/y/z")));
  EXPECT_TRUE(fs::is_directory(Path("x/y/z")));
  EXPECT_EQ(ModeOf(Path("x/y")), 0755 & ~Umask());

  // Only a missing path is made; any other status failure counts as present.
  EXPECT_FALSE(MakeDir(Path("file/sub")));

  // /proc refuses new folders, even to root.
  vyx::Error err = MakeDir("/proc/pylora-no-such-dir/sub");
  EXPECT_EQ(GetCode(err), CreateDirFailed);
  EXPECT_EQ(err.Text(), "ImportVyxFiles Mkdir Dir fail /proc/pylora-no-such-dir/sub");
}

TEST(ProcessLinesTest, HandsTrimmedLinesInOrder) {
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"three lines", "a\n\n  b  \r\n", {"a", "", "b"}},
      {"empty input", "", {}},
      {"last line without line feed is handed on", "a\nb", {"a", "b"}},
      {"only line without line feed", "  x \r", {"x"}},
      {"line feed last hands no empty line", "a\n", {"a"}},
      {"tabs and blanks only", "\t \n", {""}},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.input);
    std::vector<std::string> got;
    EXPECT_FALSE(ProcessLines(in, [&](std::string_view line) {
      got.emplace_back(line);
      return vyx::Error();
    })) << c.name;
    EXPECT_EQ(got, c.lines) << c.name;
  }
}

TEST(ProcessLinesTest, LinesLongerThanOneReadAreHandedWhole) {
  // 5 MiB on one line, delivered in uneven chunks.
  std::string big(5 * 1024 * 1024, 'x');
  std::string input = "head\n" + big + "\ntail\n";
  size_t pos = 0;
  size_t chunk = 1;
  ByteSource source = [&](char* buffer, size_t size) -> vyx::Result<size_t> {
    size_t n = std::min({size, input.size() - pos, chunk});
    chunk = chunk * 3 + 1;
    std::copy_n(input.data() + pos, n, buffer);
    pos += n;
    return n;
  };
  std::vector<size_t> lengths;
  EXPECT_FALSE(ProcessLines(source, [&](std::string_view line) {
    lengths.push_back(line.size());
    return vyx::Error();
  }));
  EXPECT_EQ(lengths, (std::vector<size_t>{4, big.size(), 4}));
}

TEST(ProcessLinesTest, ProcessorErrorStopsAndIsWrapped) {
  std::istringstream in("a\nb\nc\n");
  const vyx::Error stop = vyx::Error::New("bad line");
  int calls = 0;
  vyx::Error err = ProcessLines(in, [&](std::string_view line) {
    ++calls;
    return line == "b" ? stop : vyx::Error();
  });
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(err.Is(stop));
  EXPECT_EQ(err.Text(), "处理行失败: bad line");

  const vyx::Error broken = vyx::Error::New("device gone");
  ByteSource failing = [&](char*, size_t) -> vyx::Result<size_t> { return broken; };
  EXPECT_TRUE(ProcessLines(failing, [](std::string_view) { return vyx::Error(); }).Is(broken));
}

TEST_F(FileTest, WriteConfigPicksJsonOrTomlByExactExtension) {
  Config cfg{{"main <1>", 19000}};
  struct Case {
    const char* file;
    std::string content;
  };
  const Case cases[] = {
      {"x.json", R"({"Server":{"Name":"main \u003c1\u003e","Port":19000}})"},
      {"X.JSON", R"({"Server":{"Name":"main \u003c1\u003e","Port":19000}})"},
      {"x.Json", "[Server]\n  Name = \"main <1>\"\n  Port = 19000\n"},
      {"sub/x.toml", "[Server]\n  Name = \"main <1>\"\n  Port = 19000\n"},
      {"a.json/noext", "[Server]\n  Name = \"main <1>\"\n  Port = 19000\n"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(WriteConfig(Path(c.file), cfg)) << c.file;
    EXPECT_EQ(Get(c.file), c.content) << c.file;
    Config back;
    ASSERT_FALSE(ReadConfig(Path(c.file), &back)) << c.file;
    EXPECT_EQ(back, cfg) << c.file;
  }
}

TEST_F(FileTest, ReadConfigIgnoresNulPaddingAndReportsFailures) {
  static constexpr char kPadded[] = "\0\0{\"Server\":{\"Port\":7}}\0\0";
  Put("pad.json", std::string(kPadded, sizeof kPadded - 1));
  Config cfg;
  ASSERT_FALSE(ReadConfig(Path("pad.json"), &cfg));
  EXPECT_EQ(cfg.server.port, 7);

  EXPECT_EQ(ReadConfig(Path("none.json"), &cfg).Text(), "open " + Path("none.json") + ": No such file or directory");
  EXPECT_EQ(ReadConfig(Path("none.toml"), &cfg).Text(),
            "decode toml config failed, file path: " + Path("none.toml") + ", nerror: open " + Path("none.toml") +
                ": No such file or directory");
  Put("bad.json", R"({"Server":{"Port":"x"}})");
  EXPECT_EQ(ReadConfig(Path("bad.json"), &cfg).Text(),
            "decode json config file(" + Path("bad.json") +
                ") failed, nerror: json: cannot unmarshal string into field Server.Port of type int32");
}

TEST_F(FileTest, WritesReplaceWholeFilesWithUsualModesAndNoLeftovers) {
  Put("old", "a much longer old content");
  ASSERT_FALSE(Write2File(Path("old"), "new"));
  ASSERT_FALSE(Write2File(Path("fresh"), std::string("\0bin", 4)));
  ASSERT_FALSE(WriteJson(Path("deep/er/s.json"), Settings{"n", 1}));
  EXPECT_EQ(Get("old"), "new");
  EXPECT_EQ(Get("fresh"), std::string("\0bin", 4));
  EXPECT_EQ(Get("deep/er/s.json"), R"({"Name":"n","Port":1})");
  EXPECT_EQ(ModeOf(Path("fresh")), 0644 & ~Umask());
  EXPECT_EQ(ModeOf(Path("deep/er")), 0755 & ~Umask());
  std::set<std::string> names = GetFileNamesInPath(dir_).value();
  EXPECT_EQ(names, (std::set<std::string>{"deep", "fresh", "old"}));

  EXPECT_EQ(Write2File(Path("nofolder/x"), "a").Text().rfind("create file " + Path("nofolder/x") + " err: open ", 0), 0u);
  EXPECT_EQ(WriteJson(Path("nan.json"), std::vector<double>{NAN}).Text(),
            "marshal json (" + Path("nan.json") + ") failed, err: json: unsupported value: NaN");
}

TEST_F(FileTest, AtomicFileDroppedUncommittedLeavesTargetAlone) {
  Put("target", "old");
  {
    AtomicFile f;
    ASSERT_FALSE(f.Open(Path("target")));
    ASSERT_FALSE(f.Write("half"));
  }
  EXPECT_EQ(Get("target"), "old");
  EXPECT_EQ(GetFileNamesInPath(dir_).value(), std::set<std::string>{"target"});
}

TEST_F(FileTest, ReadJsonReportsReadAndDecodeFailures) {
  Settings s;
  EXPECT_EQ(ReadJson(Path("none.json"), &s).Text(), "readFile  (" + Path("none.json") + ") failed, err: open " +
                                                         Path("none.json") + ": No such file or directory");
  Put("bad.json", "{");
  EXPECT_EQ(ReadJson(Path("bad.json"), &s).Text(),
            "read json file(" + Path("bad.json") + ") failed, err: unexpected end of JSON input");
  Put("ok.json", R"({"name":"n"})");
  EXPECT_FALSE(ReadJson(Path("ok.json"), &s));
  EXPECT_EQ(s.name, "n");
}

TEST_F(FileTest, ReadingAndTestingPaths) {
  Put("f", "bytes");
  EXPECT_EQ(ReadFile2Bytes(Path("f")).value(), "bytes");
  EXPECT_EQ(ReadFile2Bytes(Path("none")).error().Text(),
            "open " + Path("none") + " failed, err: open " + Path("none") + ": No such file or directory");
  EXPECT_TRUE(IsExist(Path("f")));
  EXPECT_TRUE(IsExist(dir_));
  EXPECT_FALSE(IsExist(Path("none")));

  EXPECT_TRUE(PathExists(Path("f")).value());
  auto missing = PathExists(Path("none"));
  EXPECT_TRUE(missing.ok());
  EXPECT_FALSE(missing.value());
  auto underFile = PathExists(Path("f/child"));
  EXPECT_FALSE(underFile.value());
  EXPECT_EQ(underFile.error().Text(), "stat " + Path("f/child") + ": Not a directory");

  fs::create_directory(Path("empty"));
  EXPECT_TRUE(GetFileNamesInPath(Path("empty")).value().empty());
  EXPECT_EQ(GetFileNamesInPath(Path("none")).error().Text(),
            "read dir file(" + Path("none") + ") failed, err: open " + Path("none") + ": No such file or directory");
}

TEST_F(FileTest, CopyFileRefusesFoldersAndMakesTheTargetFolder) {
  fs::create_directory(Path("folder"));
  EXPECT_EQ(CopyFile(Path("folder"), Path("x")).error().Text(), "src:" + Path("folder") + " is not a regular file");
  EXPECT_EQ(CopyFile(Path("none"), Path("x")).error().Text(),
            "src file is not exsit,src:" + Path("none") + " err:stat " + Path("none") + ": No such file or directory");

  Put("src", "0123456789");
  auto copied = CopyFile(Path("src"), Path("new/folder/dst"));
  ASSERT_TRUE(copied.ok()) << copied.error().Text();
  EXPECT_EQ(copied.value(), 10);
  EXPECT_EQ(Get("new/folder/dst"), "0123456789");
}

TEST_F(FileTest, CopyDirCopiesTheWholeTree) {
  Put("src/a.txt", "a");
  Put("src/sub/b.txt", "b");
  fs::create_directories(Path("src/empty"));
  ASSERT_FALSE(CopyDir(Path("src"), Path("dst")));
  EXPECT_EQ(Get("dst/a.txt"), "a");
  EXPECT_EQ(Get("dst/sub/b.txt"), "b");
  EXPECT_TRUE(fs::is_directory(Path("dst/empty")));
  EXPECT_TRUE(CopyDir(Path("none"), Path("dst2")));
}

}  // namespace
}  // namespace pylora

namespace pylora {
namespace {

// A FIFO, a device or a folder would keep a reader waiting or feed it
// without end: only a regular file opens, and the open never waits.
TEST_F(FileTest, ClientReadPathsOpenOnlyRegularFilesAndNeverWait) {
  Put("db", "0123456789");
  fs::create_symlink(Path("db"), Path("link"));
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  fs::create_directories(Path("folder"));
  struct Case {
    std::string path;
    std::string refusal;  // empty: accepted
  } cases[] = {
      {Path("db"), ""},
      {Path("link"), ""},
      {Path("fifo"), "read " + Path("fifo") + ": not a regular file"},
      {"/dev/zero", "read /dev/zero: not a regular file"},
      {Path("folder"), "read " + Path("folder") + ": not a regular file"},
      {Path("missing"), "open " + Path("missing") + ": No such file or directory"},
      {Path("db") + std::string(1, '\0') + "x", "path holds a NUL byte"},
  };
  for (const Case& c : cases) {
    vyx::Error e = CheckClientReadPath("path", c.path);
    EXPECT_EQ(e.Text(), c.refusal) << c.path;
  }

  ClientFile file;
  ASSERT_FALSE(file.Open(Path("link")));
  EXPECT_EQ(file.Size(), 10u);
  Put("db", "0123456789 and more written since");
  EXPECT_EQ(file.ReadAll().value(), "0123456789") << "read as far as the size it had when opened";
  EXPECT_EQ(file.ReadAll(4).error().Text(), "read " + Path("link") + ": 10 bytes, more than 4");
}

// Opening a device node may act on it, so what is not a regular file is
// refused without being opened; the watch shows every open of the paths.
TEST_F(FileTest, ClientReadPathsNeverOpenWhatIsNotARegularFile) {
  Put("db", "0123456789");
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  std::vector<std::string> refused = {Path("fifo")};
  // A device node of our own (the null device's numbers), where we may make one.
  if (::mknod(Path("null").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0) refused.push_back(Path("null"));
  int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  for (const std::string& path : refused) ASSERT_GE(::inotify_add_watch(watch, path.c_str(), IN_OPEN), 0) << path;
  refused.push_back("/dev/null");
  for (const std::string& path : refused) {
    EXPECT_EQ(CheckClientReadPath("path", path).Text(), "read " + path + ": not a regular file");
  }
  char events[4096];
  EXPECT_EQ(::read(watch, events, sizeof events), -1) << "a path that is not a regular file was opened";
  EXPECT_EQ(errno, EAGAIN);

  ASSERT_GE(::inotify_add_watch(watch, Path("db").c_str(), IN_OPEN), 0);
  EXPECT_FALSE(CheckClientReadPath("path", Path("db")));
  EXPECT_GT(::read(watch, events, sizeof events), 0) << "the watch sees the open of a regular file";
  ::close(watch);
}

// The server's own folders take no client file, whichever way the path
// leads there; nor does anything but a regular file get replaced.
TEST_F(FileTest, ClientWritePathsStayOutOfServerFoldersAndOffNonRegularFiles) {
  Put("program/config/server/runtime.toml", "[Server]\n");
  Put("data/pylora/UserConfig/own.json", "{}");
  Put("out/old.txt", "old");
  fs::create_symlink(Path("program"), Path("out/program"));
  fs::create_symlink(Path("out/old.txt"), Path("out/link.txt"));
  ASSERT_EQ(::mkfifo(Path("out/fifo").c_str(), 0600), 0);
  SetServerFolders({Path("program"), Path("data/pylora/")});
  struct Reset {
    ~Reset() { SetServerFolders({}); }
  } reset;
  EXPECT_EQ(ServerFolders(), (std::vector<std::string>{Path("program"), Path("data/pylora")}));

  const std::string refused = "lies in the server's own folder";
  struct Case {
    std::string path;
    std::string refusal;  // a part of the error; empty: accepted
  } cases[] = {
      {Path("out/old.txt"), ""},
      {Path("out/new.txt"), ""},
      {Path("out/not/yet/made/new.txt"), ""},
      {Path("programs.txt"), ""},
      {Path("program/config/server/runtime.toml"), refused},
      {Path("program/new.txt"), refused},
      {Path("program"), "is not a regular file"},
      {Path("data/pylora/UserConfig/own.json"), refused},
      {Path("data/pylora/new/folder/x"), refused},
      {Path("out/program/config/server/runtime.toml"), refused},
      {Path("out/not/made/../../program/x"), refused},
      {Path("out/./../data/pylora/x"), refused},
      {Path("out/link.txt"), "is a symbolic link"},
      {Path("out/fifo"), "is not a regular file"},
      {"/dev/null", "is not a regular file"},
      {"", "savePath is empty"},
      {Path("out/a") + std::string(1, '\0'), "savePath holds a NUL byte"},
  };
  for (const Case& c : cases) {
    vyx::Error e = CheckClientWritePath("savePath", c.path);
    if (c.refusal.empty()) {
      EXPECT_FALSE(e) << c.path << ": " << e.Text();
    } else {
      EXPECT_NE(e.Text().find(c.refusal), std::string::npos) << c.path << ": " << e.Text();
    }
  }

  EXPECT_FALSE(CheckClientWriteFolder("exportPath", Path("out")));
  EXPECT_FALSE(CheckClientWriteFolder("exportPath", Path("out/new/folder")));
  EXPECT_TRUE(CheckClientWriteFolder("exportPath", Path("program/packs")));
  EXPECT_TRUE(CheckClientWriteFolder("exportPath", Path("out/program")));
  EXPECT_TRUE(CheckClientWriteFolder("exportPath", Path("out/old.txt")));
}

TEST(ClientFileNameTest, OnlyPlainNamesPass) {
  for (std::string_view name : {"1.2.3", "V1.0.0.12 beta", "", "a.b"}) EXPECT_FALSE(CheckClientFileName("v", name)) << name;
  for (std::string_view name : {std::string_view("abc\0", 4), std::string_view("a\nb"), std::string_view("a\x7f"),
                                std::string_view("a/b"), std::string_view("a\\b"), std::string_view("c:"),
                                std::string_view(".."), std::string_view("1..2")}) {
    EXPECT_TRUE(CheckClientFileName("v", name)) << name;
  }
}

}  // namespace
}  // namespace pylora
