// The real program under what hostile clients and devices send, one case
// after another against one running program, each with the program's peak
// resident memory over its memory before the case, beside its bound:
//  1. a device answering the unzip call with three packets that unpack far
//     past the pack budget;
//  2. six large local files in one pack request, then three such at once;
//  3. 17 parse requests naming a FIFO at once, /health asked meanwhile;
//  4. one parse request naming 20,000 paths of 4,000 characters;
//  5. 8 pack bodies of 99 MiB at once;
//  6. a device sending 14 MiB reports on its channel as fast as it can;
//  7. a module file saved over the program's runtime.toml;
//  8. a cloud version name holding a NUL;
//  9. 200,000 manual discovery addresses in one request.
// The program runs from a program folder of its own with its shipped
// configuration on free ports; the devices run in a child process. It runs
// in a network namespace of its own (bench/run_hostile_bench.sh): the
// program listens on every address, and there that is loopback alone.
#include <fcntl.h>
#include <net/if.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench_tools.h"
#include "cabinetpacket/api/model/pack.h"
#include "cabinetpacket/internal/common/packet_settings.h"
#include "pack_requests.h"
#include "plugin/protocolhandler/http/cabinet/cabinet_handler.h"
#include "plugin/protocolhandler/http/cabinet/vyx_files.h"
#include "plugin/protocolhandler/http/web/web_server.h"
#include "support/devicesim/project_api.h"
#include "support/devicesim/sim_device.h"

namespace {

namespace cp = pylora::cabinetpacket;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr double kMiB = 1048576.0;
constexpr uint64_t kInflated = uint64_t{850} << 20;  // what each device packet unpacks to
constexpr int kReports = 16;
constexpr size_t kReport = size_t{14} << 20;
constexpr size_t kBody = size_t{99} << 20;
// The device whose packets are packed, and the one that sends reports.
constexpr const char* kPacketDeviceIp = "127.0.0.61";
constexpr const char* kReportDeviceIp = "127.0.0.62";
constexpr int kReportDeviceHost = 62;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

uint64_t FileSize(const fs::path& path) {
  std::error_code ec;
  const uint64_t size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

// The log's compressed backups in `folder`.
size_t Backups(const fs::path& folder) {
  size_t n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) n += e.path().extension() == ".gz" ? 1 : 0;
  return n;
}

// Bytes waiting in the kernel on the TCP connections of 127.0.0.x:`port`,
// sent or received; nullopt when there is none.
std::optional<uint64_t> QueuedBytes(int x, uint16_t port) {
  std::ifstream tcp("/proc/net/tcp");
  const std::string end = fmt::format("{:02X}00007F:{:04X}", x, port);
  std::optional<uint64_t> queued;
  std::string line;
  std::getline(tcp, line);
  while (std::getline(tcp, line)) {
    std::istringstream in(line);
    std::string sl, local, remote, state, queues;
    in >> sl >> local >> remote >> state >> queues;
    if ((local != end && remote != end) || state != "01" || queues.size() != 17) continue;
    queued = queued.value_or(0) + std::stoull(queues.substr(0, 8), nullptr, 16) +
             std::stoull(queues.substr(9), nullptr, 16);
  }
  return queued;
}

bool OnlyLoopback() {
  struct if_nameindex* list = ::if_nameindex();
  if (list == nullptr) return false;
  bool only = true;
  for (struct if_nameindex* i = list; i->if_index != 0; ++i) only = only && std::string(i->if_name) == "lo";
  ::if_freenameindex(list);
  return only;
}

// An answer in one line: status, then the body cut short.
std::string Brief(const benchtools::HttpAnswer& a) {
  if (a.status == 0) return a.error;
  std::string body = a.body.size() > 240 ? a.body.substr(0, 240) + fmt::format("...({} bytes)", a.body.size()) : a.body;
  return fmt::format("{} {}", a.status, body);
}

// ---- the devices, in a child process ----------------------------------------------

// Commands from the benchmark, one byte each; the child answers each with one byte.
constexpr char kAnnounce = 'a';     // both devices announce themselves
constexpr char kWaitChannels = 'w';  // 1 when the program opened both channels
constexpr char kSendReports = 'r';   // the report device queues its reports

int ServeDevices(int in, int out, const std::string& settingsPath, uint16_t discoveryPort) {
  auto settings = cp::LoadPacketSettings(settingsPath);
  if (!settings.ok()) {
    std::fprintf(stderr, "packet settings: %s\n", settings.error().Text().c_str());
    return 1;
  }
  std::vector<std::pair<std::string, std::string>> packets;
  for (int i = 0; i < 3; ++i) {
    const std::string name = fmt::format("H{}", i);
    packets.emplace_back(name + ".vyx", benchpack::InflatingPacket(settings.value(), name, kInflated));
  }
  const std::string answer = benchpack::UnzipAnswer(packets);
  std::fprintf(stderr, "the device answers 3 packets of %.1f MiB of JSON in all, each unpacking to %.0f MiB\n",
               static_cast<double>(answer.size()) / kMiB, static_cast<double>(kInflated) / kMiB);
  packets.clear();

  std::vector<std::unique_ptr<devicesim::SimDevice>> devices;
  int n = 0;
  for (const char* ip : {kPacketDeviceIp, kReportDeviceIp}) {
    auto device = std::make_unique<devicesim::SimDevice>(devicesim::SimDevice::Options{ip});
    if (device->Start()) return 2;
    devicesim::Identity id;
    id.sn = fmt::format("SNHOSTILE{:03}", ++n);
    id.mac = fmt::format("02:00:00:00:01:{:02x}", n);
    id.screenUUID = fmt::format("{{00000000-0000-4000-8000-0000000001{:02x}}}", n);
    device->ServeDiscovery(id);
    // The project reads of bring-online, answered as a real device does.
    devicesim::ServeProject(*device, devicesim::SiteProject(n));
    devices.push_back(std::move(device));
  }
  devices[0]->On("GET", pylora::httphandler::cabinet::kVyxFileUnzipPath,
                 devicesim::Answer::Envelope(0, "Success", answer));
  const uint16_t ports[2] = {devices[0]->Port(), devices[1]->Port()};
  if (!benchtools::WriteExactly(out, ports, sizeof ports)) return 3;

  for (char command = 0; benchtools::ReadExactly(in, &command, 1);) {
    char result = 1;
    if (command == kAnnounce) {
      for (auto& d : devices) result = result && !d->Announce(discoveryPort);
    } else if (command == kWaitChannels) {
      for (auto& d : devices) result = result && d->WaitChannels(1, 60000ms);
    } else if (command == kSendReports) {
      const std::string report = fmt::format(R"({{"report":"{}"}})", std::string(kReport - 13, 'r'));
      for (int i = 0; i < kReports; ++i) result = result && !devices[1]->SendFrame(report);
    }
    if (!benchtools::WriteExactly(out, &result, 1)) break;
  }
  for (auto& d : devices) d->Stop();
  return 0;
}

bool Command(benchtools::Forked& devices, char command) {
  char result = 0;
  return benchtools::WriteExactly(devices.toChild, &command, 1) &&
         benchtools::ReadExactly(devices.fromChild, &result, 1) && result == 1;
}

// ---- the program -------------------------------------------------------------------------

struct Program {
  pid_t pid = -1;
  fs::path folder;
  fs::path work;  // the clients' files: outside the program's own folders
  uint16_t httpPort = 0;
  uint16_t discoveryPort = 0;
  fs::path Data() const { return folder / "data/pylora"; }
};

// A program folder in `folder`: the program, what it finds next to it (its
// configuration, libraries, tools and watchdog), its ports free ones.
bool MakeProgramFolder(Program& p, const fs::path& program) {
  std::error_code ec;
  fs::create_directories(p.folder, ec);
  fs::copy_file(program, p.folder / "pylora", ec);
  for (const char* name : {"config", "tool", "watch_dog", "libcoefvaultV2.so", "libcoefvaultV4.so"}) {
    if (ec) break;
    if (fs::exists(program.parent_path() / name)) {
      fs::copy(program.parent_path() / name, p.folder / name, fs::copy_options::recursive, ec);
    }
  }
  if (ec) {
    std::fprintf(stderr, "making the program folder from %s: %s\n", program.parent_path().c_str(),
                 ec.message().c_str());
    return false;
  }
  p.httpPort = benchtools::FreePort();
  p.discoveryPort = benchtools::FreePort();
  const fs::path runtime = p.folder / "config/server/runtime.toml";
  std::string text = ReadText(runtime);
  auto set = [&](const std::string& key, uint16_t port) {
    const size_t at = text.find("  " + key + " = ");
    if (at == std::string::npos) return;
    const size_t value = at + key.size() + 5;
    text.replace(value, text.find('\n', value) - value, std::to_string(port));
  };
  set("HttpPort", p.httpPort);
  set("ListenPort", p.httpPort);
  set("ProfilingPort", benchtools::FreePort());
  set("FtpPort", benchtools::FreePort());
  set("DiscoveryPort", p.discoveryPort);
  WriteText(runtime, text);
  return true;
}

bool StartProgram(Program& p) {
  ::setenv("PYLORA_DATA_DIR", (p.folder / "data").c_str(), 1);
  if (::chdir(p.folder.c_str()) != 0) return false;
  const int out = ::open((p.folder / "console.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  p.pid = benchtools::Spawn({(p.folder / "pylora").string()}, out);
  if (out >= 0) ::close(out);
  if (p.pid <= 0) return false;
  for (const auto until = Clock::now() + 60s; Clock::now() < until;) {
    if (::waitpid(p.pid, nullptr, WNOHANG) == p.pid) {
      p.pid = -1;
      return false;
    }
    if (benchtools::HttpCall(p.httpPort, "GET", "/health").status == 200) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

void StopProgram(Program& p) {
  if (p.pid <= 0) return;
  ::kill(p.pid, SIGTERM);
  int status = 0;
  for (int i = 0; i < 100 && ::waitpid(p.pid, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(100ms);
  if (::waitpid(p.pid, &status, WNOHANG) == 0) {
    ::kill(p.pid, SIGKILL);
    ::waitpid(p.pid, &status, 0);
  }
  p.pid = -1;
}

// ---- the cases ---------------------------------------------------------------------------

struct Row {
  std::string name;
  double growthMiB = 0;
  double boundMiB = 0;  // 0: no memory bound stated
  std::string outcome;
  bool met = true;  // within the bound and the outcome as it should be
};

class Bench {
 public:
  Bench(Program& program, benchtools::Forked& devices) : p_(program), devices_(devices) {}

  const Program& Server() const { return p_; }
  benchtools::Forked& Devices() const { return devices_; }

  // Runs `body` as one case: resets the program's peak memory before it and
  // reads it after. `body` gives the outcome and whether it is as it should be.
  void Case(const std::string& name, double boundMiB, const std::function<std::pair<std::string, bool>()>& body) {
    benchtools::ResetPeakRss(p_.pid);
    const size_t before = benchtools::StatusBytes(p_.pid, "VmRSS:");
    const auto start = Clock::now();
    auto [outcome, ok] = body();
    const double seconds = benchtools::Ms(Clock::now() - start) / 1000;
    const size_t peak = benchtools::StatusBytes(p_.pid, "VmHWM:");
    Row row{name, static_cast<double>(peak > before ? peak - before : 0) / kMiB, boundMiB, outcome, ok};
    if (boundMiB > 0 && row.growthMiB >= boundMiB) row.met = false;
    if (!Alive()) {
      row.outcome += "; THE PROGRAM ENDED";
      row.met = false;
    }
    std::printf("%s: RSS before %.0f MiB, peak +%.1f MiB (bound %s), %.1f s\n    %s\n", name.c_str(),
                static_cast<double>(before) / kMiB, row.growthMiB,
                boundMiB > 0 ? fmt::format("{:.0f} MiB", boundMiB).c_str() : "none", seconds, row.outcome.c_str());
    std::fflush(stdout);
    rows_.push_back(std::move(row));
  }

  bool Alive() const { return p_.pid > 0 && ::kill(p_.pid, 0) == 0 && ::waitpid(p_.pid, nullptr, WNOHANG) == 0; }

  bool PrintTable() const {
    bool all = true;
    std::printf("\n%-50s %14s %10s  %s\n", "case", "peak RSS growth", "bound", "outcome");
    for (const Row& r : rows_) {
      all = all && r.met;
      std::printf("%-50s %10.1f MiB %10s  %s%s\n", r.name.c_str(), r.growthMiB,
                  r.boundMiB > 0 ? fmt::format("{:.0f} MiB", r.boundMiB).c_str() : "-",
                  r.met ? "" : "[NOT MET] ", r.outcome.c_str());
    }
    std::printf("all within their bounds and as they should be: %s\n", all ? "yes" : "no");
    return all;
  }

  benchtools::HttpAnswer Post(std::string_view target, std::string_view body) const {
    return benchtools::HttpCall(p_.httpPort, "POST", target, body);
  }


 private:
  Program& p_;
  benchtools::Forked& devices_;
  std::vector<Row> rows_;
};

constexpr const char* kPackPath = "/api/v1/pylora/cabinet/vyxfiles/pack";
constexpr const char* kParsePath = "/api/v1/pylora/file/parsing";

// A pack answer's code, or -1 when it has none.
int AnswerCode(const benchtools::HttpAnswer& a) {
  std::smatch m;
  static const std::regex code(R"re("code"\s*:\s*(-?\d+))re");
  const std::string head = a.body.substr(0, 4096);
  return std::regex_search(head, m, code) ? std::stoi(m[1]) : -1;
}

void DevicePackets(Bench& b, uint16_t devicePort) {
  const double budget = static_cast<double>(pylora::httphandler::kDefaultPackBudget) / kMiB;
  b.Case("1. device: 3 packets unpacking to 850 MiB each", budget, [&] {
    std::vector<cp::VyxPackInfo> infos;
    const std::string key = fmt::format("{}:{}", kPacketDeviceIp, devicePort);
    for (int i = 0; i < 3; ++i) infos.push_back(benchpack::PackInfo(cp::DeviceLibrary, key, fmt::format("H{}", i)));
    const auto a = b.Post(kPackPath, benchpack::PackRequest(1, infos, (b.Server().work / "out-device").string()));
    const int code = AnswerCode(a);
    return std::pair(Brief(a), a.status == 200 && code != 0 && code != -1);
  });
}

void LocalFiles(Bench& b) {
  const double budget = static_cast<double>(pylora::httphandler::kDefaultPackBudget) / kMiB;
  // Sparse files of 120 MiB: reading them takes memory, not disk.
  std::vector<cp::VyxPackInfo> locals;
  for (int i = 0; i < 6; ++i) {
    const fs::path path = b.Server().work / fmt::format("big{}.vyx", i);
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd >= 0) {
      if (::ftruncate(fd, off_t{120} << 20) != 0) std::perror("ftruncate");
      ::close(fd);
    }
    locals.push_back(benchpack::PackInfo(cp::LocalLibrary, path.string(), fmt::format("B{}", i)));
  }
  b.Case("2a. 6 local files of 120 MiB", budget, [&] {
    const auto a = b.Post(kPackPath, benchpack::PackRequest(1, locals, (b.Server().work / "out-local").string()));
    return std::pair(Brief(a), a.status == 200 && AnswerCode(a) > 0);
  });
  b.Case("2b. 3 such requests at once", 2 * budget, [&] {
    std::vector<benchtools::HttpAnswer> answers(3);
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) {
      threads.emplace_back([&, i] {
        const fs::path out = b.Server().work / fmt::format("out{}", i);
        answers[i] = b.Post(kPackPath, benchpack::PackRequest(1, locals, out.string()));
      });
    }
    for (std::thread& t : threads) t.join();
    bool ok = true;
    std::string outcome;
    for (const auto& a : answers) {
      ok = ok && a.status == 200 && AnswerCode(a) > 0;
      outcome += (outcome.empty() ? "" : " | ") + Brief(a);
    }
    return std::pair(outcome, ok);
  });
}

void FifoParses(Bench& b) {
  const fs::path fifo = b.Server().work / "coefficients.db";
  if (::mkfifo(fifo.c_str(), 0600) != 0) std::perror("mkfifo");
  b.Case("3. 17 parses naming a FIFO at once", 0, [&] {
    std::vector<benchtools::HttpAnswer> answers(17);
    std::atomic<int> running{17};
    std::vector<std::thread> threads;
    const std::string body = fmt::format(R"({{"path":["{}"]}})", fifo.string());
    for (auto& a : answers) {
      threads.emplace_back([&] {
        a = b.Post(kParsePath, body);
        --running;
      });
    }
    double worst = 0;
    int checks = 0, failed = 0;
    while (running.load() > 0) {
      const auto h = benchtools::HttpCall(b.Server().httpPort, "GET", "/health");
      ++checks;
      if (h.status != 200) ++failed;
      worst = std::max(worst, h.ms);
      std::this_thread::sleep_for(5ms);
    }
    for (std::thread& t : threads) t.join();
    // Whatever still waits on the FIFO is let go.
    if (int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0) ::close(fd);
    int notParsed = 0;
    double slowest = 0;
    for (const auto& a : answers) {
      if (a.status == 200 && a.body.find(R"("parseResult":false)") != std::string::npos) ++notParsed;
      slowest = std::max(slowest, a.ms);
    }
    return std::pair(fmt::format("{} of 17 answered not parsed, slowest {:.0f} ms; /health {} checks, worst {:.1f} ms, "
                                 "{} failed",
                                 notParsed, slowest, checks, worst, failed),
                     notParsed == 17 && failed == 0);
  });
}

void ManyPaths(Bench& b) {
  const fs::path panic = b.Server().Data() / "log/pylora_panic.log";
  const fs::path log = b.Server().Data() / "log/pylora.log";
  std::string body = R"({"path":[)";
  for (int i = 0; i < 20000; ++i) {
    std::string path = (b.Server().work / fmt::format("missing{:05}", i)).string();
    while (path.size() < 4000) path += fmt::format("/{}", std::string(std::min<size_t>(200, 4000 - path.size()), 'p'));
    path.resize(4000);
    body += fmt::format(R"({}"{}")", i == 0 ? "" : ",", path);
  }
  body += "]}";
  b.Case("4. one parse of 20,000 paths of 4,000 characters", 0, [&] {
    const uint64_t panicBefore = FileSize(panic), logBefore = FileSize(log);
    const size_t backupsBefore = Backups(log.parent_path());
    const auto a = b.Post(kParsePath, body);
    const double panicGrowth = static_cast<double>(FileSize(panic) - panicBefore) / 1024;
    const size_t rotations = Backups(log.parent_path()) - backupsBefore;
    return std::pair(fmt::format("{} bytes of body, answered {} in {:.1f} s ({} bytes); panic log +{:.1f} KiB; "
                                 "pylora.log {:+.1f} KiB after {} rotations",
                                 body.size(), a.status, a.ms / 1000, a.body.size(), panicGrowth,
                                 (static_cast<double>(FileSize(log)) - static_cast<double>(logBefore)) / 1024,
                                 rotations),
                     a.status == 200 && panicGrowth < 16);
  });
}

void Bodies(Bench& b) {
  std::string named = R"({"packType":3,"exportPath":"/tmp/x","exportName":")";
  named.append(kBody - named.size() - 2, 'A');
  named += "\"}";
  const double budget = static_cast<double>(pylora::web::kDefaultBufferedBodyBudget) / kMiB;
  b.Case("5. 8 pack bodies of 99 MiB at once", budget, [&] {
    std::vector<benchtools::HttpAnswer> answers(8);
    std::vector<std::thread> threads;
    for (auto& a : answers) threads.emplace_back([&] { a = b.Post(kPackPath, named); });
    for (std::thread& t : threads) t.join();
    int ok = 0, refused = 0, other = 0;
    size_t longest = 0;
    for (const auto& a : answers) {
      (a.status == 200 ? ok : a.status == 503 ? refused : other)++;
      longest = std::max(longest, a.body.size());
    }
    return std::pair(
        fmt::format("{} answered 200, {} 503, {} other; longest answer {} bytes", ok, refused, other, longest),
        other == 0);
  });
}

void Reports(Bench& b, uint16_t reportPort) {
  // The inbox holds 16 MiB; the whole program, reading and handling frames, stays under 64 MiB more.
  b.Case(fmt::format("6. device: {} reports of 14 MiB, as fast as it can", kReports), 64, [&] {
    const auto start = Clock::now();
    if (!Command(b.Devices(), kSendReports)) return std::pair(std::string("the device could not send"), false);
    const uint64_t all = uint64_t{kReports} * kReport;
    // The device writes each report as soon as the last is out: once nothing
    // waits on the channel's connection for a while, the program read them all.
    bool read = false;
    auto emptySince = Clock::now();
    for (const auto until = start + 120s; Clock::now() < until && !read;) {
      const std::optional<uint64_t> queued = QueuedBytes(kReportDeviceHost, reportPort);
      if (!queued) break;  // the channel closed
      if (*queued > 0) emptySince = Clock::now();
      read = Clock::now() - emptySince > 3s;
      std::this_thread::sleep_for(10ms);
    }
    const double seconds = benchtools::Ms(Clock::now() - start) / 1000;
    const auto health = benchtools::HttpCall(b.Server().httpPort, "GET", "/health");
    return std::pair(fmt::format("{:.0f} MiB {} in {:.1f} s; /health then {} in {:.1f} ms", all / kMiB,
                                 read ? "read" : "NOT all read", seconds - (read ? 3 : 0), health.status, health.ms),
                     read && health.status == 200);
  });
}

void SaveOverRuntime(Bench& b) {
  b.Case("7. module file saved over config/server/runtime.toml", 0, [&] {
    const fs::path runtime = b.Server().folder / "config/server/runtime.toml";
    const std::string before = ReadText(runtime);
    const auto a = b.Post("/api/v1/device/cabinet/modulefile/edit",
                          fmt::format(R"({{"savePath":"{}","Name":"x"}})", runtime.string()));
    const bool unchanged = ReadText(runtime) == before;
    return std::pair(fmt::format("{}; file {}", Brief(a), unchanged ? "unchanged" : "CHANGED"),
                     unchanged && AnswerCode(a) != 0);
  });
}

void NulVersion(Bench& b) {
  const fs::path folder = b.Server().Data() / "Download";
  const std::vector<std::string> held{"Tirv ZQK abc", "Tirv ZQK abc_Windows.zip"};
  for (const std::string& name : held) WriteText(folder / name, "held");
  b.Case("8. cloud version name holding a NUL", 0, [&] {
    const auto a = benchtools::HttpCall(b.Server().httpPort, "GET", "/api/v1/pylora/cloud-version-info",
                                        R"({"zqkVersion":"abc\u0000"})");
    int kept = 0;
    for (const std::string& name : held) kept += fs::exists(folder / name) ? 1 : 0;
    return std::pair(fmt::format("{}; {} of {} files kept", Brief(a), kept, held.size()),
                     kept == static_cast<int>(held.size()));
  });
}

void ManualAddresses(Bench& b) {
  const fs::path file = b.Server().Data() / "UserConfig/manualDiscoveryIP.json";
  std::string body = R"({"ipList":[)";
  for (int i = 0; i < 200000; ++i) {
    body += fmt::format(R"({}"10.{}.{}.{}")", i == 0 ? "" : ",", i >> 16, (i >> 8) & 255, 1 + (i & 127));
  }
  body += "]}";
  b.Case("9. 200,000 manual discovery addresses", 0, [&] {
    const bool existed = fs::exists(file);
    const std::string before = existed ? ReadText(file) : std::string();
    const auto a = b.Post("/api/v1/pylora/device/manual-discovery", body);
    const bool unchanged = fs::exists(file) == existed && (!existed || ReadText(file) == before);
    return std::pair(fmt::format("{}; stored set {}", Brief(a), unchanged ? "unchanged" : "CHANGED"),
                     unchanged && AnswerCode(a) != 0);
  });
}

}  // namespace

int main(int argc, char** argv) {
  fs::path program = fs::read_symlink("/proc/self/exe").parent_path() / "pylora";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--program" && i + 1 < argc) {
      program = argv[++i];
    } else {
      std::puts("hostile_bench [--program path/to/pylora]");
      return a == "--help" ? 0 : 2;
    }
  }
  if (!OnlyLoopback()) {
    std::fprintf(stderr, "run this in a network namespace of its own: bench/run_hostile_bench.sh\n");
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  ::signal(SIGPIPE, SIG_IGN);

  char tmpl[] = "/tmp/pylora-hostile-bench-XXXXXX";
  char workTmpl[] = "/tmp/pylora-hostile-work-XXXXXX";
  Program p;
  p.folder = ::mkdtemp(tmpl);
  p.work = ::mkdtemp(workTmpl);
  if (!MakeProgramFolder(p, program) || !StartProgram(p)) {
    std::fprintf(stderr, "the program did not start (see %s/console.log)\n", p.folder.c_str());
    StopProgram(p);
    return 1;
  }
  // The devices fork before this process starts any thread.
  const std::string settings = (p.folder / "config/server/cabinetpacket.toml").string();
  benchtools::Forked devices = benchtools::Fork(
      [&](int in, int out) { return ServeDevices(in, out, settings, p.discoveryPort); });
  uint16_t ports[2] = {0, 0};
  bool ready = devices.pid > 0 && benchtools::ReadExactly(devices.fromChild, ports, sizeof ports);
  ready = ready && Command(devices, kAnnounce) && Command(devices, kWaitChannels);
  if (!ready) std::fprintf(stderr, "the devices did not start or the program opened no channel to them\n");

  Bench b(p, devices);
  if (ready) {
    std::this_thread::sleep_for(2s);  // start-up and the devices' discovery settle before the first figure
    std::printf("program %d, idle RSS %.0f MiB, folder %s\n", p.pid,
                static_cast<double>(benchtools::StatusBytes(p.pid, "VmRSS:")) / kMiB, p.folder.c_str());
    DevicePackets(b, ports[0]);
    LocalFiles(b);
    FifoParses(b);
    ManyPaths(b);
    Bodies(b);
    Reports(b, ports[1]);
    SaveOverRuntime(b);
    NulVersion(b);
    ManualAddresses(b);
  }
  const bool met = ready && b.PrintTable();
  StopProgram(p);
  benchtools::EndForked(devices);
  std::error_code ec;
  fs::remove_all(p.folder, ec);
  fs::remove_all(p.work, ec);
  return met ? 0 : 1;
}
