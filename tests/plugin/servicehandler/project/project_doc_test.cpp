// Project documents: the export writes the archive, the import takes over
// the alarm-mail settings of the listed devices' screens.
#include "plugin/servicehandler/project/project_doc.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "common/util/file.h"
#include "project_fixture.h"

namespace pylora::projecttest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

using Entries = std::vector<std::pair<std::string, std::string>>;

// A zip archive with the entries in this order, each deflated; names may
// repeat, which no archive library writes, so the bytes are laid out here.
// `declaredSize` makes every header state that uncompressed size instead.
std::string MakeZip(const Entries& entries, std::optional<uint32_t> declaredSize = std::nullopt) {
  std::string out, central;
  auto put16 = [](std::string& s, uint32_t v) {
    s.push_back(static_cast<char>(v & 0xff));
    s.push_back(static_cast<char>((v >> 8) & 0xff));
  };
  auto put32 = [&](std::string& s, uint32_t v) {
    put16(s, v & 0xffff);
    put16(s, v >> 16);
  };
  for (const auto& entry : entries) {
    // Named references, not a structured binding: the lambda below uses them.
    const auto& name = entry.first;
    const auto& content = entry.second;
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string packed(deflateBound(&z, content.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    z.avail_in = static_cast<uInt>(content.size());
    z.next_out = reinterpret_cast<Bytef*>(packed.data());
    z.avail_out = static_cast<uInt>(packed.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    packed.resize(z.total_out);
    deflateEnd(&z);
    uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())));
    uint32_t offset = static_cast<uint32_t>(out.size());
    auto header = [&](std::string& s, bool isCentral) {
      put32(s, isCentral ? 0x02014b50 : 0x04034b50);
      if (isCentral) put16(s, 20);
      put16(s, 20);    // version needed
      put16(s, 0);     // flags
      put16(s, 8);     // deflate
      put16(s, 0);     // time
      put16(s, 0x21);  // date
      put32(s, crc);
      put32(s, static_cast<uint32_t>(packed.size()));
      put32(s, declaredSize.value_or(static_cast<uint32_t>(content.size())));
      put16(s, static_cast<uint32_t>(name.size()));
      put16(s, 0);  // extra
      if (isCentral) {
        put16(s, 0);  // comment
        put16(s, 0);  // disk
        put16(s, 0);  // internal attributes
        put32(s, 0);  // external attributes
        put32(s, offset);
      }
      s += name;
    };
    header(out, false);
    out += packed;
    header(central, true);
  }
  uint32_t centralOffset = static_cast<uint32_t>(out.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<uint32_t>(entries.size()));
  put16(out, static_cast<uint32_t>(entries.size()));
  put32(out, static_cast<uint32_t>(central.size()));
  put32(out, centralOffset);
  put16(out, 0);
  return out;
}

struct ZipEntry {
  std::string name;
  std::string content;
  uint16_t method = 0;
};

std::vector<ZipEntry> ReadZip(const std::string& path) {
  int code = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (za == nullptr) return {};
  std::vector<ZipEntry> out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
    ZipEntry e{st.name, std::string(st.size, '\0'), st.comp_method};
    zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
    zip_fread(f, e.content.data(), st.size);
    zip_fclose(f);
    out.push_back(std::move(e));
  }
  zip_discard(za);
  return out;
}

model::EmailConfig Settings(std::vector<std::string> emails, bool enable, int64_t interval, int64_t limit,
                            bool custom) {
  return {std::move(emails), enable, interval, limit, custom};
}

std::string Document(const std::string& settingsList, const std::string& screenInfos, int workMode) {
  return fmt::format(R"({{"emailConfig":{{"emailAlarmConfigList":{},"temperatureType":1,"languageType":1}},
      "projectData":{{"projectID":"P1","screenProjectInfos":{},"deviceWorkMode":{}}}}})",
                     settingsList, screenInfos, workMode);
}

class ProjectDocTest : public ProjectFixture {
 protected:
  std::string WriteZip(const std::string& name, const Entries& entries) {
    std::string path = dir_ / name;
    testsupport::WriteText(path, MakeZip(entries));
    return path;
  }
};

TEST_F(ProjectDocTest, ExportWritesTheExactDocumentAsTheOneEntryOfTheArchive) {
  Start();
  model::EmailAlarmConfig settings;
  settings.EmailAlarmConfigList["S1"] = Settings({"ops<a>&b@x.com"}, true, 5, 3, false);
  settings.EmailAlarmConfigList["S0"] = Settings({}, false, -1, -1, true);
  settings.TemperatureType = model::Fahrenheit;
  email_->SetConfig(settings);
  SimDevice& a = AddDevice("P1", "A1", ScreensData({{"S1", "G1", {1}}}, {"G1"}));
  SimDevice& b = AddDevice("P1", "B1", ScreensData({{"S1", "G1", {1}}}, {"G1"}));
  Online(a, "V3.0", tandrel::device::EDeviceWorkModeOffline);
  Online(b, "V3.0", tandrel::device::EDeviceWorkModeOffline);

  std::string path = dir_ / "project.zip";
  testsupport::WriteText(path, std::string(100000, 'x'));  // an older, longer file is replaced whole
  ASSERT_FALSE(project_->SaveProjectDocData(path, "P1"));

  std::vector<ZipEntry> entries = ReadZip(path);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "projectDocData.json");
  EXPECT_EQ(entries[0].method, ZIP_CM_DEFLATE);
  // S1 is carried by both devices, so it is listed twice; the project's
  // devices are offline devices (work mode 1).
  std::vector<std::string> keys{a.Key(), b.Key()};
  std::sort(keys.begin(), keys.end());
  std::string devices = fmt::format(R"([{{"DeviceKey":"{}"}},{{"DeviceKey":"{}"}}])", keys[0], keys[1]);
  EXPECT_EQ(entries[0].content,
            fmt::format(R"({{"emailConfig":{{"emailAlarmConfigList":{{"S0":{{"alarmEmails":[],"enable":false,)"
                        R"("intervalTime":-1,"alarmCountLimit":-1,"isCustomTime":true}},"S1":{{"alarmEmails":)"
                        R"(["ops\u003ca\u003e\u0026b@x.com"],"enable":true,"intervalTime":5,"alarmCountLimit":3,)"
                        R"("isCustomTime":false}}}},"temperatureType":1,"languageType":0}},"projectData":{{)"
                        R"("projectID":"P1","screenProjectInfos":[{{"screenID":"S1","screenProjectDeviceInfos":{}}},)"
                        R"({{"screenID":"S1","screenProjectDeviceInfos":{}}}],"deviceWorkMode":1}}}})",
                        devices, devices));

  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777 & ~0644, 0u);
  EXPECT_EQ(st.st_mode & 0600, 0600u);
  // Nothing is left beside it.
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir_.Path()))
    files += e.path().extension() != ".toml" && e.path().extension() != ".log" && e.is_regular_file();
  EXPECT_EQ(files, 1u);
}

TEST_F(ProjectDocTest, ExportOfAnUnknownProjectCarriesTheSettingsAndAnEmptyProjectPart) {
  Start();
  model::EmailAlarmConfig settings;
  settings.EmailAlarmConfigList["S1"] = Settings({"a@x.com"}, true, 5, 3, false);
  email_->SetConfig(settings);
  std::string path = dir_ / "unknown.zip";
  ASSERT_FALSE(project_->SaveProjectDocData(path, "P404"));
  std::vector<ZipEntry> entries = ReadZip(path);
  ASSERT_EQ(entries.size(), 1u);
  project::ProjectDocData doc;
  ASSERT_FALSE(json::Decode(entries[0].content, &doc));
  EXPECT_EQ(doc.EmailConfig, settings);
  EXPECT_THAT(entries[0].content,
              HasSubstr(R"("projectData":{"projectID":"","screenProjectInfos":null,"deviceWorkMode":0})"));

  vyx::Error e = project_->SaveProjectDocData(dir_ / "missing/folder/doc.zip", "P1");
  EXPECT_THAT(e.Text(), StartsWith("saveProjectDocData creating ZIP file err:"));
}

TEST_F(ProjectDocTest, ImportTakesTheFourSettingsOfTheListedDevicesScreens) {
  Start();
  const std::string screens = R"([{"screenID":"S1","screenProjectDeviceInfos":[{"DeviceKey":"10.0.0.1:8001"}]},
      {"screenID":"S2","screenProjectDeviceInfos":[{"devicekey":"10.0.0.2:8001"}]},
      {"screenID":"S3","screenProjectDeviceInfos":[{"DeviceKey":"10.0.0.1:8001"}]}])";
  const std::string list = R"({"S1":{"alarmEmails":["doc@x.com"],"enable":true,"intervalTime":30,"alarmCountLimit":9,
      "isCustomTime":true},"S2":{"enable":true,"intervalTime":7}})";
  model::EmailAlarmConfig current;
  current.EmailAlarmConfigList["S1"] = Settings({"kept@x.com"}, false, 1, 1, false);
  current.EmailAlarmConfigList["S9"] = Settings({"other@x.com"}, true, 2, 2, false);
  current.LanguageType = model::Chinese;

  struct Case {
    const char* name;
    int docWorkMode;
    bool onlineMode;
    std::vector<std::string> keys;
    bool saved;
    std::map<std::string, model::EmailConfig> expected;
  };
  const model::EmailConfig updatedS1 = Settings({"kept@x.com"}, true, 30, 9, true);
  const std::vector<Case> cases = {
      {"same work mode: under the screen id, recipients kept",
       0,
       true,
       {"10.0.0.1:8001"},
       true,
       {{"S1", updatedS1}, {"S9", current.EmailAlarmConfigList["S9"]}}},
      {"other work mode: under the suffixed key, the plain one unchanged",
       1,
       true,
       {"10.0.0.1:8001"},
       true,
       {{"S1", current.EmailAlarmConfigList["S1"]}, {"S1s", updatedS1}, {"S9", current.EmailAlarmConfigList["S9"]}}},
      {"offline mode matches a document of offline devices",
       1,
       false,
       {"10.0.0.1:8001"},
       true,
       {{"S1", updatedS1}, {"S9", current.EmailAlarmConfigList["S9"]}}},
      {"a new screen record has no recipients",
       0,
       true,
       {"10.0.0.2:8001"},
       true,
       {{"S1", current.EmailAlarmConfigList["S1"]},
        {"S2", model::EmailConfig{std::nullopt, true, 7, 0, false}},
        {"S9", current.EmailAlarmConfigList["S9"]}}},
      {"no device listed", 0, true, {}, false, {}},
      {"keys no screen lists", 0, true, {"10.9.9.9:8001"}, false, {}},
  };
  std::string path = WriteZip("in.zip", {{"projectDocData.json", ""}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    email_->SetConfig(current);
    size_t before = email_->Saves().size();
    path = WriteZip("in.zip", {{"projectDocData.json", Document(list, screens, c.docWorkMode)}});
    ASSERT_FALSE(project_->UpdateProjectDocData(path, c.keys, c.onlineMode));
    std::vector<model::EmailAlarmConfig> saves = email_->Saves();
    ASSERT_EQ(saves.size() - before, c.saved ? 1u : 0u);
    if (!c.saved) continue;
    EXPECT_EQ(saves.back().EmailAlarmConfigList, c.expected);
    // The document's unit and language are not taken.
    EXPECT_EQ(saves.back().TemperatureType, current.TemperatureType);
    EXPECT_EQ(saves.back().LanguageType, model::Chinese);
  }

  // S3 is listed but the document has no settings for it: the current
  // settings are stored again unchanged.
  email_->SetConfig(current);
  path = WriteZip("s3.zip", {{"projectDocData.json", Document(R"({"S1":{"enable":true}})",
                                                              R"([{"screenID":"S3","screenProjectDeviceInfos":
                                                                   [{"DeviceKey":"k"}]}])",
                                                              0)}});
  ASSERT_FALSE(project_->UpdateProjectDocData(path, {"k"}, true));
  EXPECT_EQ(email_->Saves().back(), current);

  // A failed save is the import's error.
  email_->FailSavesWith(vyx::Error::New("disk full"));
  EXPECT_EQ(project_->UpdateProjectDocData(path, {"k"}, true).Text(), "disk full");
  EXPECT_TRUE(LogShows("ERROR updateProjectDocData SaveEmailConfig err:disk full"));
}

TEST_F(ProjectDocTest, ImportReadsOnlyExactlyNamedEntriesInOrderAndKeepsWhatDecodedBeforeAFailure) {
  Start();
  const std::string screens = R"([{"screenID":"S1","screenProjectDeviceInfos":[{"DeviceKey":"k"}]}])";
  struct Case {
    const char* name;
    Entries entries;
    std::optional<bool> enable;  // S1's imported switch; none: nothing saved
  };
  const std::vector<Case> cases = {
      {"a later entry decodes over the earlier",
       {{"projectDocData.json", Document(R"({"S1":{"enable":false}})", screens, 0)},
        {"projectDocData.json", R"({"emailConfig":{"emailAlarmConfigList":{"S1":{"enable":true}}}})"}},
       true},
      {"other names are ignored",
       {{"dir/projectDocData.json", Document(R"({"S1":{"enable":false}})", screens, 0)},
        {"ProjectDocData.json", Document(R"({"S1":{"enable":false}})", screens, 0)},
        {"projectDocData.json", Document(R"({"S1":{"enable":true}})", screens, 0)}},
       true},
      {"an undecodable entry ends the reading",
       {{"projectDocData.json", Document(R"({"S1":{"enable":true}})", screens, 0)},
        {"projectDocData.json", "{not json"},
        {"projectDocData.json", Document(R"({"S1":{"enable":false}})", screens, 0)}},
       true},
      {"no document entry", {{"other.json", "{}"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    email_->SetConfig({});
    size_t before = email_->Saves().size();
    ASSERT_FALSE(project_->UpdateProjectDocData(WriteZip("e.zip", c.entries), {"k"}, true));
    auto saves = email_->Saves();
    if (!c.enable) {
      EXPECT_EQ(saves.size(), before);
      continue;
    }
    ASSERT_EQ(saves.size(), before + 1);
    EXPECT_EQ(saves.back().EmailAlarmConfigList.at("S1").Enable, *c.enable);
  }
  EXPECT_TRUE(LogShows("ERROR readProjectDocDataInfo Unmarshal err:"));

  // A file that is no archive changes nothing.
  std::string notZip = dir_ / "plain.txt";
  testsupport::WriteText(notZip, "hello");
  size_t before = email_->Saves().size();
  EXPECT_FALSE(project_->UpdateProjectDocData(notZip, {"k"}, true));
  EXPECT_FALSE(project_->UpdateProjectDocData(dir_ / "absent.zip", {"k"}, true));
  EXPECT_EQ(email_->Saves().size(), before);
  EXPECT_TRUE(LogShows("ERROR readProjectDocDataInfo OpenReader err:"));
}

// A FIFO would keep the import waiting for a writer; an export must not
// replace what a symlink stands for nor a file of the server's own folders.
TEST_F(ProjectDocTest, ImportFromAFifoEndsAtOnceAndExportsStayOffSymlinksAndServerFolders) {
  Start();
  const std::string fifo = dir_ / "doc.zip";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto import = std::async(std::launch::async, [&] { return project_->UpdateProjectDocData(fifo, {"k"}, true); });
  if (import.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);  // lets the waiting reader go
    if (fd >= 0) ::close(fd);
    ADD_FAILURE() << "the import waited on the FIFO";
  }
  EXPECT_FALSE(import.get());
  EXPECT_TRUE(LogShows("ERROR readProjectDocDataInfo OpenReader err:read " + fifo + ": not a regular file"));

  testsupport::WriteText(dir_ / "own/settings.json", "{}");
  testsupport::WriteText(dir_ / "kept.zip", "kept");
  std::filesystem::create_symlink(dir_ / "kept.zip", dir_ / "link.zip");
  SetServerFolders({dir_ / "own"});
  for (const std::string& path : {dir_ / "own/settings.json", dir_ / "own/doc.zip", dir_ / "link.zip", fifo}) {
    EXPECT_THAT(project_->SaveProjectDocData(path, "P1").Text(), StartsWith("saveProjectDocData creating ZIP file err:"))
        << path;
  }
  SetServerFolders({});
  EXPECT_EQ(testsupport::ReadText(dir_ / "own/settings.json"), "{}");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "own/doc.zip"));
  EXPECT_EQ(testsupport::ReadText(dir_ / "kept.zip"), "kept");
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "link.zip"));
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}

TEST_F(ProjectDocTest, ImportRefusesADocumentBeyondTheSizeLimit) {
  Start();
  // 65 MB of blanks after a valid document compress to a few kilobytes.
  std::string doc =
      Document(R"({"S1":{"enable":true}})", R"([{"screenID":"S1","screenProjectDeviceInfos":[{"DeviceKey":"k"}]}])", 0);
  std::string bomb = doc + std::string((size_t{65} << 20), ' ');
  std::string path = WriteZip("bomb.zip", {{"projectDocData.json", bomb}});
  bomb.clear();
  ASSERT_LT(std::filesystem::file_size(path), 1u << 20);

  vyx::Error e = project_->UpdateProjectDocData(path, {"k"}, true);
  EXPECT_EQ(e.Text(), "readProjectDocDataInfo projectDocData.json is larger than 67108864 bytes, refused");
  EXPECT_THAT(email_->Saves(), IsEmpty());
}

TEST_F(ProjectDocTest, SizeLimitIsASettingAndCoversEveryDocumentEntry) {
  Start(true, R"({"projectDocMaxSize":300})");
  std::string small =
      Document(R"({"S1":{"enable":true}})", R"([{"screenID":"S1","screenProjectDeviceInfos":[{"DeviceKey":"k"}]}])", 0);
  ASSERT_LT(small.size(), 300u);
  EXPECT_FALSE(project_->UpdateProjectDocData(WriteZip("one.zip", {{"projectDocData.json", small}}), {"k"}, true));
  EXPECT_EQ(email_->Saves().size(), 1u);

  // Each entry fits, together they do not.
  vyx::Error e = project_->UpdateProjectDocData(
      WriteZip("two.zip", {{"projectDocData.json", small}, {"projectDocData.json", small}}), {"k"}, true);
  EXPECT_THAT(e.Text(), HasSubstr("is larger than 300 bytes, refused"));
  EXPECT_EQ(email_->Saves().size(), 1u);
}

TEST(ProjectDocReaderTest, ArchiveBytesAreReadByTheSameRules) {
  vyx::ILogger& log = *vyx::DefaultLogger();
  std::string doc = R"({"projectData":{"projectID":"P7","deviceWorkMode":1}})";
  project::ProjectDocRead read =
      project::ReadProjectDocArchiveBytes(MakeZip({{"projectDocData.json", doc}}), 1000, log);
  EXPECT_FALSE(read.refused);
  EXPECT_EQ(read.doc.ProjectData.ProjectID, "P7");
  EXPECT_EQ(read.doc.ProjectData.DeviceWorkMode, tandrel::device::EDeviceWorkModeOffline);

  EXPECT_TRUE(project::ReadProjectDocArchiveBytes(MakeZip({{"projectDocData.json", doc}}), 10, log).refused);
  // A header that understates the size is not believed: nothing beyond the
  // limit is read, and nothing is decoded.
  std::string big = doc + std::string(5000, ' ');
  read = project::ReadProjectDocArchiveBytes(MakeZip({{"projectDocData.json", big}}, 20), 1000, log);
  EXPECT_TRUE(read.refused);
  EXPECT_EQ(read.doc, project::ProjectDocData{});
  EXPECT_EQ(project::ReadProjectDocArchiveBytes("PK\x03\x04 broken", 1000, log).doc, project::ProjectDocData{});
  EXPECT_EQ(project::ReadProjectDocArchiveBytes("", 1000, log).doc, project::ProjectDocData{});
}

TEST(ProjectDocReaderTest, ScreensToTakeAreListedOncePerMatchingDevice) {
  project::ProjectDocDataInfo info;
  info.ScreenProjectInfos =
      std::vector<project::ScreenProjectInfo>{{"S1", {{"a"}, {"b"}}}, {"S2", {{"c"}}}, {"S1", {{"a"}}}};
  EXPECT_THAT(project::NeedUpdateScreenList(info, {"a", "b", "a"}), ElementsAre("S1", "S1", "S1", "S1", "S1"));
  EXPECT_THAT(project::NeedUpdateScreenList(info, {"c"}), ElementsAre("S2"));
  EXPECT_THAT(project::NeedUpdateScreenList(project::ProjectDocDataInfo{}, {"a"}), IsEmpty());
}

}  // namespace
}  // namespace pylora::projecttest
