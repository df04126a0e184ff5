#include "cabinetpacket/internal/db/db_manager.h"

#include <sqlite3.h>

#include <filesystem>

#include "bootstrap/config/program_path.h"
#include "cabinetpacket/internal/common/file_helpers.h"

namespace pylora::cabinetpacket {

// ---- Statement ----

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
  if (!db_) {
    prepareError_ = "database is not open";
    return;
  }
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK) {
    prepareError_ = sqlite3_errmsg(db_);
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
  }
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

void Statement::Bind(int index, std::string_view text) {
  sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

void Statement::Bind(int index, int64_t value) { sqlite3_bind_int64(stmt_, index, value); }

std::string Statement::Exec() {
  int rc;
  do {
    rc = sqlite3_step(stmt_);
  } while (rc == SQLITE_ROW);
  std::string error = rc == SQLITE_DONE ? std::string() : std::string(sqlite3_errmsg(db_));
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  return error;
}

bool Statement::Next(std::string* error) {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc != SQLITE_DONE) *error = sqlite3_errmsg(db_);
  return false;
}

std::string Statement::Text(int column) const {
  const unsigned char* text = sqlite3_column_text(stmt_, column);
  if (!text) return {};
  return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

int64_t Statement::Int(int column) const { return sqlite3_column_int64(stmt_, column); }

// ---- DbManager ----

DbManager::DbManager(std::function<vyx::LoggerPtr()> log) : log_(std::move(log)) {}

DbManager::~DbManager() { closeDB(); }

std::string DbManager::ErrorText() const { return db_ ? sqlite3_errmsg(db_) : "database is not open"; }

std::string DbManager::ExecSql(const char* sql) {
  auto lock = Lock();
  if (!db_) return "database is not open";
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return {};
  std::string error = message ? message : sqlite3_errmsg(db_);
  sqlite3_free(message);
  return error;
}

void DbManager::SetBusyTimeout(int ms) {
  auto lock = Lock();
  busyTimeoutMs_ = ms;
  if (db_) sqlite3_busy_timeout(db_, ms);
}

bool DbManager::openDB() {
  vyx::LoggerPtr log = Log();
  log->Info("open dp {}", dbPath_);
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(dbPath_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    log->Error("open database failed, {}", db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close(db);
    return false;
  }
  sqlite3_busy_timeout(db, busyTimeoutMs_);
  db_ = db;
  log->Info("open database success");
  return true;
}

void DbManager::closeDB() {
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

void DbManager::Init(const std::string& vyxSavePath) {
  auto lock = Lock();
  vyx::LoggerPtr log = Log();
  std::string dir = JoinPath({vyxSavePath, "vyx"});
  (void)MakeDir(*log, dir);
  dbPath_ = JoinPath({dir, "vyxInfo.db"});
  closeDB();
  if (openDB()) {
    // The check reads the schema: it fails on a file that is no database,
    // and on one another connection holds locked.
    std::string error;
    int code = SQLITE_OK;
    {
      Statement ping(db_, "SELECT count(*) FROM sqlite_master");
      if (!ping.PrepareError().empty()) {
        error = ping.PrepareError();
      } else {
        ping.Next(&error);
      }
      if (!error.empty()) code = sqlite3_errcode(db_) & 0xff;
    }
    if (!error.empty()) {
      log->Error("db error, {}", error);
      closeDB();
      if (code == SQLITE_NOTADB || code == SQLITE_CORRUPT) {
        // Only a file that is plainly broken is replaced, and it is kept
        // aside for whoever wants to look at it.
        std::error_code ec;
        std::filesystem::rename(dbPath_, dbPath_ + ".broken", ec);
        if (ec) {
          log->Error("move broken database aside failed, {}", ec.message());
        } else {
          log->Warn("broken database moved to {}.broken", dbPath_);
          openDB();
        }
      } else {
        log->Error("database kept, running without it");
      }
    }
  }
  initTables();
}

void DbManager::initTables() {
  tables_.push_back(&vyxInfo_);
  tables_.push_back(&vcabinet_);
  tables_.push_back(&rcfgx_);
  for (ITable* table : tables_) table->initTable();
}

bool DbManager::transaction(std::string* error) {
  std::string e = ExecSql("BEGIN TRANSACTION");
  if (e.empty()) return true;
  Log()->Error("transaction failed. {}", e);
  if (error) *error = e;
  return false;
}

bool DbManager::commit(std::string* error) {
  std::string e = ExecSql("COMMIT");
  if (e.empty()) return true;
  Log()->Error("commit failed. {}", e);
  if (error) *error = e;
  return false;
}

bool DbManager::rollback() {
  std::string e = ExecSql("ROLLBACK");
  if (e.empty()) return true;
  Log()->Error("rollback failed. {}", e);
  return false;
}

nerror::Error DbManager::Do(nerror::ErrCodeType code, const std::function<nerror::Error()>& work) {
  auto lock = Lock();
  if (!db_) return nerror::OrvikErr(code, "database is not open");
  std::string error;
  if (!transaction(&error)) return nerror::OrvikErr(code, error);
  if (nerror::Error err = work()) {
    rollback();
    return err;
  }
  if (!commit(&error)) {
    rollback();
    return nerror::OrvikErr(code, error);
  }
  return {};
}

}  // namespace pylora::cabinetpacket
