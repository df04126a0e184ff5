// The packet index: one row per stored packet, its records as base64 JSON.
#include <cstdio>

#include "cabinetpacket/internal/db/db_manager.h"
#include "common/json/json.h"

namespace pylora::cabinetpacket {

namespace {

template <class T>
nerror::Result<std::string> convertToString(vyx::ILogger& log, const T& value) {
  vyx::Result<std::string> text = json::TryEncode(value);
  if (!text.ok()) {
    log.Error("marshal {} err {}", json::Encode(value), text.error().Text());
    return nerror::Error(text.error());
  }
  std::vector<uint8_t> bytes(text.value().begin(), text.value().end());
  return json::detail::Base64Encode(bytes);
}

template <class T>
bool convertFromString(vyx::ILogger& log, const std::string& text, T* out, const char* what) {
  std::vector<uint8_t> bytes;
  std::string err = json::detail::Base64Decode(text, &bytes);
  if (!err.empty()) {
    log.Error("decode string err {}", err);
    return false;
  }
  if (vyx::Error e = json::Decode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), out)) {
    log.Error("unmarshal to {} err {}", what, e.Text());
    return false;
  }
  return true;
}

}  // namespace

void VyxInfoTable::initTable() {
  std::string error = db_.ExecSql(
      "CREATE TABLE IF NOT EXISTS VyxInfoTable (id INTEGER PRIMARY KEY AUTOINCREMENT, packName VARCHAR, "
      "creatTime VARCHAR, baseInfo VARCHAR, fileInfo VARCHAR)");
  if (error.empty()) {
    db_.Log()->Info("create table success");
  } else {
    db_.Log()->Error("create table err, {}", error);
  }
}

nerror::Error VyxInfoTable::AddVyxInfo(const std::vector<VYXInfo>& list) {
  if (list.empty()) {
    db_.Log()->Warn("add vyx info is nil");
    return {};
  }
  return db_.Do(nerror::InternalErr, [&] { return addVyxInfoData(list); });
}

nerror::Error VyxInfoTable::addVyxInfoData(const std::vector<VYXInfo>& list) {
  vyx::LoggerPtr log = db_.Log();
  std::vector<std::pair<std::string, std::string>> texts;
  texts.reserve(list.size());
  for (const VYXInfo& info : list) {
    log->Info("add {} {} to database", info.BaseInfo.PackName, info.BaseInfo.CreatTime);
    nerror::Result<std::string> base = convertToString(*log, info.BaseInfo);
    if (!base.ok()) {
      log->Error("convert base info to string err");
      return nerror::OrvikErr(nerror::InternalErr, base.error().Text());
    }
    nerror::Result<std::string> file = convertToString(*log, info.FileInfo);
    if (!file.ok()) {
      log->Error("convert file info to string err");
      return nerror::OrvikErr(nerror::InternalErr, file.error().Text());
    }
    texts.emplace_back(std::move(base.value()), std::move(file.value()));
  }
  Statement insert(db_.GetDB(),
                   "INSERT INTO VyxInfoTable (packName, creatTime, baseInfo, fileInfo) VALUES (?, ?, ?, ?)");
  if (!insert.PrepareError().empty()) {
    log->Error("add data prepare error, {}", insert.PrepareError());
    return nerror::OrvikErr(nerror::InternalErr, insert.PrepareError());
  }
  for (size_t i = 0; i < list.size(); ++i) {
    const VyxBaseInfo& base = list[i].BaseInfo;
    log->Info("add vyx {} {}", base.PackName, base.CreatTime);
    insert.Bind(1, base.PackName);
    insert.Bind(2, base.CreatTime);
    insert.Bind(3, texts[i].first);
    insert.Bind(4, texts[i].second);
    if (std::string error = insert.Exec(); !error.empty()) {
      log->Error("add data error, {}", error);
      return nerror::OrvikErr(nerror::InternalErr, error);
    }
  }
  return {};
}

nerror::Error VyxInfoTable::DeleteVyxInfo(const VyxBaseInfoList& list) {
  if (list.empty()) {
    db_.Log()->Warn("delete vyx info is nil");
    return {};
  }
  return db_.Do(nerror::InternalErr, [&] { return deleteVyxInfoData(list); });
}

nerror::Error VyxInfoTable::deleteVyxInfoData(const VyxBaseInfoList& list) {
  vyx::LoggerPtr log = db_.Log();
  Statement del(db_.GetDB(), "DELETE FROM VyxInfoTable WHERE packName = ? AND creatTime = ?");
  if (!del.PrepareError().empty()) {
    log->Error("delete data error, {}", del.PrepareError());
    return nerror::OrvikErr(nerror::InternalErr, del.PrepareError());
  }
  for (const VyxBaseInfo& base : list) {
    del.Bind(1, base.PackName);
    del.Bind(2, base.CreatTime);
    if (std::string error = del.Exec(); !error.empty()) {
      log->Error("delete data error, {}", error);
      return nerror::OrvikErr(nerror::InternalErr, error);
    }
  }
  return {};
}

nerror::Error VyxInfoTable::ReplaceVyxInfo(const VyxBaseInfoList& removed, const std::vector<VYXInfo>& added) {
  if (removed.empty() && added.empty()) return {};
  return db_.Do(nerror::InternalErr, [&]() -> nerror::Error {
    if (!removed.empty()) {
      if (nerror::Error e = deleteVyxInfoData(removed)) return e;
    }
    if (added.empty()) return {};
    return addVyxInfoData(added);
  });
}

nerror::Result<std::vector<VYXInfo>> VyxInfoTable::GetAllVyxInfo() {
  auto lock = db_.Lock();
  vyx::LoggerPtr log = db_.Log();
  Statement query(db_.GetDB(), "SELECT id, packName, creatTime, baseInfo, fileInfo FROM VyxInfoTable ORDER BY id");
  if (!query.PrepareError().empty()) {
    log->Error("Query vyx info error, {}", query.PrepareError());
    return nerror::OrvikErr(nerror::InternalErr, query.PrepareError());
  }
  std::vector<VyxInfoData> rows;
  std::string error;
  while (query.Next(&error)) {
    rows.push_back(VyxInfoData{query.Text(1), query.Text(2), query.Text(3), query.Text(4)});
  }
  if (!error.empty()) {
    log->Error("Query vyx info error, {}", error);
    return nerror::OrvikErr(nerror::InternalErr, error);
  }
  std::vector<VYXInfo> list;
  list.reserve(rows.size());
  for (const VyxInfoData& row : rows) {
    VYXInfo info;
    if (!convertFromString(*log, row.BaseInfo, &info.BaseInfo, "baseInfo")) {
      log->Error("convert base info to struct err");
      continue;
    }
    if (!convertFromString(*log, row.FileInfo, &info.FileInfo, "fileInfo")) {
      log->Error("convert file info to struct err");
    }
    log->Info("get vyx info {{PackName:{} CreatTime:{}}}", info.BaseInfo.PackName, info.BaseInfo.CreatTime);
    list.push_back(std::move(info));
  }
  return list;
}

}  // namespace pylora::cabinetpacket
