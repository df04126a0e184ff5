// Commands 100 to 103 through the loaded component against simulated
// devices with the origin-point API; python's zipfile reads and writes the
// archives on the other side.
#include <sys/stat.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "common/model/diagnostics_records.h"
#include "plugin/servicehandler/screen/diagnostics/diagnostics_fixture.h"
#include "plugin/servicehandler/screen/diagnostics/fan_out.h"
#include "plugin/servicehandler/screen/diagnostics/origin_point.h"
#include "support/devicesim/origin_point_api.h"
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

// A snapshot with every byte value in it.
std::string Snapshot(int i) {
  std::string s = "origin point " + std::to_string(i) + ":";
  for (int b = 0; b < 256; ++b) s.push_back(static_cast<char>((b + i) & 0xff));
  return s;
}

struct OpdDevice {
  explicit OpdDevice(const std::string& ip) : sim(devicesim::SimDevice::Options{ip}), started(!sim.Start()), api(sim) {}
  std::string Key() const { return sim.Key(); }
  devicesim::SimDevice sim;
  bool started;
  SimOriginPointApi api;
};

std::string Manifest(const std::string& screen) {
  return fmt::format(R"({{"screenId":"{}","time":"2026-01-02 03:04:05","deviceList":[]}})", screen);
}

class OriginPointTest : public DiagnosticsFixture {
 protected:
  // `count` devices of the screen with index entries "SN-<i>" / "ctrl-<i>"
  // and snapshots Snapshot(i).
  std::vector<OpdDevice*> AddOpdScreen(const std::string& screenId, int count) {
    std::vector<OpdDevice*> out;
    std::vector<std::string> keys;
    for (int i = 0; i < count; ++i) {
      auto d = std::make_unique<OpdDevice>(fmt::format("127.0.{}.{}", 80 + opdScreens_, 10 + i));
      EXPECT_TRUE(d->started);
      d->api.SetSnapshot(Snapshot(i));
      model::DeviceInfo info;
      info.DeviceSN = fmt::format("SN-{}", i);
      info.DeviceCustomName = fmt::format("ctrl-{}", i);
      project_->SetDeviceInfo(d->Key(), info);
      keys.push_back(d->Key());
      out.push_back(d.get());
      opdDevices_.push_back(std::move(d));
    }
    ++opdScreens_;
    project_->SetScreen(screenId, keys);
    return out;
  }

  void TearDown() override {
    opdDevices_.clear();
    DiagnosticsFixture::TearDown();
  }

  Reply Export(const std::string& screen, const std::string& path) {
    return Command(model::CmdCodeExportOriginPointData,
                   Bytes(json::Encode(std::map<std::string, std::string>{{"screenId", screen}, {"exportPath", path}})));
  }
  Reply Restore(const std::string& screen, const std::string& path) {
    return Command(model::CmdCodeRestoreOriginPointData,
                   Bytes(json::Encode(std::map<std::string, std::string>{{"screenId", screen}, {"filePath", path}})));
  }
  static std::string ErrorText(const Reply& r) { return r.error ? r.error.Text() : std::string(); }

  std::vector<std::unique_ptr<OpdDevice>> opdDevices_;
  int opdScreens_ = 0;
};

TEST_F(OriginPointTest, EveryCommandFirstChecksItsDataBodyAndScreen) {
  Start();
  struct Case {
    uint32_t code;
    std::any data;
    uint32_t reply;
    std::string error;  // a part of the error's text; empty: no error
    std::string replyData;  // "text:<t>" or "bytes:<b>" or "" for none
  };
  const std::string bad = R"({"screenId":7})";
  const std::vector<Case> cases = {
      {100, int64_t{5}, 3, "", "text:"},
      {100, std::string("nowhere"), 1, "at least one device is online below the screen, screenID:nowhere",
       "text:nowhere"},
      {101, std::string("text"), 3, "InvalidParam :text", ""},
      {102, int64_t{5}, 3, "InvalidParam :5", ""},
      {103, std::string("x"), 3, "InvalidParam :x", ""},
      {101, Bytes(bad), 1, "screenId", "bytes:" + bad},
      {102, Bytes("{"), 1, "unexpected end of JSON input", "bytes:{"},
      {103, Bytes(bad), 1, "screenId", "bytes:" + bad},
      {101, Bytes(R"({"screenId":"none"})"), 1, "at least one device is online below the screen, screenID:none",
       "text:none"},
      {102, Bytes(R"({"screenId":"none","exportPath":"/tmp/x"})"), 1, "screenID:none", "text:none"},
      {103, Bytes(R"({"screenId":"none","filePath":""})"), 1, "screenID:none", "text:none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("command {} expecting {}", c.code, c.reply));
    Reply r = Command(c.code, c.data);
    ASSERT_TRUE(r.hasReply);
    EXPECT_EQ(r.code, c.reply);
    if (c.error.empty()) {
      EXPECT_FALSE(r.error);
    } else {
      EXPECT_THAT(ErrorText(r), HasSubstr(c.error));
    }
    if (c.replyData.rfind("text:", 0) == 0) {
      ASSERT_NE(r.DataAs<std::string>(), nullptr);
      EXPECT_EQ(*r.DataAs<std::string>(), c.replyData.substr(5));
    } else if (c.replyData.rfind("bytes:", 0) == 0) {
      ASSERT_NE(r.DataAs<std::vector<uint8_t>>(), nullptr);
      EXPECT_EQ(*r.DataAs<std::vector<uint8_t>>(), Bytes(c.replyData.substr(6)));
    } else {
      EXPECT_FALSE(r.data.has_value());
    }
  }
}

TEST_F(OriginPointTest, StatusIsTrueOnlyWhenEveryDeviceHoldsASnapshot) {
  Start();
  const std::string screen = "S 1/\xC3\xA9";
  std::vector<OpdDevice*> devices = AddOpdScreen(screen, 3);
  struct Case {
    const char* what;
    std::vector<std::tuple<bool, int64_t, int64_t>> states;  // exist, size, envelope code
    uint32_t reply;
    bool exist;
  };
  const Case cases[] = {
      {"all positive", {{true, 10, 0}, {true, 1, 0}, {true, 4096, 0}}, 0, true},
      {"one of size 0", {{true, 10, 0}, {true, 0, 0}, {true, 4096, 0}}, 0, false},
      {"one of negative size", {{true, 10, 0}, {true, -3, 0}, {true, 4096, 0}}, 0, false},
      {"one without", {{true, 10, 0}, {false, 5, 0}, {true, 4096, 0}}, 0, false},
      {"one failing", {{true, 10, 0}, {true, 10, 6}, {true, 4096, 0}}, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (size_t i = 0; i < devices.size(); ++i) {
      auto [exist, size, code] = c.states[i];
      devices[i]->api.SetStatus(exist, size, code);
    }
    Reply r = Command(model::CmdCodeGetOPDState, screen);
    EXPECT_EQ(r.code, c.reply);
    if (c.reply == 0) {
      EXPECT_FALSE(r.error);
      ASSERT_NE(r.DataAs<json::RawMessage>(), nullptr);
      EXPECT_EQ(r.DataAs<json::RawMessage>()->text, c.exist ? R"({"exist":true})" : R"({"exist":false})");
    } else {
      EXPECT_EQ(ErrorText(r), "screen GetOPDState fail, screenID:" + screen);
      ASSERT_NE(r.DataAs<std::string>(), nullptr);
      EXPECT_EQ(*r.DataAs<std::string>(), screen);
    }
  }
  EXPECT_TRUE(LogShows("GetOPDState failed:screen GetOPDState fail, screenID:" + screen + " :map[" +
                       devices[1]->Key() + ":"));
  EXPECT_EQ(devices[0]->api.StatusTargets().at(0),
            "/api/v1/screen/diagnostics/originPoint/status?screenId=S+1%2F%C3%A9");
}

TEST_F(OriginPointTest, UpdateSendsTheGivenPartnersFirstThenEveryIndexedDeviceOfTheScreen) {
  Start();
  std::vector<OpdDevice*> devices = AddOpdScreen("U", 3);
  // The third device has no index entry: it is asked but not listed.
  project_->ClearDeviceInfo(devices[2]->Key());

  Reply given = Command(model::CmdCodeUpdateOriginPointData,
                        Bytes(R"({"screenId":"U","partners":[{"deviceName":"gone","sn":"SN-9"}]})"));
  EXPECT_EQ(given.code, 0u) << ErrorText(given);
  EXPECT_FALSE(given.data.has_value());
  const std::string screenList = R"({"deviceName":"ctrl-0","sn":"SN-0"},{"deviceName":"ctrl-1","sn":"SN-1"})";
  for (OpdDevice* d : devices) {
    ASSERT_EQ(d->api.UpdateBodies().size(), 1u);
    EXPECT_EQ(d->api.UpdateBodies()[0],
              R"({"screenId":"U","partners":[{"deviceName":"gone","sn":"SN-9"},)" + screenList + "]}");
  }
  Reply empty = Command(model::CmdCodeUpdateOriginPointData, Bytes(R"({"screenId":"U","partners":[]})"));
  EXPECT_EQ(empty.code, 0u);
  EXPECT_EQ(devices[1]->api.UpdateBodies().at(1), R"({"screenId":"U","partners":[)" + screenList + "]}");

  devices[2]->api.SetUpdateCode(9);
  Reply failed = Command(model::CmdCodeUpdateOriginPointData, Bytes(R"({"screenId":"U"})"));
  EXPECT_EQ(failed.code, 1u);
  EXPECT_EQ(ErrorText(failed), "screen UpdateOriginPointData fail, screenID:U");
  EXPECT_EQ(devices[0]->api.UpdateBodies().size(), 3u) << "the others took theirs";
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
}

TEST_F(OriginPointTest, RestoreWithoutArchiveSendsEveryDeviceTheScreenFieldOnly) {
  Start();
  std::vector<OpdDevice*> devices = AddOpdScreen("R1", 2);
  Reply r = Restore("R1", "");
  ASSERT_EQ(r.code, 0u) << ErrorText(r);
  EXPECT_FALSE(r.data.has_value());
  for (OpdDevice* d : devices) {
    ASSERT_EQ(d->api.Restores().size(), 1u);
    const RestoreUpload u = d->api.Restores()[0];
    EXPECT_TRUE(u.wellFormed) << u.contentType;
    EXPECT_THAT(u.contentType, ::testing::MatchesRegex("multipart/form-data; boundary=[0-9a-f]{60}"));
    EXPECT_EQ(u.appId, "diag-test-app");
    EXPECT_EQ(u.fields, (std::map<std::string, std::string>{{"screenId", "R1"}}));
    EXPECT_FALSE(u.file.has_value());
  }
  EXPECT_NE(devices[0]->api.Restores()[0].contentType, devices[1]->api.Restores()[0].contentType)
      << "each request has a boundary of its own";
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
  // A file larger than the whole bound is not even read.
  testsupport::WriteText(dir_ / "big.opd", std::string((1 << 20) + 1, 'b'));
  EXPECT_EQ(Restore("R4", dir_ / "big.opd").code, 14u);
  for (OpdDevice* d : devices) EXPECT_TRUE(d->api.Restores().empty()) << "nothing was sent";
}

TEST_F(OriginPointTest, ADeviceUnreachableDuringTheRestoreIsOnlyPrinted) {
  Start();
  std::vector<OpdDevice*> devices = AddOpdScreen("R5", 2);
  devices[1]->sim.Stop();
  ::testing::internal::CaptureStdout();
  Reply r = Restore("R5", "");
  std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(r.code, 0u) << ErrorText(r);
  EXPECT_THAT(printed, HasSubstr("Error sending request: "));
  EXPECT_EQ(devices[0]->api.Restores().size(), 1u);

  // An answer that is no envelope fails the device.
  devices[0]->api.SetRestoreAnswer("<html>busy</html>");
  ::testing::internal::CaptureStdout();
  Reply bad = Restore("R5", "");
  (void)::testing::internal::GetCapturedStdout();
  EXPECT_EQ(bad.code, 1u);
  EXPECT_EQ(ErrorText(bad), "screen RestoreOriginPointData fail, screenID:R5");
  EXPECT_TRUE(LogShows("RestoreOriginPointData failed:screen RestoreOriginPointData fail, screenID:R5 :map[" +
                       devices[0]->Key() + ":"));
  EXPECT_TRUE(LogShows("doRequest request /api/v1/screen/diagnostics/originPoint/restore failed: "));
}

TEST_F(OriginPointTest, FormRequestsFailWithoutApplicationIdAndCollectEveryAnswer) {
  Start();
  std::vector<OpdDevice*> devices = AddOpdScreen("F", 3);
  std::vector<std::string> keys{devices[0]->Key(), devices[1]->Key(), devices[2]->Key()};
  diagnostics::FanOutOptions options;
  options.timeout = 5s;
  diagnostics::FanOutResult none = diagnostics::DoFormRequest(
      "POST", diagnostics::kOPDRestorePath, keys, {{"screenId", "F"}}, {},
      vyx::Result<std::string>(vyx::Error::New("get datacenter appid failed")), options, service_->Log());
  EXPECT_TRUE(none.replies.empty());
  ASSERT_EQ(none.errors.size(), 1u);
  EXPECT_EQ(GetCode(none.errors.at("127.0.0.1")), InternalErr);
  EXPECT_THAT(none.errors.at("127.0.0.1").Text(), HasSubstr("GetAPPID fail"));
  EXPECT_THAT(none.errors.at("127.0.0.1").Text(), HasSubstr("get datacenter appid failed"));
  for (OpdDevice* d : devices) EXPECT_TRUE(d->api.Restores().empty());

  devices[0]->api.SetRestoreAnswer(R"({"code":0,"message":"ok","data":{"restored":true}})");
  devices[1]->api.SetRestoreAnswer(R"({"code":21,"message":"no","data":[1,2]})");
  devices[2]->api.SetRestoreAnswer(R"({"code":0})");
  diagnostics::FanOutResult all = diagnostics::DoFormRequest(
      "POST", diagnostics::kOPDRestorePath, keys, {{"a\"b", "1"}, {"screenId", "F"}},
      {{devices[0]->Key(), "bytes"}, {devices[1]->Key(), ""}}, std::string("app"), options, service_->Log());
  EXPECT_TRUE(all.errors.empty());
  EXPECT_EQ(all.replies, (std::map<std::string, std::string>{{devices[0]->Key(), R"({"restored":true})"},
                                                              {devices[1]->Key(), "[1,2]"},
                                                              {devices[2]->Key(), ""}}));
  EXPECT_EQ(devices[0]->api.Restores().at(0).file, "bytes");
  EXPECT_EQ(devices[0]->api.Restores().at(0).fields,
            (std::map<std::string, std::string>{{"a\"b", "1"}, {"screenId", "F"}}));
  EXPECT_FALSE(devices[1]->api.Restores().at(0).file.has_value()) << "empty bytes send no file part";
  EXPECT_EQ(devices[1]->api.Restores().at(0).appId, "app");
}

TEST(OriginPointCodecTest, SnapshotRepliesAreStrictStandardBase64) {
  using Status = diagnostics::SnapshotReply::Status;
  struct Case {
    std::string reply;
    Status status;
    std::string bytes;
  };
  const Case cases[] = {
      {R"({"file":"QUJD"})", Status::kOk, "ABC"},
      {R"({"file":"QUI="})", Status::kOk, "AB"},
      {R"({"file":"QQ=="})", Status::kOk, "A"},
      {"{\"file\":\"QU\\r\\nJD\"}", Status::kOk, "ABC"},
      {R"({"FILE":"QUJD","size":3})", Status::kOk, "ABC"},
      {R"({"file":"QUJD\u0051UJD"})", Status::kOk, "ABCABC"},
      {R"({"file":""})", Status::kOk, ""},
      {R"({"file":null})", Status::kOk, ""},
      {"null", Status::kOk, ""},
      {"{}", Status::kOk, ""},
      {R"({"file":"QUJ"})", Status::kBadBase64, ""},
      {R"({"file":"QQ="})", Status::kBadBase64, ""},
      {R"({"file":"Q==="})", Status::kBadBase64, ""},
      {R"({"file":"QQ==QUJD"})", Status::kBadBase64, ""},
      {R"({"file":"QU-D"})", Status::kBadBase64, ""},
      {R"({"file":"QUJD "})", Status::kBadBase64, ""},
      {R"({"file":12})", Status::kUndecodable, ""},
      {R"({"file":["QUJD"]})", Status::kUndecodable, ""},
      {R"({"file":"QUJD")", Status::kUndecodable, ""},
      {"[]", Status::kUndecodable, ""},
  };
  for (const Case& c : cases) {
    diagnostics::SnapshotReply r = diagnostics::DecodeSnapshotReply(c.reply);
    EXPECT_EQ(r.status, c.status) << c.reply;
    EXPECT_EQ(r.bytes, c.bytes) << c.reply;
    EXPECT_EQ(static_cast<bool>(r.error), c.status != Status::kOk) << c.reply;
  }
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  for (size_t cut = 0; cut < 4; ++cut) {
    std::string bytes = all.substr(cut);
    vyx::Result<std::string> back = diagnostics::DecodeBase64Strict(SimOriginPointApi::Base64(bytes));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back.value(), bytes);
  }
}

}  // namespace
}  // namespace pylora::diagtest
