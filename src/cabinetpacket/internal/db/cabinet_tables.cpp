// The rcfgx index and the virtual cabinets: adds, deletes and updates run
// in one transaction each (DBOperErr), reads fail with InternalErr.
#include <sqlite3.h>

#include <cstdio>
#include <functional>

#include "cabinetpacket/internal/db/db_manager.h"

namespace pylora::cabinetpacket {

namespace {

constexpr const char* kCreateRcfgx =
    "CREATE TABLE IF NOT EXISTS t_rcfgx (id INTEGER PRIMARY KEY AUTOINCREMENT, name VARCHAR, create_time INTEGER, "
    "file_path VARCHAR, width VARCHAR, height VARCHAR, producer VARCHAR, model VARCHAR, pitch VARCHAR, "
    "power VARCHAR, weight VARCHAR, pixelRows VARCHAR, pixelCols VARCHAR, chip VARCHAR, modulePixelRows VARCHAR, "
    "modulePixelCols VARCHAR, decodeType VARCHAR, dataGroup VARCHAR, dataDirectType VARCHAR, OEPolarity VARCHAR, "
    "scanType VARCHAR, version VARCHAR)";

constexpr const char* kCreateVCabinet =
    "CREATE TABLE IF NOT EXISTS t_virtualCabinet (id INTEGER PRIMARY KEY AUTOINCREMENT, pixelRows INTEGER, "
    "pixelCols INTEGER, producer VARCHAR, model VARCHAR, pitch VARCHAR, width VARCHAR, height VARCHAR, "
    "weight VARCHAR, power VARCHAR, create_time INTEGER, name VARCHAR)";

// Reads every row of a table with read(statement) -> record.
template <class T, class Read>
nerror::Result<std::vector<T>> ReadAll(DbManager& db, const char* sql, const char* what, Read read) {
  auto lock = db.Lock();
  Statement query(db.GetDB(), sql);
  if (!query.PrepareError().empty()) {
    db.Log()->Error("query {} data failed: {}", what, query.PrepareError());
    return nerror::OrvikErr(nerror::InternalErr, query.PrepareError());
  }
  std::vector<T> list;
  std::string error;
  while (query.Next(&error)) list.push_back(read(query));
  if (!error.empty()) {
    db.Log()->Error("query {} data failed: {}", what, error);
    return nerror::OrvikErr(nerror::InternalErr, error);
  }
  return list;
}

// Runs one prepared statement per record inside one transaction.
// after(i), when given, runs once record i's statement succeeded.
template <class T, class BindFn>
nerror::Error ExecEach(DbManager& db, const char* sql, const std::vector<T>& list, const char* prepareLog,
                       const char* execLog, BindFn bind, const std::function<void(size_t)>& after = {}) {
  return db.Do(nerror::DBOperErr, [&]() -> nerror::Error {
    Statement stmt(db.GetDB(), sql);
    if (!stmt.PrepareError().empty()) {
      db.Log()->Error(fmt::runtime(prepareLog), stmt.PrepareError());
      return nerror::OrvikErr(nerror::DBOperErr, stmt.PrepareError());
    }
    for (size_t i = 0; i < list.size(); ++i) {
      bind(stmt, i);
      if (std::string error = stmt.Exec(); !error.empty()) {
        db.Log()->Error(fmt::runtime(execLog), error);
        return nerror::OrvikErr(nerror::DBOperErr, error);
      }
      if (after) after(i);
    }
    return {};
  });
}

}  // namespace

// ---- t_rcfgx ----

void RcfgxTable::initTable() {
  std::printf("init table sql: %s\n", kCreateRcfgx);
  std::fflush(stdout);
  std::string error = db_.ExecSql(kCreateRcfgx);
  if (error.empty()) {
    db_.Log()->Info("create rcfgx Table success");
  } else {
    db_.Log()->Error("create table error, {}", error);
  }
}

nerror::Result<std::vector<RcfgxFileInfo>> RcfgxTable::GetRcfgxFileInfo() {
  return ReadAll<RcfgxFileInfo>(
      db_,
      "SELECT id, name, create_time, file_path, width, height, producer, model, pitch, power, weight, pixelRows, "
      "pixelCols, chip, modulePixelRows, modulePixelCols, decodeType, dataGroup, dataDirectType, OEPolarity, "
      "scanType, version FROM t_rcfgx ORDER BY id",
      "rcfgx", [](const Statement& s) {
        RcfgxFileInfo r;
        r.ID = s.Int(0);
        r.CabinetInfo.Name = s.Text(1);
        r.CreateTime = s.Int(2);
        r.FilePath = s.Text(3);
        r.CabinetInfo.Width = s.Text(4);
        r.CabinetInfo.Height = s.Text(5);
        r.CabinetInfo.Producer = s.Text(6);
        r.CabinetInfo.Model = s.Text(7);
        r.CabinetInfo.Pitch = s.Text(8);
        r.CabinetInfo.Power = s.Text(9);
        r.CabinetInfo.Weight = s.Text(10);
        r.ModuleInfo.PixRows = s.Text(11);
        r.ModuleInfo.PixCols = s.Text(12);
        r.ModuleInfo.Chip = s.Text(13);
        // 14 and 15 repeat the module's pixel rows and columns.
        r.ModuleInfo.DecodeType = s.Text(16);
        r.ModuleInfo.DataGroup = s.Text(17);
        r.ModuleInfo.DataDirectType = s.Text(18);
        r.ModuleInfo.OEPolarity = s.Text(19);
        r.ModuleInfo.ScanType = s.Text(20);
        r.Version = s.Text(21);
        return r;
      });
}

nerror::Result<std::vector<RcfgxFileInfo>> RcfgxTable::AddRcfgxFileInfo(const std::vector<RcfgxFileInfo>& list) {
  std::vector<RcfgxFileInfo> added = list;
  nerror::Error err = ExecEach(
      db_,
      "INSERT INTO t_rcfgx (name, create_time, file_path, width, height, producer, model, pitch, power, weight, "
      "pixelRows, pixelCols, chip, modulePixelRows, modulePixelCols, decodeType, dataGroup, dataDirectType, "
      "OEPolarity, scanType, version) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      list, "add rcfgx data prepare failed: {}", "Exec add data failed: {}", [&](Statement& s, size_t i) {
        const RcfgxFileInfo& r = list[i];
        const CabinetInfo& c = r.CabinetInfo;
        const ModuleInfo& m = r.ModuleInfo;
        s.Bind(1, c.Name);
        s.Bind(2, r.CreateTime);
        s.Bind(3, r.FilePath);
        s.Bind(4, c.Width);
        s.Bind(5, c.Height);
        s.Bind(6, c.Producer);
        s.Bind(7, c.Model);
        s.Bind(8, c.Pitch);
        s.Bind(9, c.Power);
        s.Bind(10, c.Weight);
        s.Bind(11, m.PixRows);
        s.Bind(12, m.PixCols);
        s.Bind(13, m.Chip);
        s.Bind(14, m.PixRows);
        s.Bind(15, m.PixCols);
        s.Bind(16, m.DecodeType);
        s.Bind(17, m.DataGroup);
        s.Bind(18, m.DataDirectType);
        s.Bind(19, m.OEPolarity);
        s.Bind(20, m.ScanType);
        s.Bind(21, r.Version);
      },
      [&](size_t i) { added[i].ID = sqlite3_last_insert_rowid(db_.GetDB()); });
  if (err) {
    db_.Log()->Error("{}", err.Text());
    return err;
  }
  return added;
}

nerror::Error RcfgxTable::DelRcfgxFileInfo(const std::vector<int64_t>& ids) {
  nerror::Error err = ExecEach(db_, "DELETE FROM t_rcfgx WHERE id = ?", ids, "delete rcfgx data prepare failed: {}",
                               "delete rcfgx data failed: {}", [&](Statement& s, size_t i) { s.Bind(1, ids[i]); });
  if (err) db_.Log()->Error("do delete failed: {}", err.Text());
  return err;
}

nerror::Error RcfgxTable::UpdateRcfgxFileInfo(const std::vector<RcfgxFileInfo>& list) {
  nerror::Error err = ExecEach(
      db_,
      "UPDATE t_rcfgx SET name = ?, producer = ?, model = ?, pitch = ?, power = ?, width = ?, height = ?, "
      "weight = ? WHERE id = ?",
      list, "update rcfgx data prepare failed: {}", "update rcfgx data failed: {}", [&](Statement& s, size_t i) {
        const CabinetInfo& c = list[i].CabinetInfo;
        s.Bind(1, c.Name);
        s.Bind(2, c.Producer);
        s.Bind(3, c.Model);
        s.Bind(4, c.Pitch);
        s.Bind(5, c.Power);
        s.Bind(6, c.Width);
        s.Bind(7, c.Height);
        s.Bind(8, c.Weight);
        s.Bind(9, list[i].ID);
      });
  if (err) db_.Log()->Error("do update failed: {}", err.Text());
  return err;
}

nerror::Result<bool> RcfgxTable::IsExist(const RcfgxFileInfo& info) {
  auto lock = db_.Lock();
  Statement count(db_.GetDB(),
                  "SELECT count(*) FROM t_rcfgx WHERE pixelRows = ? AND modulePixelRows = ? AND pixelCols = ? AND "
                  "modulePixelCols = ? AND chip = ? AND decodeType = ? AND scanType = ? AND dataDirectType = ?");
  if (!count.PrepareError().empty()) {
    db_.Log()->Error("query rcfgx data prepare failed: {}", count.PrepareError());
    return nerror::Result<bool>(false, nerror::OrvikErr(nerror::InternalErr, count.PrepareError()));
  }
  const ModuleInfo& m = info.ModuleInfo;
  count.Bind(1, m.PixRows);
  count.Bind(2, m.PixRows);
  count.Bind(3, m.PixCols);
  count.Bind(4, m.PixCols);
  count.Bind(5, m.Chip);
  count.Bind(6, m.DecodeType);
  count.Bind(7, m.ScanType);
  count.Bind(8, m.DataDirectType);
  std::string error;
  if (!count.Next(&error)) {
    if (error.empty()) error = "no count";
    db_.Log()->Error("query rcfgx data failed: {}", error);
    return nerror::Result<bool>(false, nerror::OrvikErr(nerror::InternalErr, error));
  }
  return count.Int(0) > 0;
}

// ---- t_virtualCabinet ----

void VirtualCabinetTable::initTable() {
  std::string error = db_.ExecSql(kCreateVCabinet);
  if (error.empty()) {
    db_.Log()->Info("create VirtualCabinet Table success");
  } else {
    db_.Log()->Error("create table error, {}", error);
  }
}

nerror::Result<std::vector<VirtualCabinetData>> VirtualCabinetTable::GetVirtualCabinet() {
  return ReadAll<VirtualCabinetData>(
      db_,
      "SELECT id, pixelRows, pixelCols, producer, model, pitch, width, height, weight, power, create_time, name "
      "FROM t_virtualCabinet ORDER BY id",
      "VirtualCabinet", [](const Statement& s) {
        VirtualCabinetData v;
        v.Id = s.Int(0);
        v.PixelRows = s.Int(1);
        v.PixelCols = s.Int(2);
        v.Producer = s.Text(3);
        v.Model = s.Text(4);
        v.Pitch = s.Text(5);
        v.Size.Width = s.Text(6);
        v.Size.Height = s.Text(7);
        v.Weight = s.Text(8);
        v.Power = s.Text(9);
        v.CreateTime = s.Int(10);
        v.Name = s.Text(11);
        return v;
      });
}

nerror::Result<std::vector<VirtualCabinetData>> VirtualCabinetTable::AddVirtualCabinet(
    const std::vector<VirtualCabinetData>& list) {
  std::vector<VirtualCabinetData> added = list;
  nerror::Error err = ExecEach(
      db_,
      "INSERT INTO t_virtualCabinet (pixelRows, pixelCols, producer, model, pitch, width, height, weight, power, "
      "create_time, name) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      list, "add VirtualCabinet data prepare failed: {}", "Exec add data failed: {}",
      [&](Statement& s, size_t i) {
        const VirtualCabinetData& v = list[i];
        s.Bind(1, v.PixelRows);
        s.Bind(2, v.PixelCols);
        s.Bind(3, v.Producer);
        s.Bind(4, v.Model);
        s.Bind(5, v.Pitch);
        s.Bind(6, v.Size.Width);
        s.Bind(7, v.Size.Height);
        s.Bind(8, v.Weight);
        s.Bind(9, v.Power);
        s.Bind(10, v.CreateTime);
        s.Bind(11, v.Name);
      },
      [&](size_t i) { added[i].Id = sqlite3_last_insert_rowid(db_.GetDB()); });
  if (err) {
    db_.Log()->Error("{}", err.Text());
    return err;
  }
  return added;
}

nerror::Error VirtualCabinetTable::DelVirtualCabinet(const std::vector<int64_t>& ids) {
  nerror::Error err =
      ExecEach(db_, "DELETE FROM t_virtualCabinet WHERE id = ?", ids, "delete VirtualCabinet data prepare failed: {}",
               "delete VirtualCabinet data failed: {}", [&](Statement& s, size_t i) { s.Bind(1, ids[i]); });
  if (err) db_.Log()->Error("do delete failed: {}", err.Text());
  return err;
}

nerror::Error VirtualCabinetTable::UpdateVirtualCabinet(const std::vector<VirtualCabinetData>& list) {
  nerror::Error err = ExecEach(
      db_,
      "UPDATE t_virtualCabinet SET width = ?, height = ?, pixelRows = ?, pixelCols = ?, weight = ?, producer = ?, "
      "pitch = ?, power = ?, name = ?, model = ? WHERE id = ?",
      list, "update VirtualCabinet data prepare failed: {}", "update VirtualCabinet data failed: {}",
      [&](Statement& s, size_t i) {
        const VirtualCabinetData& v = list[i];
        s.Bind(1, v.Size.Width);
        s.Bind(2, v.Size.Height);
        s.Bind(3, v.PixelRows);
        s.Bind(4, v.PixelCols);
        s.Bind(5, v.Weight);
        s.Bind(6, v.Producer);
        s.Bind(7, v.Pitch);
        s.Bind(8, v.Power);
        s.Bind(9, v.Name);
        s.Bind(10, v.Model);
        s.Bind(11, v.Id);
      });
  if (err) db_.Log()->Error("do update failed: {}", err.Text());
  return err;
}

}  // namespace pylora::cabinetpacket
