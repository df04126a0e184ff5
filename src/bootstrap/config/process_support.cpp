#include "bootstrap/config/process_support.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>

#include <fmt/format.h>

#include "bootstrap/service/build_info.h"
#include "common/util/file.h"
#include "vyxcbb/vyxdebugger/exception_manager.h"
#include "vyxcbb/vyxcore/core.h"
#include "vyxcbb/vyxcore/platform.h"

namespace pylora {

namespace fs = std::filesystem;

void FatalExit(std::string_view message) {
  vyx::platform::PlainLog(message);
  std::_Exit(1);
}

std::string RuntimeInfoTime() {
  auto now = std::chrono::system_clock::now();
  time_t secs = std::chrono::system_clock::to_time_t(now);
  int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  struct tm tm {};
  localtime_r(&secs, &tm);
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}.{:03d}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
}

vyx::Error WriteRuntimeInfoTo(const std::string& path, const ProgramPath& paths, const std::string& startTime, int pid) {
  fs::path folder = fs::path(path).parent_path();
  if (!folder.empty()) {
    if (vyx::Error e = MakeFolders(folder.string())) {
      return vyx::Error::New(fmt::format("创建config目录失败: {}", e.Text()));
    }
  }
  const char* name = buildinfo::AppName;
  std::string text = fmt::format(
      "# {} Pylora运行时信息 - 由Pylora进程自动生成\n"
      "# 生成时间: {}\n"
      "SOFTWARE_NAME={}\n"
      "HTTP_PORT={}\n"
      "WEBSOCKET_PORT={}\n"
      "PROFILING_PORT={}\n"
      "FTP_PORT={}\n"
      "DISCOVERY_PORT={}\n"
      "START_TIME={}\n"
      "PID={}\n"
      "STATUS={}\n",
      name, startTime, name, paths.HttpPort(), paths.HttpPort(), paths.ProfilingPort(), paths.FTPPort(),
      paths.DeviceDiscoverPort(), startTime, pid, "RUNNING");
  if (vyx::Error e = WriteFileAtomic(path, text)) {
    return vyx::Error::Wrap(e, fmt::format("写入runtime_info.env文件失败: {}", e));
  }
  return {};
}

vyx::Error WriteRuntimeInfo(const ProgramPath& paths) {
  return WriteRuntimeInfoTo(kRuntimeInfoPath, paths, RuntimeInfoTime(), static_cast<int>(::getpid()));
}

vyx::Error Chdir() {
  vyx::Result<std::string> exe = vyx::platform::ExecutablePath();
  if (!exe.ok()) return exe.error();
  std::string folder = fs::path(exe.value()).parent_path().string();
  if (::chdir(folder.c_str()) != 0) return vyx::Error::New(fmt::format("chdir failed, err: {}", std::strerror(errno)));
  return {};
}

vyx::Error RedirectFile(const std::string& path, RedirectKind kind) {
  auto redirector = std::dynamic_pointer_cast<vyx::IRedirector>(vyx::FindObject("redirect"));
  if (!redirector) return vyx::Error::New("main DirectStdErr FindObject[redirect] failed");
  (void)MakeFolders(fs::path(path).parent_path().string());
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return vyx::Error::New(fmt::format("open file failed: {}", std::strerror(errno)));
  switch (kind) {
    case StdErr:
      return redirector->RedirectStderr(fd);
    case StdOut:
      return redirector->RedirectStdoutput(fd);
  }
  ::close(fd);
  return {};
}

vyx::Error ReusePortContorl(int fd) {
  int one = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
    return vyx::Error::New(fmt::format("setsockopt SO_REUSEADDR: {}", std::strerror(errno)));
  }
  return {};
}

}  // namespace pylora
