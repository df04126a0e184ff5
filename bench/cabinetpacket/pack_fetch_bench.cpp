// Peak memory of a split packing through the cabinet packet handler: four
// simulated devices (in a child process, so their memory is not counted)
// each serve one 32 MiB packet; the same split from four local files runs
// beside it in the same process as the reference. Goal: the peak resident
// growth of the device split stays under 4 times the packets' total. The
// split holds more than the default pack budget, so the handler gets 1 GiB.
#include <curl/curl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_server.h"
#include "cabinetpacket/api/model/pack.h"
#include "cabinetpacket/internal/common/packet_settings.h"
#include "cabinetpacket/plugin.h"
#include "common/json/json.h"
#include "plugin/datacenter/datacenter.h"
#include "plugin/protocolhandler/http/cabinet/cabinet_handler.h"
#include "plugin/protocolhandler/http/cabinet/vyx_files.h"
#include "plugin/protocolhandler/http/web/webserver_component.h"
#include "support/cabinetpacket/packet_builder.h"
#include "support/devicesim/sim_device.h"
#include "vyxcbb/framework.h"
#include "vyxcbb/vyxcore/core.h"
#include "vyxcbb/vyxloader/loader.h"

namespace {

namespace cp = pylora::cabinetpacket;
namespace fs = std::filesystem;
constexpr int kDevices = 4;
constexpr size_t kPacketBytes = 32u << 20;
constexpr const char* kDate = "20240102030405";

std::string MakeOnePacket(int i, const cp::PacketSettings& s) {
  using namespace testsupport::cabinet;
  Packet p = MakePacket(fmt::format("P{}", i), {MakeCfg(fmt::format("C{}", i))}, kDate);
  // Firmware that does not compress, so the packet is about 32 MiB.
  p.inner.push_back({fmt::format("fw{}.bin", i), NoiseBytes(kPacketBytes - (64 << 10), static_cast<uint32_t>(i + 1)),
                     true, false});
  return p.Build(s.outerPassword.View(), s.innerPassword.View());
}

std::string DeviceIp(int i) { return fmt::format("127.0.0.{}", 41 + i); }

// The child: four devices on one port, each answering its packet.
int ServeDevices(uint16_t port) {
  auto settings = cp::LoadPacketSettings(cp::DefaultPacketSettingsPath());
  if (!settings.ok()) return 1;
  std::vector<std::unique_ptr<devicesim::SimDevice>> devices;
  for (int i = 0; i < kDevices; ++i) {
    pylora::httphandler::cabinet::DeviceVyxFileRsp rsp;
    rsp.VyxFiles.push_back({fmt::format("P{}.vyx", i), {MakeOnePacket(i, settings.value())}});
    auto answer = devicesim::Answer::Envelope(0, "Success", pylora::json::Encode(rsp));
    auto d = std::make_unique<devicesim::SimDevice>(devicesim::SimDevice::Options{DeviceIp(i), port});
    if (d->Start()) return 1;
    d->On("GET", pylora::httphandler::cabinet::kVyxFileUnzipPath, std::move(answer));
    devices.push_back(std::move(d));
  }
  std::printf("%u\n", port);
  std::fflush(stdout);
  benchtools::WaitForClose(STDIN_FILENO);
  return 0;
}

size_t CurlWrite(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

std::string Post(uint16_t port, const std::string& body) {
  std::string answer;
  CURL* curl = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  const std::string url = fmt::format("http://127.0.0.1:{}/api/v1/pylora/cabinet/vyxfiles/pack", port);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CurlWrite);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 600L);
  if (CURLcode rc = curl_easy_perform(curl); rc != CURLE_OK) answer = curl_easy_strerror(rc);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return answer;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--devices") return ServeDevices(static_cast<uint16_t>(std::atoi(argv[2])));

  const fs::path dir = fs::temp_directory_path() / fmt::format("pack-fetch-bench-{}", ::getpid());
  const uint16_t webPort = benchtools::FreePort();
  pylora::SetDataCenterFiles({(dir / "runtime.toml").string(), (dir / "UserConfig").string()});
  // The server takes its port from the program folder's runtime file.
  benchtools::MakeProgramFolder(dir, fmt::format("[ServerPort]\n  HttpPort = {}\n", webPort));

  benchtools::Child devices = benchtools::SpawnSelf({"--devices", std::to_string(benchtools::FreePort())});
  if (devices.pid < 0) {
    std::fprintf(stderr, "the simulated devices did not start\n");
    return 1;
  }
  auto settings = cp::LoadPacketSettings(cp::DefaultPacketSettingsPath());
  if (!settings.ok()) {
    std::fprintf(stderr, "%s\n", settings.error().Text().c_str());
    return 1;
  }

  vyx::RegisterFrameworkPlugins();
  pylora::RegisterDataCenterPlugin();
  pylora::RegisterWebServerPlugin();
  pylora::httphandler::RegisterCabinetHandlerPlugin();
  pylora::RegisterCabinetPacketPlugin();
  auto loader = benchtools::StartLoader(benchtools::LoaderConfig(
      "", "", fmt::format(R"({{"logRootPath":"{}","taskRecover":true}})", (dir / "dumps").string()),
      fmt::format(R"([[objects.object]]
componentID = "go.pylora.protocolhandler.http.web.webserver"
objectName = "protocolhandler.http.web.webserver"
initParm = '{{"listen":"127.0.0.1:{}"}}'
[[objects.object]]
componentID = "go.pylora.protocolhandler.http.cabinet.cabinet"
objectName = "protocolhandler.http.cabinet.cabinet"
initParm = '{{"maxPackBytes":1073741824}}'
)",
                  webPort)));
  if (!loader) return 1;
  auto dc = std::dynamic_pointer_cast<pylora::DataCenter>(vyx::FindObject("datacenter"));
  (void)dc->SetData(pylora::DataCenterMemDataDeviceAppID, std::string("bench-app"));

  cp::PackVyxReq fromDevices, fromFiles;
  fromDevices.PackType = fromFiles.PackType = cp::SplitType;
  fromDevices.ExportPath = (dir / "out-devices").string();
  fromFiles.ExportPath = (dir / "out-files").string();
  for (int i = 0; i < kDevices; ++i) {
    const std::string key = fmt::format("{}:{}", DeviceIp(i), devices.port);
    benchtools::PutDevice(*dc, DeviceIp(i), devices.port, {}, true);
    cp::VyxPackInfo info;
    info.Source = cp::DeviceLibrary;
    info.DeviceKey = key;
    info.PackName = fmt::format("P{}", i);
    info.CreateTime = kDate;
    info.Cfgs = {cp::CabinetFileParam{"Maker", fmt::format("C{}", i), "", "", "", 0}};
    fromDevices.VyxInfos.push_back(info);
    info.Source = cp::LocalLibrary;
    info.DeviceKey.clear();
    info.LocalPath = (dir / fmt::format("P{}.vyx", i)).string();
    std::FILE* f = std::fopen(info.LocalPath.c_str(), "wb");
    const std::string bytes = MakeOnePacket(i, settings.value());
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    fromFiles.VyxInfos.push_back(info);
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);

  const double total = static_cast<double>(kDevices) * kPacketBytes;
  auto measure = [&](const char* name, const cp::PackVyxReq& request) {
    const size_t before = benchtools::CurrentRss();
    benchtools::ResetPeakRss();
    const std::string answer = Post(webPort, pylora::json::Encode(request));
    const size_t growth = benchtools::PeakRssBytes() - before;
    std::printf("%-22s peak RSS growth %7.1f MiB = %.2f x the packets (%.0f MiB); answer %s\n", name,
                growth / 1048576.0, growth / total, total / 1048576.0, answer.c_str());
    return growth;
  };
  const size_t files = measure("split of local files", fromFiles);
  const size_t fetched = measure("split from devices", fromDevices);
  std::printf("devices / local files: %.2f; goal: device split under 4.00 x the packets: %s\n",
              static_cast<double>(fetched) / static_cast<double>(files), fetched < 4 * total ? "met" : "missed");

  (void)loader->Stop();
  benchtools::StopChild(devices);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
