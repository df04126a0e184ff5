// Generation of new packets from loose ".cfg" files and firmware images, the
// manifest and manufacturer documents, and plain upgrade archives; outputs
// read back by python's zipfile and by our import reader.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "cabinetpacket/capture_logger.h"
#include "cabinetpacket/internal/cabinetpacketmanager/context.h"
#include "cabinetpacket/internal/cabinetpacketmanager/vyx/packet_generator.h"
#include "cabinetpacket/internal/cabinetpacketmanager/vyx/vyx_manager.h"
#include "cabinetpacket/internal/cabinetpacketmanager/vyx/vyx_reader.h"
#include "cabinetpacket/internal/common/packet_files.h"
#include "support/cabinetpacket/packet_builder.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "vyxcbb/vyxcore/platform.h"

namespace pylora::cabinetpacket {
namespace {

namespace fs = std::filesystem;
using namespace testsupport::cabinet;
using testing::CaptureLogger;

// Prints {"outer": [[name, flag_bits, compress_type, external_attr, hex]],
// "inner": [...]} of an archive; with passwords the entry "package" of the
// outer layer is read as the inner layer.
constexpr const char* kPythonLister = R"PY(
import io, json, sys, zipfile
path, outer_pw, inner_pw = sys.argv[1:4]
def rows(z, pw):
    return [[i.filename, i.flag_bits, i.compress_type, i.external_attr,
             z.read(i, pwd=pw.encode() if pw else None).hex()] for i in z.infolist()]
outer = zipfile.ZipFile(path)
out = {"outer": rows(outer, outer_pw)}
if inner_pw:
    out["inner"] = rows(zipfile.ZipFile(io.BytesIO(outer.read("package", pwd=outer_pw.encode()))), inner_pw)
print(json.dumps(out))
)PY";

struct Entry {
  std::string name;
  int flags = 0;
  int method = 0;
  uint32_t attrs = 0;
  std::string data;
};

std::string Unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// The layers of an archive file as python reads them.
std::map<std::string, std::vector<Entry>> ListWithPython(const std::string& path, std::string_view outerPassword = {},
                                                         std::string_view innerPassword = {}) {
  // The listing carries every entry's bytes: far more than a run keeps by default.
  auto run = vyx::platform::RunProcess(
      "/usr/bin/python3", {"-c", kPythonLister, path, std::string(outerPassword), std::string(innerPassword)},
      vyx::platform::kProcessTimeout, 256u << 20);
  EXPECT_TRUE(run.ok());
  std::map<std::string, std::vector<Entry>> layers;
  if (!run.ok()) return layers;
  EXPECT_EQ(run.value().status, 0) << run.value().output;
  if (run.value().status != 0) return layers;
  nlohmann::json doc = nlohmann::json::parse(run.value().output);
  for (const auto& [layer, rows] : doc.items()) {
    for (const auto& row : rows) {
      layers[layer].push_back({row[0], row[1].get<int>(), row[2].get<int>(), row[3].get<uint32_t>(), Unhex(row[4])});
    }
  }
  return layers;
}

std::vector<std::string> Names(const std::vector<Entry>& entries) {
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  return names;
}

std::map<std::string, std::string> ByName(const std::vector<Entry>& entries) {
  std::map<std::string, std::string> out;
  for (const auto& e : entries) out[e.name] = e.data;
  return out;
}

// Everything under a folder, relative paths.
std::set<std::string> Tree(const fs::path& root) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) out.insert(fs::relative(e.path(), root).string());
  return out;
}

using testsupport::WaitFor;

class GenerationTest : public ::testing::Test {
 protected:
  GenerationTest() {
    fs::create_directories(work_);
    fs::create_directories(in_);
    fs::create_directories(out_);
    fs::create_directories(tmp_);
  }

  PacketGenerator Generator() { return PacketGenerator(settings_, log_, work_, tmp_); }

  std::string Input(const std::string& name, const std::string& bytes) {
    std::string path = (in_ / name).string();
    testsupport::WriteText(path, bytes);
    return path;
  }

  // The manifest and manufacturer list of a packet of these configurations.
  void WriteDocuments(const std::vector<Cfg>& cfgs) {
    ASSERT_FALSE(Generator().GenerateManifest(MakeManifest("Gen", "20240102030405", cfgs), "manifest.json"));
    ASSERT_FALSE(Generator().GenerateManufacture({{"0x01", "Maker", "Maker", 1}}, "manufacturer.json"));
  }

  testsupport::TempDir dir_;
  fs::path work_ = dir_.Path() / "work";
  fs::path in_ = dir_.Path() / "in";
  fs::path out_ = dir_.Path() / "out";
  fs::path tmp_ = dir_.Path() / "tmp";
  PacketSettings settings_ = TestSettings();
  CaptureLogger log_;
};

TEST_F(GenerationTest, TwoCfgsAndAnImageMakeAPacketWhoseInnerLayerHoldsSixEncryptedEntries) {
  Cfg panel = MakeCfg("Panel", {MakeMode(1, "Normal", true)});
  Cfg side = MakeCfg("Side");
  std::string panelCfg = Input("Panel.cfg", panel.Build());
  std::string sideCfg = Input("Side.cfg", side.Build());
  std::string fwZip = NoiseBytes(200 * 1024);
  std::string fwIni = "[card]\nname=Panel\n";
  std::string image = Input("Panel_image.zip", MakeZip({{"Panel_fw.zip", fwZip}, {"Panel_fw.ini", fwIni}}));
  WriteDocuments({panel, side});
  std::string manifest = testsupport::ReadText(work_ / "manifest.json");
  std::string manufacturer = testsupport::ReadText(work_ / "manufacturer.json");
  // A stale file where the temporary inner archive goes.
  testsupport::WriteText(out_ / "package", "stale");

  std::string vyxPath = (out_ / "new.vyx").string();
  ASSERT_FALSE(Generator().GenerateVyxFile({panelCfg, sideCfg}, {image}, vyxPath));

  EXPECT_FALSE(fs::exists(out_ / "package"));
  EXPECT_EQ(Tree(out_), std::set<std::string>{"new.vyx"});
  EXPECT_EQ(fs::status(vyxPath).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  // Copies, documents and the firmware copy are all gone; the sources stay.
  EXPECT_TRUE(Tree(work_).empty()) << fmt::format("{}", fmt::join(Tree(work_), " "));
  EXPECT_TRUE(fs::exists(panelCfg) && fs::exists(image));

  auto layers = ListWithPython(vyxPath, kOuterPassword, kInnerPassword);
  ASSERT_EQ(Names(layers["outer"]), std::vector<std::string>{"package"});
  const auto& inner = layers["inner"];
  ASSERT_EQ(inner.size(), 6u);
  std::vector<std::string> names = Names(inner);
  std::vector<std::string> firstFour(names.begin(), names.begin() + 4);
  EXPECT_EQ(firstFour, (std::vector<std::string>{"Panel.cfg", "Side.cfg", "manifest.json", "manufacturer.json"}));
  for (const auto& e : inner) {
    EXPECT_EQ(e.flags & 1, 1) << e.name << " is not encrypted";
    EXPECT_EQ(e.method, 8) << e.name;
  }
  auto bytes = ByName(inner);
  EXPECT_EQ(bytes["Panel.cfg"], testsupport::ReadText(panelCfg));
  EXPECT_EQ(bytes["Side.cfg"], testsupport::ReadText(sideCfg));
  EXPECT_EQ(bytes["manifest.json"], manifest);
  EXPECT_EQ(bytes["manufacturer.json"], manufacturer);
  EXPECT_EQ(bytes["Panel_fw.zip"], fwZip);
  EXPECT_EQ(bytes["Panel_fw.ini"], fwIni);

  // Our own import reader takes the packet.
  VyxPacketReader reader(settings_, log_, log_, (dir_.Path() / "lib").string());
  auto packet = reader.getVyxInfoFromBytes("new.vyx", testsupport::ReadText(vyxPath));
  ASSERT_TRUE(packet.ok()) << packet.error().Message();
  EXPECT_EQ(packet.value().baseInfo.PackName, "Gen");
  EXPECT_EQ(packet.value().files.size(), 6u);
}

TEST_F(GenerationTest, ImageEntriesLoseTheirFoldersAndFolderEntriesAreSkipped) {
  Cfg panel = MakeCfg("Panel");
  std::string cfg = Input("Panel.cfg", panel.Build());
  std::string image = Input("img.zip", MakeZip({{"fw/", "", false, false},
                                                {"fw/Panel_fw.zip", "zip bytes"},
                                                {"win\\Panel_fw.ini", "ini bytes"},
                                                {"a\\b/c.dat", "c bytes"}}));
  WriteDocuments({panel});
  std::string vyxPath = (out_ / "new.vyx").string();
  ASSERT_FALSE(Generator().GenerateVyxFile({cfg}, {image}, vyxPath));

  auto bytes = ByName(ListWithPython(vyxPath, kOuterPassword, kInnerPassword)["inner"]);
  EXPECT_EQ(bytes, (std::map<std::string, std::string>{{"Panel.cfg", testsupport::ReadText(cfg)},
                                                       {"manifest.json", bytes["manifest.json"]},
                                                       {"manufacturer.json", bytes["manufacturer.json"]},
                                                       {"Panel_fw.zip", "zip bytes"},
                                                       {"Panel_fw.ini", "ini bytes"},
                                                       {"c.dat", "c bytes"}}));
}

TEST_F(GenerationTest, AnOutputPathWithOnlyBackslashesBuildsTheInnerArchiveInTheWorkingFolder) {
  Cfg panel = MakeCfg("Panel");
  std::string cfg = Input("Panel.cfg", panel.Build());
  WriteDocuments({panel});
  testsupport::WriteText(work_ / "package", "stale");

  ASSERT_FALSE(Generator().GenerateVyxFile({cfg}, {}, "out\\new.vyx"));

  EXPECT_TRUE(log_.Has("INFO get subPath filed"));
  EXPECT_EQ(Tree(work_), std::set<std::string>{"out\\new.vyx"});
  auto layers = ListWithPython((work_ / "out\\new.vyx").string(), kOuterPassword, kInnerPassword);
  EXPECT_EQ(Names(layers["inner"]), (std::vector<std::string>{"Panel.cfg", "manifest.json", "manufacturer.json"}));
}

TEST_F(GenerationTest, WithoutAManifestTheInnerArchiveFailsAndTheCfgCopiesStay) {
  std::string cfg = Input("Panel.cfg", MakeCfg("Panel").Build());
  std::string image = Input("img.zip", MakeZip({{"Panel_fw.zip", "zip"}}));
  ASSERT_FALSE(Generator().GenerateManufacture({}, "manufacturer.json"));

  vyx::Error err = Generator().GenerateVyxFile({cfg}, {image}, (out_ / "new.vyx").string());

  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "open " + (work_ / "manifest.json").string() + ": No such file or directory");
  EXPECT_TRUE(log_.Mentions("ERROR CreateInnerZip error: "));
  EXPECT_TRUE(fs::exists(work_ / "Panel.cfg"));
  EXPECT_FALSE(fs::exists(work_ / "img.zip"));
  EXPECT_FALSE(fs::exists(out_ / "new.vyx"));
}

TEST_F(GenerationTest, InputFailuresAreLoggedWithTheirStep) {
  std::string cfg = Input("Panel.cfg", MakeCfg("Panel").Build());
  std::string notZip = Input("fw.img", "no archive");
  struct Case {
    std::vector<std::string> cfgs, images;
    std::string logged, error;
  } cases[] = {
      {{(in_ / "missing.cfg").string()}, {}, "ERROR CopyCfgFile failed ", "open " + (in_ / "missing.cfg").string()},
      {{cfg}, {(in_ / "missing.zip").string()}, "ERROR Copyfirmware failed ", "open " + (in_ / "missing.zip").string()},
      {{cfg}, {notZip}, "ERROR image readImage failed: ", "failed to create zip reader: zip: not a valid zip file"},
  };
  for (const auto& c : cases) {
    log_.Clear();
    vyx::Error err = Generator().GenerateVyxFile(c.cfgs, c.images, (out_ / "new.vyx").string());
    ASSERT_TRUE(err) << c.logged;
    EXPECT_EQ(err.Text().rfind(c.error, 0), 0u) << err.Text();
    EXPECT_TRUE(log_.Mentions(c.logged)) << c.logged;
  }
}

TEST_F(GenerationTest, FilesAlreadyInTheWorkingFolderAreNeitherEmptiedNorRemoved) {
  Cfg panel = MakeCfg("Panel");
  std::string cfgBytes = panel.Build();
  std::string imageBytes = MakeZip({{"Panel_fw.zip", "zip"}});
  testsupport::WriteText(work_ / "Panel.cfg", cfgBytes);
  testsupport::WriteText(work_ / "img.zip", imageBytes);
  WriteDocuments({panel});

  ASSERT_FALSE(Generator().GenerateVyxFile({"Panel.cfg"}, {"img.zip"}, (out_ / "new.vyx").string()));

  EXPECT_EQ(testsupport::ReadText(work_ / "Panel.cfg"), cfgBytes);
  EXPECT_EQ(testsupport::ReadText(work_ / "img.zip"), imageBytes);
  auto bytes = ByName(ListWithPython((out_ / "new.vyx").string(), kOuterPassword, kInnerPassword)["inner"]);
  EXPECT_EQ(bytes["Panel.cfg"], cfgBytes);
}

// ---- manifest and manufacturer documents ----

TEST_F(GenerationTest, TheManifestListsTwoFilesThenThreePerCabinet) {
  VyxInfo info = MakeManifest("Gen", "20240102030405", {MakeCfg("Panel"), MakeCfg("Side")});
  info.Package.Desc.Organization = "A<B>&C";
  info.Package.Desc.OrganizationID = "0x07";
  info.FactoryName = "old";
  info.Package.Files = std::vector<File>{{"stale", "x"}};
  (*info.Package.Cabinets)[0].FirmwareFile = "Panel_fw.abcde";
  (*info.Package.Cabinets)[1].FirmwareFile = "固件包.zip";
  (*info.Package.Cabinets)[1].Class = "module";
  ASSERT_FALSE(Generator().GenerateManifest(info, "manifest.json"));

  std::string text = testsupport::ReadText(work_ / "manifest.json");
  EXPECT_EQ(text.rfind("{\n  \"cogToolVersion\": \"2.0.1\",\n  \"formatVersion\": 3,\n", 0), 0u) << text;
  EXPECT_EQ(text.substr(text.size() - 3), "\n}\n");
  EXPECT_NE(text.find("A\\u003cB\\u003e\\u0026C"), std::string::npos);
  auto doc = nlohmann::json::parse(text);
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& f : doc["cabinetPackage"]["files"]) files.emplace_back(f["type"], f["file"]);
  EXPECT_EQ(files, (std::vector<std::pair<std::string, std::string>>{{"manifest", "manifest.json"},
                                                                    {"manufacturer", "manufacturer.json"},
                                                                    {"cabinetConfig", "Panel.cfg"},
                                                                    {"firmware", "Panel_fw.zip"},
                                                                    {"ini", "Panel_fw.ini"},
                                                                    {"cabinetConfig", "Side.cfg"},
                                                                    {"firmware", "固件zip"},
                                                                    {"ini", "固件ini"}}));
  for (const auto& cabinet : doc["cabinetPackage"]["cabinets"]) {
    EXPECT_EQ(cabinet["manufacturername"], "A<B>&C");
    EXPECT_EQ(cabinet["manufacturerId"], "0x07");
    EXPECT_EQ(cabinet["class"], "cabinet");
  }
  EXPECT_EQ(doc["cabinetPackage"]["cabinets"][1]["firmwareFile"], "固件包.zip");
  EXPECT_EQ(doc["factoryName"], "A<B>&C");
}

TEST_F(GenerationTest, AManifestWithoutCabinetsKeepsItsFilesAndFactoryName) {
  VyxInfo info = MakeManifest("Gen", "20240102030405", {});
  info.FactoryName = "Kept";
  info.Package.Files = std::vector<File>{{"stale", "x.bin"}};
  ASSERT_FALSE(Generator().GenerateManifest(info, "manifest.json"));
  auto doc = nlohmann::json::parse(testsupport::ReadText(work_ / "manifest.json"));
  EXPECT_EQ(doc["cabinetPackage"]["files"], nlohmann::json::parse(R"([{"type":"stale","file":"x.bin"}])"));
  EXPECT_EQ(doc["factoryName"], "Kept");
}

TEST_F(GenerationTest, AFirmwareFileOfFourCharactersFailsAndWritesNothing) {
  testsupport::WriteText(work_ / "manifest.json", "earlier");
  VyxInfo info = MakeManifest("Gen", "20240102030405", {MakeCfg("Panel")});
  (*info.Package.Cabinets)[0].FirmwareFile = "a.zi";
  vyx::Error err = Generator().GenerateManifest(info, "manifest.json");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "firmwareFile too short: a.zi");
  EXPECT_EQ(testsupport::ReadText(work_ / "manifest.json"), "earlier");
}

TEST_F(GenerationTest, TheManufacturerListIsWrittenIndentedByTwoBlanks) {
  ASSERT_FALSE(Generator().GenerateManufacture({{"0x01", "M&N", "名", 1}}, "manufacturer.json"));
  EXPECT_EQ(testsupport::ReadText(work_ / "manufacturer.json"),
            "{\n  \"manufacturers\": [\n    {\n      \"id\": \"0x01\",\n      \"name\": \"M\\u0026N\",\n"
            "      \"zh_name\": \"名\",\n      \"Visible\": 1\n    }\n  ]\n}\n");
}

// ---- upgrade archives ----

TEST_F(GenerationTest, TheFirmwareFileGoesInWholeOrGivesTheZipEntriesOfAnImage) {
  std::string bin1 = Input("Panel.bin", "bin one");
  std::string bin2 = Input("Other.bin", NoiseBytes(4096));
  std::string plainFw = MakeZip({{"inside.bin", "not taken"}});
  struct Case {
    std::string file, bytes;
    std::map<std::string, std::string> firmware;  // expected firmware entries
  } cases[] = {
      {"fw.zip", plainFw, {{"fw.zip", plainFw}}},
      {"fw.pkg", MakeZip({{"x.zip", "x zip"}, {"x.ini", "x ini"}}), {{"x.zip", "x zip"}}},
      {"FW.ZIP", MakeZip({{"y.zip", "y zip"}, {"y.ini", "y ini"}}), {{"y.zip", "y zip"}}},
      {"fw.zipx", plainFw, {{"fw.zipx", plainFw}}},
      {"fw.zip.v2", MakeZip({{"in.zip", "in zip"}}), {{"in.zip", "in zip"}}},
  };
  for (const auto& c : cases) {
    std::string fw = Input(c.file, c.bytes);
    std::map<std::string, std::string> want = c.firmware;
    want["Panel.bin"] = "bin one";
    want["Other.bin"] = testsupport::ReadText(bin2);

    auto archive = Generator().GenerateCabinetUpgradeFile({bin1, bin2}, fw);
    ASSERT_TRUE(archive.ok()) << c.file << ": " << archive.error().Text();
    std::string path = (out_ / "upgrade.zip").string();
    testsupport::WriteText(path, archive.value());
    auto entries = ListWithPython(path)["outer"];
    EXPECT_EQ(ByName(entries), want) << c.file;
    for (const auto& e : entries) {
      EXPECT_EQ(e.flags & 1, 0) << e.name;
      EXPECT_EQ(e.method, 8) << e.name;
      EXPECT_EQ(e.attrs, 0u) << e.name << " has a file mode";
    }
    EXPECT_TRUE(Tree(tmp_).empty()) << c.file;
  }
}

TEST_F(GenerationTest, TheUpgradeFileOfACfgTakesOnlyItsBinEntries) {
  std::string cfg = Input("Panel.cfg", MakeZip({{"Panel.bin", "panel bin"},
                                                {"config.json", "{}"},
                                                {"Mode.zip", "modes"},
                                                {"sub/Extra.bin", "extra bin"},
                                                {"Upper.BIN", "not a .bin"}}));
  std::string fw = Input("fw.zip", "firmware");

  auto archive = Generator().GenerateVyxUpgradeFile(cfg, fw);

  ASSERT_TRUE(archive.ok()) << archive.error().Text();
  std::string path = (out_ / "upgrade.zip").string();
  testsupport::WriteText(path, archive.value());
  EXPECT_EQ(ByName(ListWithPython(path)["outer"]),
            (std::map<std::string, std::string>{
                {"Panel.bin", "panel bin"}, {"Extra.bin", "extra bin"}, {"fw.zip", "firmware"}}));
  EXPECT_TRUE(Tree(tmp_).empty());
  EXPECT_TRUE(log_.Mentions("INFO GenerateVyxUpgradeFile binPath ["));
}

TEST_F(GenerationTest, AnEntryClimbingOutOfTheTemporaryFolderFailsAndWritesNothingOutside) {
  for (std::string name : {"../x.bin", "a/../../x.bin", "/x.bin"}) {
    fs::remove_all(tmp_);
    fs::create_directories(tmp_);
    std::string cfg = Input("Evil.cfg", MakeZip({{"a.bin", "fine"}, {name, "escaped"}}));

    auto archive = Generator().GenerateVyxUpgradeFile(cfg, Input("fw.zip", "fw"));

    ASSERT_FALSE(archive.ok()) << name;
    EXPECT_EQ(archive.error().Text(), "entry leaves target folder: " + name);
    EXPECT_TRUE(log_.Mentions("ERROR UnzipBinFiles failed entry leaves target folder: " + name));
    // Only the failed call's own folder is left, holding what came before.
    auto tree = Tree(tmp_);
    ASSERT_EQ(tree.size(), 2u) << name;
    EXPECT_EQ(tree.begin()->rfind("mytemp", 0), 0u);
    EXPECT_EQ(tree.rbegin()->substr(tree.rbegin()->size() - 6), "/a.bin");
    EXPECT_FALSE(fs::exists(dir_.Path() / "x.bin"));
  }
}

TEST(UnzipTargetFilesTest, AnEmptySuffixGivesTheArchivePathUnread) {
  auto list = UnzipTargetFiles("/no/such/fw.zip", "", "/no/such/folder");
  ASSERT_TRUE(list.ok()) << list.error().Text();
  EXPECT_EQ(list.value(), std::vector<std::string>{"/no/such/fw.zip"});
  EXPECT_FALSE(UnzipTargetFiles("/no/such/fw.zip", ".bin", "/no/such/folder").ok());
}

TEST(EntryTargetTest, NamesStayInTheirFolderOrAreRefused) {
  struct Case {
    std::string name;
    std::optional<std::string> target;
  } cases[] = {
      {"x.bin", "/d/x.bin"},
      {"a/b/x.bin", "/d/a/b/x.bin"},
      {"a/../x.bin", "/d/x.bin"},
      {"./a//x.bin", "/d/a/x.bin"},
      {"..x.bin", "/d/..x.bin"},
      {"..\\x.bin", "/d/..\\x.bin"},
      {"../x.bin", std::nullopt},
      {"a/../../x.bin", std::nullopt},
      {"/etc/x.bin", std::nullopt},
      {std::string("a\0/../../x.bin", 14), std::nullopt},
      {"a/..", std::nullopt},
  };
  for (const auto& c : cases) {
    auto target = EntryTarget("/d", c.name);
    if (c.target) {
      ASSERT_TRUE(target.ok()) << c.name;
      EXPECT_EQ(target.value(), *c.target);
    } else {
      ASSERT_FALSE(target.ok()) << c.name;
      EXPECT_EQ(target.error().Text(), "entry leaves target folder: " + c.name);
    }
  }
}

// ---- one generation at a time ----

TEST_F(GenerationTest, TwoGenerationsStartedTogetherRunOneAfterTheOther) {
  // Each generation blocks while copying its ".cfg" from a pipe until the
  // test feeds it.
  std::string fifoA = (in_ / "A.cfg").string();
  std::string fifoB = (in_ / "B.cfg").string();
  ASSERT_EQ(::mkfifo(fifoA.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(fifoB.c_str(), 0600), 0);
  // A writer can open a pipe without waiting only once a reader has it open.
  auto openedByReader = [](const std::string& fifo) {
    int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::fcntl(fd, F_SETFL, 0);
    return fd;
  };
  auto writeDocs = [&] {
    VyxInfo info = MakeManifest("Gen", "20240102030405", {});
    testsupport::WriteText(work_ / "manifest.json", ManifestText(info).value());
    testsupport::WriteText(work_ / "manufacturer.json", "{\"manufacturers\": []}\n");
  };
  writeDocs();

  CabinetContext ctx(TestSettings(), work_.string());
  vyx::Error errA, errB;
  std::atomic<int> started{0}, ended{0};
  std::thread a([&] {
    ++started;
    errA = ctx.Vyx().GenerateVyxFile({fifoA}, {}, (out_ / "a.vyx").string());
    ++ended;
  });
  std::thread b([&] {
    ++started;
    errB = ctx.Vyx().GenerateVyxFile({fifoB}, {}, (out_ / "b.vyx").string());
    ++ended;
  });
  // However the test ends, a generation still waiting on its pipe gets an
  // empty input, so that both threads can be joined.
  struct Joiner {
    std::function<void()> release;
    std::thread *a, *b;
    ~Joiner() {
      release();
      a->join();
      b->join();
    }
  } joiner{[&] {
             while (ended < 2) {
               for (const auto& fifo : {fifoA, fifoB}) {
                 int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
                 if (fd >= 0) ::close(fd);
               }
               std::this_thread::yield();
             }
           },
           &a, &b};

  std::string first, second;
  int fd = -1;
  ASSERT_TRUE(WaitFor([&] {
    if ((fd = openedByReader(fifoA)) >= 0) first = fifoA, second = fifoB;
    else if ((fd = openedByReader(fifoB)) >= 0) first = fifoB, second = fifoA;
    return fd >= 0;
  }));
  ASSERT_TRUE(WaitFor([&] { return started == 2; }));
  // While the first is held, the second does not start within a good while.
  int other = -1;
  EXPECT_FALSE(WaitFor([&] { return (other = openedByReader(second)) >= 0; }, std::chrono::milliseconds(500)));
  if (other >= 0) ::close(other);

  std::string cfgFirst = MakeCfg("First").Build();
  ASSERT_TRUE(vyx::platform::WriteAll(fd, cfgFirst));
  ::close(fd);
  // The first finished (its documents removed) before the second opens its pipe.
  ASSERT_TRUE(WaitFor([&] { return (fd = openedByReader(second)) >= 0; }));
  EXPECT_FALSE(fs::exists(work_ / "manifest.json"));
  writeDocs();
  std::string cfgSecond = MakeCfg("Second").Build();
  ASSERT_TRUE(vyx::platform::WriteAll(fd, cfgSecond));
  ::close(fd);
  ASSERT_TRUE(WaitFor([&] { return ended == 2; }));

  EXPECT_FALSE(errA) << errA.Text();
  EXPECT_FALSE(errB) << errB.Text();
  std::string firstVyx = (out_ / (first == fifoA ? "a.vyx" : "b.vyx")).string();
  std::string secondVyx = (out_ / (first == fifoA ? "b.vyx" : "a.vyx")).string();
  auto firstInner = ByName(ListWithPython(firstVyx, kOuterPassword, kInnerPassword)["inner"]);
  auto secondInner = ByName(ListWithPython(secondVyx, kOuterPassword, kInnerPassword)["inner"]);
  std::string firstName = fs::path(first).filename().string();
  std::string secondName = fs::path(second).filename().string();
  EXPECT_EQ(firstInner[firstName], cfgFirst);
  EXPECT_EQ(secondInner[secondName], cfgSecond);
}

}  // namespace
}  // namespace pylora::cabinetpacket
