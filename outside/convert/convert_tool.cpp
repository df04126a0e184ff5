// coefvaultConvertTool SOURCE TARGET 1: writes a V4 copy of a V3 coefficient
// database into TARGET. Exit codes: 0 converted, 8 the source is V4 already
// (nothing written), 2 wrong command line, 3 the source is no V3 database,
// 4 the copy could not be written. A database may name the code it gives
// (fixtures use it to reproduce any outcome); with a named 0 it is copied
// whatever its version.
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "store/store.h"

namespace {

constexpr int kConverted = 0;
constexpr int kUsage = 2;
constexpr int kNotV3 = 3;
constexpr int kWriteFailed = 4;
constexpr int kAlreadyV4 = 8;

int Copy(const std::string& source, const std::string& target) {
  std::unique_ptr<coefvault::Store> from;
  if (coefvault::Store::OpenExisting(source, false, from) != COEFVAULT_OK) return kNotV3;
  sqlite3* to = nullptr;
  if (sqlite3_open_v2(target.c_str(), &to, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    sqlite3_close(to);
    return kWriteFailed;
  }
  sqlite3_busy_timeout(to, 60000);
  int rc = SQLITE_ERROR;
  if (sqlite3_backup* b = sqlite3_backup_init(to, "main", from->Raw(), "main")) {
    sqlite3_backup_step(b, -1);
    rc = sqlite3_backup_finish(b);
  }
  if (rc == SQLITE_OK) {
    rc = sqlite3_exec(to,
                      "BEGIN; UPDATE meta SET value=4 WHERE key='version';"
                      " DELETE FROM meta WHERE key='convertExit'; COMMIT;",
                      nullptr, nullptr, nullptr);
  }
  sqlite3_close(to);
  return rc == SQLITE_OK ? kConverted : kWriteFailed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || std::string(argv[3]) != "1") {
    std::fprintf(stderr, "usage: coefvaultConvertTool SOURCE TARGET 1\n");
    return kUsage;
  }
  std::string source = argv[1], target = argv[2];
  std::error_code ec1, ec2;
  if (std::filesystem::weakly_canonical(source, ec1) == std::filesystem::weakly_canonical(target, ec2)) {
    std::fprintf(stderr, "coefvaultConvertTool: source and target are one file\n");
    return kUsage;
  }
  std::unique_ptr<coefvault::Store> probe;
  if (coefvault::Store::OpenExisting(source, false, probe) != COEFVAULT_OK) {
    std::fprintf(stderr, "coefvaultConvertTool: %s is not a coefficient database\n", source.c_str());
    return kNotV3;
  }
  int version = probe->Version();
  std::optional<int64_t> forced = probe->MetaInt("convertExit");
  probe.reset();
  if (forced && *forced != 0) return static_cast<int>(*forced & 0xFF);
  if (version == 4 && !forced) return kAlreadyV4;
  if (version != 3 && !forced) {
    std::fprintf(stderr, "coefvaultConvertTool: %s is a V%d database, not V3\n", source.c_str(), version);
    return kNotV3;
  }
  int rc = Copy(source, target);
  if (rc != kConverted) std::fprintf(stderr, "coefvaultConvertTool: cannot write %s\n", target.c_str());
  return rc;
}
