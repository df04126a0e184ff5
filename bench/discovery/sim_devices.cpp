// Starts N simulated devices on 127.0.x.y and lets them announce themselves
// to a running server, for people trying the server and for benchmarks.
//
//   sim_devices --count 20 --port 54622 --announce-every 5
//
// Each device answers discovery's probes and the project calls (a site's
// project with two screens of its own), keeps its channel pinging and
// prints nothing; the program prints how many channels the server opened.
// Ctrl-C ends it.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "sim_fleet.h"

namespace {

volatile std::sig_atomic_t gStop = 0;

void OnSignal(int) { gStop = 1; }

void Usage() {
  std::puts(
      "sim_devices [options]\n"
      "  --count N            devices to start (10)\n"
      "  --first-ip A         the first device's address (127.0.1.1); the others follow\n"
      "  --port P             the server's discovery port (54622)\n"
      "  --unicast            announce to 127.0.0.1 instead of the group 224.0.0.123 on loopback\n"
      "  --announce-every S   announce again every S seconds (0: once, the default)\n"
      "  --ping-ms M          WebSocket ping period on the channels (1000; 0: never)\n"
      "  --no-projects        answer the project calls 404, as devices without a project\n"
      "  --seconds S          stop after S seconds (0: run until Ctrl-C)");
}

}  // namespace

int main(int argc, char** argv) {
  benchfleet::FleetOptions fleet;
  int port = 54622, every = 0, seconds = 0;
  bool multicast = true;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> const char* {
      if (i + 1 >= argc) {
        Usage();
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--count") {
      fleet.count = std::atoi(next());
    } else if (a == "--first-ip") {
      fleet.firstIp = next();
    } else if (a == "--port") {
      port = std::atoi(next());
    } else if (a == "--unicast") {
      multicast = false;
    } else if (a == "--announce-every") {
      every = std::atoi(next());
    } else if (a == "--ping-ms") {
      fleet.pingInterval = std::chrono::milliseconds(std::atoi(next()));
    } else if (a == "--no-projects") {
      fleet.projects = false;
    } else if (a == "--seconds") {
      seconds = std::atoi(next());
    } else {
      Usage();
      return a == "--help" ? 0 : 2;
    }
  }
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);

  std::string error;
  auto devices = benchfleet::StartFleet(fleet, &error);
  if (!error.empty()) {
    std::fprintf(stderr, "starting the devices failed after %zu: %s\n", devices.size(), error.c_str());
    return 1;
  }
  std::printf("%zu devices from %s, announcing to %s:%d\n", devices.size(), fleet.firstIp.c_str(),
              multicast ? "224.0.0.123" : "127.0.0.1", port);
  std::fflush(stdout);

  auto start = std::chrono::steady_clock::now();
  auto lastAnnounce = start - std::chrono::hours(1);
  int lastGreeted = -1;
  bool announced = false;
  while (!gStop) {
    auto now = std::chrono::steady_clock::now();
    if (!announced || (every > 0 && now - lastAnnounce >= std::chrono::seconds(every))) {
      int failed = benchfleet::AnnounceAll(devices, static_cast<uint16_t>(port), multicast);
      if (failed > 0) std::fprintf(stderr, "%d announcements could not be sent\n", failed);
      lastAnnounce = now;
      announced = true;
    }
    int greeted = benchfleet::Greeted(devices);
    if (greeted != lastGreeted) {
      std::printf("%.1f s: %d of %zu devices have a channel from the server\n",
                  std::chrono::duration<double>(now - start).count(), greeted, devices.size());
      std::fflush(stdout);
      lastGreeted = greeted;
    }
    if (seconds > 0 && now - start >= std::chrono::seconds(seconds)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  for (auto& d : devices) d->Stop();
  return 0;
}
