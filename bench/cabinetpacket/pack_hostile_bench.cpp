// Peak memory of the pack route under what a hostile client or device
// sends, each beside its bound: one device answering three small packets
// that unpack to gigabytes, six large local files named in one request, three
// such requests at once, and a 99 MiB body. The devices run in a child
// process, so their memory is not counted; the server runs with its default
// pack budget.
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench_server.h"
#include "pack_requests.h"
#include "cabinetpacket/api/model/pack.h"
#include "cabinetpacket/internal/common/packet_settings.h"
#include "cabinetpacket/plugin.h"
#include "common/json/json.h"
#include "plugin/datacenter/datacenter.h"
#include "plugin/protocolhandler/http/cabinet/cabinet_handler.h"
#include "plugin/protocolhandler/http/cabinet/vyx_files.h"
#include "plugin/protocolhandler/http/web/webserver_component.h"
#include "support/devicesim/sim_device.h"
#include "vyxcbb/framework.h"
#include "vyxcbb/vyxcore/core.h"
#include "vyxcbb/vyxloader/loader.h"

namespace {

namespace cp = pylora::cabinetpacket;
namespace fs = std::filesystem;
constexpr double kMiB = 1048576.0;

// Two devices: the first answers three packets that unpack to 850 MiB each
// (as a hostile device did), the second three of 200 MiB each, so that the
// first fits the budget and the next does not.
constexpr uint64_t kHugePacket = uint64_t{850} << 20;
constexpr uint64_t kLargePacket = uint64_t{200} << 20;
std::string DeviceIp(int i) { return fmt::format("127.0.0.{}", 61 + i); }

int ServeDevices(uint16_t port) {
  auto settings = cp::LoadPacketSettings(cp::DefaultPacketSettingsPath());
  if (!settings.ok()) return 1;
  std::vector<std::unique_ptr<devicesim::SimDevice>> devices;
  size_t served = 0;
  for (int d = 0; d < 2; ++d) {
    std::vector<std::pair<std::string, std::string>> packets;
    for (int i = 0; i < 3; ++i) {
      const std::string name = fmt::format("D{}P{}", d, i);
      packets.emplace_back(name + ".vyx",
                           benchpack::InflatingPacket(settings.value(), name, d == 0 ? kHugePacket : kLargePacket));
    }
    std::string text = benchpack::UnzipAnswer(packets);
    served += text.size();
    auto answer = devicesim::Answer::Envelope(0, "Success", std::move(text));
    auto sim = std::make_unique<devicesim::SimDevice>(devicesim::SimDevice::Options{DeviceIp(d), port});
    if (sim->Start()) return 1;
    sim->On("GET", pylora::httphandler::cabinet::kVyxFileUnzipPath, std::move(answer));
    devices.push_back(std::move(sim));
  }
  std::fprintf(stderr, "devices answer %.1f MiB of JSON in all\n", served / kMiB);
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
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CurlWrite);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 600L);
  if (CURLcode rc = curl_easy_perform(curl); rc != CURLE_OK) answer = curl_easy_strerror(rc);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return answer.size() > 200 ? answer.substr(0, 200) + fmt::format("...({} bytes)", answer.size()) : answer;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--devices") return ServeDevices(static_cast<uint16_t>(std::atoi(argv[2])));

  const fs::path dir = fs::temp_directory_path() / fmt::format("pack-hostile-bench-{}", ::getpid());
  // The clients' files and exports: a save path in the server's own folders is refused.
  const fs::path work = fs::temp_directory_path() / fmt::format("pack-hostile-work-{}", ::getpid());
  fs::create_directories(work);
  const uint16_t webPort = benchtools::FreePort();
  pylora::SetDataCenterFiles({(dir / "runtime.toml").string(), (dir / "UserConfig").string()});
  benchtools::MakeProgramFolder(dir, fmt::format("[ServerPort]\n  HttpPort = {}\n", webPort));

  benchtools::Child devices = benchtools::SpawnSelf({"--devices", std::to_string(benchtools::FreePort())});
  if (devices.pid < 0) {
    std::fprintf(stderr, "the simulated devices did not start\n");
    return 1;
  }

  vyx::RegisterFrameworkPlugins();
  pylora::RegisterDataCenterPlugin();
  pylora::RegisterWebServerPlugin();
  pylora::httphandler::RegisterCabinetHandlerPlugin();
  pylora::RegisterCabinetPacketPlugin();
  // The shipped body limit (100 MiB) and the handler's default budget.
  auto loader = benchtools::StartLoader(benchtools::LoaderConfig(
      "", "", fmt::format(R"({{"logRootPath":"{}","taskRecover":true}})", (dir / "dumps").string()),
      fmt::format(R"([[objects.object]]
componentID = "go.pylora.protocolhandler.http.web.webserver"
objectName = "protocolhandler.http.web.webserver"
initParm = '{{"listen":"127.0.0.1:{}","bodyLimit":100}}'
[[objects.object]]
componentID = "go.pylora.protocolhandler.http.cabinet.cabinet"
objectName = "protocolhandler.http.cabinet.cabinet"
)",
                  webPort)));
  if (!loader) return 1;
  auto dc = std::dynamic_pointer_cast<pylora::DataCenter>(vyx::FindObject("datacenter"));
  (void)dc->SetData(pylora::DataCenterMemDataDeviceAppID, std::string("bench-app"));
  for (int d = 0; d < 2; ++d) benchtools::PutDevice(*dc, DeviceIp(d), devices.port, {}, true);
  curl_global_init(CURL_GLOBAL_DEFAULT);

  auto request = [&](int64_t type, std::vector<cp::VyxPackInfo> infos, const std::string& out) {
    return benchpack::PackRequest(type, std::move(infos), (work / out).string());
  };
  const double budget = static_cast<double>(pylora::httphandler::kDefaultPackBudget);
  bool met = true;
  auto measure = [&](const char* name, double bound, const std::function<std::string()>& run) {
    const size_t before = benchtools::CurrentRss();
    benchtools::ResetPeakRss();
    const std::string answer = run();
    const size_t growth = benchtools::PeakRssBytes() - before;
    met = met && growth < bound;
    std::printf("%-44s peak RSS growth %7.1f MiB, bound %6.1f MiB: %s\n    answer %s\n", name, growth / kMiB,
                bound / kMiB, growth < bound ? "within" : "PAST", answer.c_str());
  };
  // Warm the server's threads and buffers.
  (void)Post(webPort, request(2, {benchpack::PackInfo(cp::LocalLibrary, (dir / "none.vyx").string(), "N")}, "warm"));

  for (int d = 0; d < 2; ++d) {
    const std::string key = fmt::format("{}:{}", DeviceIp(d), devices.port);
    std::vector<cp::VyxPackInfo> infos;
    for (int i = 0; i < 3; ++i) {
      infos.push_back(benchpack::PackInfo(cp::DeviceLibrary, key, fmt::format("D{}P{}", d, i)));
    }
    const uint64_t each = d == 0 ? kHugePacket : kLargePacket;
    measure(fmt::format("device: 3 packets unpacking to {} MiB each", each >> 20).c_str(), budget,
            [&] { return Post(webPort, request(1, infos, fmt::format("out-device{}", d))); });
  }

  // Six sparse files of 120 MiB: reading them takes memory, not disk.
  std::vector<cp::VyxPackInfo> locals;
  for (int i = 0; i < 6; ++i) {
    const std::string path = (work / fmt::format("big{}.vyx", i)).string();
    int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0 || ::ftruncate(fd, off_t{120} << 20) != 0) return 1;
    ::close(fd);
    locals.push_back(benchpack::PackInfo(cp::LocalLibrary, path, fmt::format("B{}", i)));
  }
  measure("6 local files of 120 MiB", budget, [&] { return Post(webPort, request(1, locals, "out-local")); });
  measure("3 such requests at once (2 run, 1 refused)", 2 * budget, [&] {
    std::vector<std::string> answers(3);
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) {
      threads.emplace_back([&, i] { answers[i] = Post(webPort, request(1, locals, fmt::format("out-local{}", i))); });
    }
    for (std::thread& t : threads) t.join();
    return fmt::format("{}\n    answer {}\n    answer {}", answers[0], answers[1], answers[2]);
  });

  const size_t kBody = size_t{99} << 20;
  std::string broken = R"({"packType":)";
  broken.append(kBody - broken.size(), 'A');
  std::string named = R"({"packType":3,"exportPath":"/tmp/x","exportName":")";
  named.append(kBody - named.size() - 2, 'A');
  named += "\"}";
  measure("99 MiB body, no JSON", 2.0 * kBody, [&] { return Post(webPort, broken); });
  measure("99 MiB body, invalid request with a long name", 2.0 * kBody, [&] { return Post(webPort, named); });
  std::printf("all within their bounds: %s\n", met ? "yes" : "no");

  (void)loader->Stop();
  benchtools::StopChild(devices);
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::remove_all(work, ec);
  return met ? 0 : 1;
}
