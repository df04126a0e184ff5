// The index database of the cabinet packet component: one SQLite file
// "<vyxSavePath>/vyx/vyxInfo.db" with the packet index, the rcfgx index and
// the virtual cabinets. DbManager owns the connection and its transactions;
// one table object per table offers the typed operations.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "cabinetpacket/api/model/nerror/nerror.h"
#include "cabinetpacket/api/model/rcfgx.h"
#include "cabinetpacket/api/model/virtual_cabinet.h"
#include "cabinetpacket/api/model/vyx_info.h"
#include "vyxcbb/vyxapi/logger.h"

struct sqlite3;
struct sqlite3_stmt;

namespace pylora::cabinetpacket {

class DbManager;

// One prepared statement, finalized when it goes.
class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // The prepare's error text, empty when it succeeded.
  const std::string& PrepareError() const { return prepareError_; }

  void Bind(int index, std::string_view text);
  void Bind(int index, int64_t value);
  // Runs the statement to its end (SQLITE_DONE) and resets it for the next
  // bindings. The error text, empty on success.
  std::string Exec();
  // Steps once: true with a row, false at the end or on error (error set).
  bool Next(std::string* error);
  std::string Text(int column) const;
  int64_t Int(int column) const;
  sqlite3_stmt* Raw() const { return stmt_; }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  std::string prepareError_;
};

class ITable {
 public:
  virtual ~ITable() = default;
  // Creates the table when it does not exist.
  virtual void initTable() = 0;
};

// One row of VyxInfoTable before conversion.
struct VyxInfoData {
  std::string PackName;
  std::string CreatTime;
  std::string BaseInfo;
  std::string FileInfo;
};

// What VyxInfoTable stores: a packet's base and file records.
struct VYXInfo {
  VyxBaseInfo BaseInfo;
  VyxFileInfo FileInfo;
  bool operator==(const VYXInfo&) const = default;
};

class VyxInfoTable final : public ITable {
 public:
  static constexpr const char* tableName = "VyxInfoTable";
  explicit VyxInfoTable(DbManager& db) : db_(db) {}
  void initTable() override;

  nerror::Error AddVyxInfo(const std::vector<VYXInfo>& list);
  nerror::Error DeleteVyxInfo(const VyxBaseInfoList& list);
  // The rows of `removed` go and those of `added` come in one transaction:
  // both or neither.
  nerror::Error ReplaceVyxInfo(const VyxBaseInfoList& removed, const std::vector<VYXInfo>& added);
  nerror::Result<std::vector<VYXInfo>> GetAllVyxInfo();

 private:
  nerror::Error addVyxInfoData(const std::vector<VYXInfo>& list);
  nerror::Error deleteVyxInfoData(const VyxBaseInfoList& list);
  DbManager& db_;
};

class RcfgxTable final : public ITable {
 public:
  static constexpr const char* tableName = "t_rcfgx";
  explicit RcfgxTable(DbManager& db) : db_(db) {}
  void initTable() override;

  nerror::Result<std::vector<RcfgxFileInfo>> GetRcfgxFileInfo();
  nerror::Result<std::vector<RcfgxFileInfo>> AddRcfgxFileInfo(const std::vector<RcfgxFileInfo>& list);
  nerror::Error DelRcfgxFileInfo(const std::vector<int64_t>& ids);
  nerror::Error UpdateRcfgxFileInfo(const std::vector<RcfgxFileInfo>& list);
  nerror::Result<bool> IsExist(const RcfgxFileInfo& info);

 private:
  DbManager& db_;
};

class VirtualCabinetTable final : public ITable {
 public:
  static constexpr const char* tableName = "t_virtualCabinet";
  explicit VirtualCabinetTable(DbManager& db) : db_(db) {}
  void initTable() override;

  nerror::Result<std::vector<VirtualCabinetData>> GetVirtualCabinet();
  nerror::Result<std::vector<VirtualCabinetData>> AddVirtualCabinet(const std::vector<VirtualCabinetData>& list);
  nerror::Error DelVirtualCabinet(const std::vector<int64_t>& ids);
  nerror::Error UpdateVirtualCabinet(const std::vector<VirtualCabinetData>& list);

 private:
  DbManager& db_;
};

class DbManager {
 public:
  // log gives the logger of the moment (the component-wide one may be set
  // after the manager is made).
  explicit DbManager(std::function<vyx::LoggerPtr()> log);
  ~DbManager();
  DbManager(const DbManager&) = delete;
  DbManager& operator=(const DbManager&) = delete;

  // Opens "<vyxSavePath>/vyx/vyxInfo.db" and creates the missing tables.
  // Failures are logged; the manager then has no handle.
  void Init(const std::string& vyxSavePath);

  // The connection; null without one. Use it under Lock().
  sqlite3* GetDB() const { return db_; }
  const std::string& Path() const { return dbPath_; }
  // The connection's mutex: held around every statement, and from BEGIN to
  // COMMIT or ROLLBACK so that no other caller's statement lands in a
  // transaction.
  std::unique_lock<std::recursive_mutex> Lock() { return std::unique_lock(mu_); }

  bool transaction(std::string* error = nullptr);
  bool commit(std::string* error = nullptr);
  bool rollback();

  // Runs work inside one transaction: committed when it succeeds, rolled
  // back when it fails. A transaction that cannot begin, or a commit that
  // fails, is an error of the given code.
  nerror::Error Do(nerror::ErrCodeType code, const std::function<nerror::Error()>& work);

  // How long a statement waits for another connection's lock.
  void SetBusyTimeout(int ms);

  VyxInfoTable& GetVyxInfoTable() { return vyxInfo_; }
  RcfgxTable& GetRcfgxTable() { return rcfgx_; }
  VirtualCabinetTable& GetVCabinetTable() { return vcabinet_; }
  const std::vector<ITable*>& Tables() const { return tables_; }

  vyx::LoggerPtr Log() const { return log_(); }
  // The last error text of the connection.
  std::string ErrorText() const;
  // Runs one statement without results; the error text, empty on success.
  std::string ExecSql(const char* sql);

 private:
  bool openDB();
  void closeDB();
  void initTables();

  std::function<vyx::LoggerPtr()> log_;
  std::recursive_mutex mu_;
  sqlite3* db_ = nullptr;
  std::string dbPath_;
  int busyTimeoutMs_ = 1000;
  std::vector<ITable*> tables_;
  VyxInfoTable vyxInfo_{*this};
  RcfgxTable rcfgx_{*this};
  VirtualCabinetTable vcabinet_{*this};
};

}  // namespace pylora::cabinetpacket
