// A firmware image or ".cfg" archive as packet generation reads it from
// disk: every entry read whole, and the entries of a suffix extracted into
// a folder, which none may leave.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "cabinetpacket/internal/common/packet_files.h"

namespace {

namespace fs = std::filesystem;

struct Scratch {
  fs::path root;
  Scratch() {
    std::string tmpl = (fs::temp_directory_path() / "upgradearchive-fuzz-XXXXXX").string();
    root = ::mkdtemp(tmpl.data()) ? tmpl : "/tmp/upgradearchive-fuzz";
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace cp = pylora::cabinetpacket;
  static Scratch scratch;
  static const cp::ZipLimits limits{256, 16 << 20, 64 << 20};
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string archive = (scratch.root / "input.zip").string();
  std::string dest = (scratch.root / "dest").string();
  std::ofstream(archive, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(size));

  (void)cp::UncompressImageFile(archive, limits);
  fs::create_directories(dest);
  auto extracted = cp::UnzipTargetFiles(archive, ".bin", dest, limits);
  if (extracted.ok()) {
    for (const auto& path : extracted.value()) {
      if (path.rfind(dest + "/", 0) != 0 || path.find("/../") != std::string::npos) std::abort();
    }
  }
  // Nothing may have landed beside the target folder.
  for (const auto& entry : fs::directory_iterator(scratch.root)) {
    auto name = entry.path().filename().string();
    if (name != "input.zip" && name != "dest") std::abort();
  }
  std::error_code ec;
  fs::remove_all(dest, ec);

  // The input as an entry name.
  auto target = cp::EntryTarget("/d", std::string(bytes));
  if (target.ok()) {
    const std::string& t = target.value();
    if (t.rfind("/d/", 0) != 0) std::abort();
    for (size_t start = 0; start <= t.size();) {
      size_t end = std::min(t.find('/', start), t.size());
      if (t.compare(start, end - start, "..") == 0) std::abort();
      start = end + 1;
    }
  }
  return 0;
}
