// Commands 102 and 103 with archive files: python's zipfile reads what the
// export writes and writes what the restore reads.
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <filesystem>

#include "bootstrap/config/program_path.h"
#include "plugin/servicehandler/screen/diagnostics/fan_out.h"
#include "plugin/servicehandler/screen/diagnostics/origin_point_fixture.h"
#include "vyxcbb/vyxcore/platform.h"

namespace pylora::diagtest {
namespace {

namespace fs = std::filesystem;
using devicesim::RestoreUpload;
using devicesim::SimOriginPointApi;
using ::testing::HasSubstr;

// Prints {name: [compression, base64 of the bytes]} of every entry.
constexpr const char* kPythonReader = R"(
import base64, json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    print(json.dumps({i.filename: [i.compress_type, base64.b64encode(z.read(i)).decode()] for i in z.infolist()}))
)";

// Writes an archive of name=base64 arguments, Deflate-compressed.
constexpr const char* kPythonWriter = R"(
import base64, sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    for arg in sys.argv[2:]:
        name, data = arg.split('=', 1)
        z.writestr(name, base64.b64decode(data))
)";

struct Entry {
  int compression = 0;
  std::string bytes;
};

std::map<std::string, Entry> ReadArchive(const std::string& path) {
  std::map<std::string, Entry> out;
  auto run = vyx::platform::RunProcess("/usr/bin/python3", {"-c", kPythonReader, path});
  EXPECT_TRUE(run.ok());
  if (!run.ok()) return out;
  EXPECT_EQ(run.value().status, 0) << run.value().output;
  if (run.value().status != 0) return out;
  const nlohmann::json listed = nlohmann::json::parse(run.value().output);
  for (const auto& [name, e] : listed.items()) {
    vyx::Result<std::string> bytes = diagnostics::DecodeBase64Strict(e[1].get<std::string>());
    EXPECT_TRUE(bytes.ok());
    out[name] = {e[0].get<int>(), bytes.ok() ? bytes.value() : ""};
  }
  return out;
}

void WriteArchive(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  std::vector<std::string> args{"-c", kPythonWriter, path};
  for (const auto& [name, bytes] : entries) args.push_back(name + "=" + SimOriginPointApi::Base64(bytes));
  auto run = vyx::platform::RunProcess("/usr/bin/python3", args);
  ASSERT_TRUE(run.ok());
  ASSERT_EQ(run.value().status, 0) << run.value().output;
}

TEST_F(OriginPointTest, ExportWithOneOfThreeFailingArchivesTheOtherTwo) {
  Start();
  std::vector<OpdDevice*> devices = AddOpdScreen("E/1", 3);
  devices[1]->api.SetExportCode(8);
  const std::string path = dir_ / "out.opd";
  Reply r = Export("E/1", path);
  ASSERT_EQ(r.code, 0u) << ErrorText(r);
  EXPECT_FALSE(r.error);
  EXPECT_EQ(devices[0]->api.ExportTargets().at(0), "/api/v1/screen/diagnostics/originPoint/export?screenId=E%2F1");

  std::map<std::string, Entry> entries = ReadArchive(path);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries["SN-0"].bytes, Snapshot(0));
  EXPECT_EQ(entries["SN-2"].bytes, Snapshot(2));
  for (const auto& [name, e] : entries) EXPECT_EQ(e.compression, 8) << name << " is Deflate-compressed";
  nlohmann::json manifest = nlohmann::json::parse(entries["manifest.json"].bytes);
  EXPECT_EQ(entries["manifest.json"].bytes.find(' ', entries["manifest.json"].bytes.find("\"time\":\"") + 20),
            std::string::npos)
      << "compact, the only blank in the time";
  EXPECT_EQ(manifest["screenId"], "E/1");
  EXPECT_THAT(manifest["time"].get<std::string>(),
              ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}"));
  std::set<std::string> listed;
  for (const auto& d : manifest["deviceList"]) {
    listed.insert(d["deviceKey"].get<std::string>() + "|" + d["deviceSN"].get<std::string>() + "|" +
                  d["controllerName"].get<std::string>());
  }
  EXPECT_EQ(listed, (std::set<std::string>{devices[0]->Key() + "|SN-0|ctrl-0", devices[2]->Key() + "|SN-2|ctrl-2"}));
  EXPECT_EQ(manifest["deviceList"].size(), 2u);
}

TEST_F(OriginPointTest, ExportWithEveryDeviceFailingAnswersOneAndWritesNothing) {
  Start();
  std::vector<OpdDevice*> devices = AddOpdScreen("E2", 2);
  devices[0]->api.SetExportCode(8);
  devices[1]->sim.Stop();
  const std::string path = dir_ / "none.opd";
  Reply r = Export("E2", path);
  EXPECT_EQ(r.code, 1u);
  EXPECT_EQ(ErrorText(r), "screen ExportOriginPointData fail, screenID:E2");
  ASSERT_NE(r.DataAs<std::string>(), nullptr);
  EXPECT_EQ(*r.DataAs<std::string>(), "E2");
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(LogShows("ERROR screen ExportOriginPointData fail, screenID:E2"));
}

TEST_F(OriginPointTest, ExportReplacesAFileButRefusesAndKeepsAFolderOrALink) {
  Start();
  AddOpdScreen("E3", 2);
  // A longer file is replaced whole, not written over.
  const std::string file = dir_ / "old.opd";
  testsupport::WriteText(file, std::string(1 << 20, 'x'));
  Reply replaced = Export("E3", file);
  ASSERT_EQ(replaced.code, 0u) << ErrorText(replaced);
  EXPECT_LT(fs::file_size(file), 1u << 20);
  EXPECT_EQ(ReadArchive(file).size(), 3u);

  const std::string folder = dir_ / "folder.opd";
  testsupport::WriteText(fs::path(folder) / "inner" / "keep.txt", "kept");
  const std::string link = dir_ / "link.opd";
  const std::string target = dir_ / "target.txt";
  testsupport::WriteText(target, "target");
  fs::create_symlink(target, link);
  for (const std::string& refused : {folder, link, (fs::path(dir_.Path()) / "missing" / "x.opd").string(), std::string()}) {
    Reply r = Export("E3", refused);
    EXPECT_EQ(r.code, 17u) << refused;
    EXPECT_FALSE(r.error) << refused;
    EXPECT_FALSE(r.data.has_value()) << refused;
  }
  EXPECT_EQ(testsupport::ReadText(fs::path(folder) / "inner" / "keep.txt"), "kept");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(testsupport::ReadText(target), "target");
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
  // No temporary file is left beside any of them.
  for (const auto& e : fs::directory_iterator(dir_.Path())) {
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
  }
}

TEST_F(OriginPointTest, ExportLeavesOutUndecodableSnapshotsAndEntriesWithoutSerial) {
  Start();
  std::vector<OpdDevice*> devices = AddOpdScreen("E4", 4);
  devices[1]->api.SetExportData(R"({"file":"QUJD*EVG"})");  // cut base64
  project_->SetDeviceInfo(devices[2]->Key(), {});            // no serial: listed without entry
  devices[3]->api.SetExportData(R"({"File":"QU\/D","more":1})");  // "AO\xC3" with an escaped slash
  const std::string path = dir_ / "e4.opd";
  Reply r = Export("E4", path);
  ASSERT_EQ(r.code, 0u) << ErrorText(r);
  std::map<std::string, Entry> entries = ReadArchive(path);
  EXPECT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries["SN-0"].bytes, Snapshot(0));
  EXPECT_EQ(entries["SN-3"].bytes, "AO\xC3");
  nlohmann::json manifest = nlohmann::json::parse(entries["manifest.json"].bytes);
  ASSERT_EQ(manifest["deviceList"].size(), 3u);
  std::set<std::string> keys;
  for (const auto& d : manifest["deviceList"]) keys.insert(d["deviceKey"]);
  EXPECT_EQ(keys, (std::set<std::string>{devices[0]->Key(), devices[2]->Key(), devices[3]->Key()}));
  EXPECT_TRUE(LogShows(fmt::format("device {} sent undecodable data: illegal base64 data at input byte 4",
                                   devices[1]->Key())));

  // A reply whose "file" is no text ends the export without a file.
  devices[1]->api.SetExportData(R"({"file":12})");
  const std::string none = dir_ / "e4b.opd";
  Reply bad = Export("E4", none);
  EXPECT_EQ(bad.code, 19u);
  EXPECT_FALSE(bad.error);
  EXPECT_FALSE(fs::exists(none));
  EXPECT_TRUE(LogShows("screen exportOriginPointData Unmarshal fail:"));

  // Devices whose snapshots are all cut count as failed ones.
  for (OpdDevice* d : devices) d->api.SetExportData(R"({"file":"QUJ"})");
  Reply cut = Export("E4", none);
  EXPECT_EQ(cut.code, 1u);
  EXPECT_EQ(ErrorText(cut), "screen ExportOriginPointData fail, screenID:E4");
  EXPECT_FALSE(fs::exists(none));
}

TEST_F(OriginPointTest, RestoreSendsEachDeviceTheEntryOfItsSerialOnly) {
  Start();
  std::vector<OpdDevice*> devices = AddOpdScreen("R2", 3);
  const std::string path = dir_ / "r2.opd";
  WriteArchive(path, {{"manifest.json", Manifest("R2")},
                      {"SN-0", Snapshot(10)},
                      {"SN-1", Snapshot(11)},
                      {"SN-77", "not of this screen"},
                      {"ctrl-2", "a name, not a serial"}});
  devices[1]->api.SetRestoreCode(12);  // still counts as restored
  Reply r = Restore("R2", path);
  ASSERT_EQ(r.code, 0u) << ErrorText(r);
  ASSERT_EQ(devices[0]->api.Restores().size(), 1u);
  RestoreUpload first = devices[0]->api.Restores()[0];
  ASSERT_TRUE(first.file.has_value());
  EXPECT_EQ(*first.file, Snapshot(10));
  EXPECT_EQ(first.fileName, "opd");
  EXPECT_EQ(first.fileType, "application/octet-stream");
  EXPECT_EQ(first.fields, (std::map<std::string, std::string>{{"screenId", "R2"}}));
  EXPECT_EQ(devices[1]->api.Restores().at(0).file, Snapshot(11));
  ASSERT_EQ(devices[2]->api.Restores().size(), 1u);
  EXPECT_FALSE(devices[2]->api.Restores()[0].file.has_value());
  EXPECT_TRUE(devices[2]->api.Restores()[0].wellFormed);
}

TEST_F(OriginPointTest, AnExportedArchiveRestoresEveryDevicesOwnSnapshot) {
  Start();
  std::vector<OpdDevice*> devices = AddOpdScreen("R3", 3);
  const std::string path = dir_ / "round.opd";
  ASSERT_EQ(Export("R3", path).code, 0u);
  ASSERT_EQ(Restore("R3", path).code, 0u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(devices[i]->api.Restores().at(0).file, Snapshot(i)) << i;
}

// A NUL would cut the path short and name another file: export, restore
// and comparison refuse it as a body they cannot use, before any device is
// asked or any file made or read.
TEST_F(OriginPointTest, APathHoldingNulIsRefusedBeforeAnyDeviceIsAsked) {
  Start();
  std::vector<OpdDevice*> devices = AddOpdScreen("N1", 2);
  const std::string cut = dir_ / "cut.opd";
  const std::string held = dir_ / "held.opd";
  WriteArchive(held, {{"manifest.json", Manifest("N1")}, {"SN-0", Snapshot(20)}});
  const std::string nul(1, '\0');
  struct Case {
    uint32_t code;
    const char* key;
    std::string path;
  };
  for (const Case& c : {Case{model::CmdCodeExportOriginPointData, "exportPath", cut + nul + ".txt"},
                        Case{model::CmdCodeRestoreOriginPointData, "filePath", held + nul + ".txt"},
                        Case{model::CmdCodeCompareOriginPointData, "filePath", held + nul + ".txt"}}) {
    SCOPED_TRACE(c.code);
    const std::string body = json::Encode(std::map<std::string, std::string>{{"screenId", "N1"}, {c.key, c.path}});
    Reply r = Command(c.code, Bytes(body));
    EXPECT_EQ(r.code, 1u);
    EXPECT_EQ(ErrorText(r), std::string(c.key) + " holds a NUL byte");
    ASSERT_NE(r.DataAs<std::vector<uint8_t>>(), nullptr);
    EXPECT_EQ(*r.DataAs<std::vector<uint8_t>>(), Bytes(body));
  }
  EXPECT_FALSE(fs::exists(cut));
  for (OpdDevice* d : devices) {
    EXPECT_TRUE(d->api.ExportTargets().empty());
    EXPECT_TRUE(d->api.Restores().empty());
    EXPECT_TRUE(d->api.Compares().empty());
  }
}

// An archive never replaces the server's own files nor what a symlink
// stands for: refused as a write failure before any device is asked.
TEST_F(OriginPointTest, AnExportIntoTheProgramFolderOrOverASymlinkIsRefusedBeforeAnyDeviceIsAsked) {
  Start();
  (void)ProgramPath::Instance();  // makes the program and data folders the server's
  std::vector<OpdDevice*> devices = AddOpdScreen("W1", 2);
  const fs::path program = fs::current_path();
  const std::string runtime = (program / "config/server/runtime.toml").string();
  const std::string runtimeBefore = testsupport::ReadText(runtime);
  testsupport::WriteText(dir_ / "kept.opd", "kept");
  fs::create_symlink(dir_ / "kept.opd", dir_ / "link.opd");
  for (const std::string& path : {runtime, (program / "new.opd").string(), dir_ / "link.opd"}) {
    SCOPED_TRACE(path);
    Reply r = Command(model::CmdCodeExportOriginPointData,
                      Bytes(json::Encode(std::map<std::string, std::string>{{"screenId", "W1"}, {"exportPath", path}})));
    EXPECT_EQ(r.code, 17u);
  }
  EXPECT_EQ(testsupport::ReadText(runtime), runtimeBefore);
  EXPECT_FALSE(fs::exists(program / "new.opd"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.opd"));
  EXPECT_EQ(testsupport::ReadText(dir_ / "kept.opd"), "kept");
  for (OpdDevice* d : devices) EXPECT_TRUE(d->api.ExportTargets().empty());
}

TEST_F(OriginPointTest, ArchivesThatCannotBeRestoredAnswerTheirCodes) {
  Start();
  std::vector<OpdDevice*> devices = AddOpdScreen("R4", 2);
  service_->SetArchiveLimits({1 << 20, 64 << 10});
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> entries;  // none: the raw text below
    std::string raw;
    uint32_t code;
  };
  const std::vector<Case> cases = {
      {"another screen", {{"manifest.json", Manifest("R4x")}, {"SN-0", "a"}}, "", 48},
      {"screen differing in case", {{"manifest.json", Manifest("r4")}}, "", 48},
      {"no manifest", {{"SN-0", "a"}, {"SN-1", "b"}}, "", 49},
      {"manifest of another type", {{"manifest.json", R"({"screenId":4})"}}, "", 14},
      {"manifest no JSON", {{"manifest.json", "{"}}, "", 14},
      {"not a zip", {}, "just some text", 14},
      {"empty file", {}, "", 14},
      {"an entry beyond its bound", {{"manifest.json", Manifest("R4")}, {"SN-0", std::string(65 << 10, 'z')}}, "", 14},
      {"a whole beyond its bound",
       {{"manifest.json", Manifest("R4")},
        {"SN-0", std::string(60 << 10, 'a')},
        {"SN-1", std::string(60 << 10, 'b')},
        {"x1", std::string(60 << 10, 'c')},
        {"x2", std::string(60 << 10, 'd')},
        {"x3", std::string(60 << 10, 'e')},
        {"x4", std::string(60 << 10, 'f')},
        {"x5", std::string(60 << 10, 'g')},
        {"x6", std::string(60 << 10, 'h')},
        {"x7", std::string(60 << 10, 'i')},
        {"x8", std::string(60 << 10, 'j')},
        {"x9", std::string(60 << 10, 'k')},
        {"x10", std::string(60 << 10, 'l')},
        {"x11", std::string(60 << 10, 'm')},
        {"x12", std::string(60 << 10, 'n')},
        {"x13", std::string(60 << 10, 'o')},
        {"x14", std::string(60 << 10, 'p')},
        {"x15", std::string(60 << 10, 'q')},
        {"x16", std::string(60 << 10, 'r')}},
       "",
       14},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir_ / fmt::format("case{}.opd", n++);
    if (c.entries.empty()) {
      testsupport::WriteText(path, c.raw);
    } else {
      WriteArchive(path, c.entries);
    }
    Reply r = Restore("R4", path);
    EXPECT_EQ(r.code, c.code);
    EXPECT_FALSE(r.error);
    EXPECT_FALSE(r.data.has_value());
  }
  EXPECT_EQ(Restore("R4", dir_ / "missing.opd").code, 14u);
  EXPECT_EQ(Restore("R4", dir_.Path()).code, 14u) << "a folder";
  ASSERT_EQ(::mkfifo((dir_ / "fifo.opd").c_str(), 0600), 0);
  EXPECT_EQ(Restore("R4", dir_ / "fifo.opd").code, 14u) << "a FIFO";
  // A file larger than the whole bound is not even read.
  testsupport::WriteText(dir_ / "big.opd", std::string((1 << 20) + 1, 'b'));
  EXPECT_EQ(Restore("R4", dir_ / "big.opd").code, 14u);
  for (OpdDevice* d : devices) EXPECT_TRUE(d->api.Restores().empty()) << "nothing was sent";
}

}  // namespace
}  // namespace pylora::diagtest
