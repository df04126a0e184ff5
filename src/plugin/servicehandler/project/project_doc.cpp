#include "plugin/servicehandler/project/project_doc.h"

#include <zip.h>

#include <memory>

#include <fmt/format.h>

#include "common/model/device_record.h"
#include "common/util/file.h"
#include "plugin/datacenter/datacenter.h"

namespace pylora::project {

namespace {

struct ArchiveDiscarder {
  void operator()(zip_t* za) const { zip_discard(za); }
};
struct SourceFreer {
  void operator()(zip_source_t* src) const { zip_source_free(src); }
};
struct FileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

std::string ZipErrorText(int code) {
  zip_error_t err;
  zip_error_init_with_code(&err, code);
  std::string text = zip_error_strerror(&err);
  zip_error_fini(&err);
  return text;
}

// Reads the document entries of an open archive.
ProjectDocRead ReadEntries(zip_t* za, uint64_t maxSize, vyx::ILogger& log) {
  ProjectDocRead out;
  uint64_t budget = maxSize;
  auto refuse = [&] {
    out.refused = vyx::Error::New(
        fmt::format("readProjectDocDataInfo {} is larger than {} bytes, refused", kProjectDocEntry, maxSize));
    log.Error("{}", out.refused);
  };
  zip_int64_t count = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    auto index = static_cast<zip_uint64_t>(i);
    const char* name = zip_get_name(za, index, ZIP_FL_ENC_RAW);
    if (name == nullptr || std::string_view(name) != kProjectDocEntry) continue;

    // The size the archive declares is checked first, but not trusted: the
    // reading below stops at the limit whatever the header says.
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, index, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) != 0 && st.size > budget) {
      refuse();
      return out;
    }
    std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(za, index, 0));
    if (!file) {
      log.Error("readProjectDocDataInfo Open zipFile err:{}", zip_strerror(za));
      return out;
    }
    std::string text;
    char chunk[64 * 1024];
    for (;;) {
      zip_int64_t n = zip_fread(file.get(), chunk, sizeof chunk);
      if (n < 0) {
        log.Error("readProjectDocDataInfo Read zipFile err:{}", zip_file_strerror(file.get()));
        return out;
      }
      if (n == 0) break;
      if (static_cast<uint64_t>(n) > budget - text.size()) {
        refuse();
        return out;
      }
      text.append(chunk, static_cast<size_t>(n));
    }
    budget -= text.size();
    if (vyx::Error e = json::Decode(text, &out.doc)) {
      log.Error("readProjectDocDataInfo Unmarshal err:{}", e);
      return out;
    }
  }
  return out;
}

}  // namespace

ProjectDocDataInfo CollectScreensAndDevices(const std::string& projectId, const model::ProjectInfo& index,
                                            const vyx::Result<Value>& deviceTable, vyx::ILogger& log) {
  if (!deviceTable.ok()) {
    log.Error("collectScreensAndDevicesData get DataCenterMemDataDeviceInfo err {}", deviceTable.error());
    return {};
  }
  const KeyMap* devices = deviceTable.value().As<KeyMap>();
  if (devices == nullptr) {
    log.Error("collectScreensAndDevicesData err:{}",
              "collectScreensAndDevicesData DataCenterMemDataDeviceInfo assert fail");
    return {};
  }
  auto project = index.ProjectMap.find(projectId);
  if (project == index.ProjectMap.end()) {
    log.Warn("collectScreensAndDevicesData find inputProjectId fail {}", projectId);
    return {};
  }
  ProjectDocDataInfo out;
  out.ProjectID = projectId;
  for (const auto& group : project->second) {
    for (const auto& screenId : group.second) {
      auto keys = index.ScreenMap.find(screenId);
      if (keys == index.ScreenMap.end()) {
        log.Error("collectScreensAndDevicesData find screen:{}  key fail:{}", screenId, false);
        continue;
      }
      ScreenProjectInfo screen{screenId, {}};
      for (const auto& key : keys->second) {
        if (auto d = devices->entries.find(key); d != devices->entries.end()) {
          if (const auto* device = d->second.As<model::Device>()) out.DeviceWorkMode = device->WorkMode;
        }
        screen.ScreenProjectDeviceInfos.push_back({key});
      }
      if (!out.ScreenProjectInfos) out.ScreenProjectInfos.emplace();
      out.ScreenProjectInfos->push_back(std::move(screen));
    }
  }
  return out;
}

vyx::Result<std::string> BuildProjectDocArchive(const ProjectDocData& doc) {
  vyx::Result<std::string> text = json::TryEncode(doc);
  if (!text.ok()) {
    return vyx::Error::New(fmt::format("SaveProjectDocData Marshal projectDocData.json fail: {}", text.error()));
  }

  zip_error_t err;
  zip_error_init(&err);
  std::unique_ptr<zip_source_t, SourceFreer> buffer(zip_source_buffer_create(nullptr, 0, 0, &err));
  zip_t* za = buffer ? zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &err) : nullptr;
  if (za == nullptr) {
    vyx::Error e = vyx::Error::New(
        fmt::format("SaveProjectDocData Create projectDocData.json fail: {}", zip_error_strerror(&err)));
    zip_error_fini(&err);
    return e;
  }
  zip_error_fini(&err);
  // The archive took a reference; ours keeps the bytes readable after close.
  zip_source_keep(buffer.get());
  std::unique_ptr<zip_t, ArchiveDiscarder> archive(za);

  zip_source_t* entry = zip_source_buffer(za, text.value().data(), text.value().size(), 0);
  zip_int64_t idx = entry != nullptr ? zip_file_add(za, kProjectDocEntry, entry, ZIP_FL_ENC_UTF_8) : -1;
  if (idx < 0) {
    if (entry != nullptr) zip_source_free(entry);
    return vyx::Error::New(fmt::format("SaveProjectDocData Create projectDocData.json fail: {}", zip_strerror(za)));
  }
  if (zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 0) != 0) {
    return vyx::Error::New(fmt::format("SaveProjectDocData Create projectDocData.json fail: {}", zip_strerror(za)));
  }
  if (zip_close(za) != 0) {
    return vyx::Error::New(fmt::format("SaveProjectDocData Write projectDocDataJson fail: {}", zip_strerror(za)));
  }
  (void)archive.release();  // closed

  zip_source_t* src = buffer.get();
  if (zip_source_open(src) != 0) {
    return vyx::Error::New(
        fmt::format("SaveProjectDocData Write projectDocDataJson fail: {}", zip_error_strerror(zip_source_error(src))));
  }
  std::string out;
  char chunk[16 * 1024];
  for (;;) {
    zip_int64_t n = zip_source_read(src, chunk, sizeof chunk);
    if (n < 0) {
      vyx::Error e = vyx::Error::New(fmt::format("SaveProjectDocData Write projectDocDataJson fail: {}",
                                                 zip_error_strerror(zip_source_error(src))));
      zip_source_close(src);
      return e;
    }
    if (n == 0) break;
    out.append(chunk, static_cast<size_t>(n));
  }
  zip_source_close(src);
  return out;
}

ProjectDocRead ReadProjectDocArchive(const std::string& path, uint64_t maxSize, vyx::ILogger& log) {
  // The archive is read from the file the check opened, never reopened by name.
  ClientFile file;
  if (vyx::Error e = file.Open(path)) {
    log.Error("readProjectDocDataInfo OpenReader err:{}", e);
    return {};
  }
  int code = 0;
  std::unique_ptr<zip_t, ArchiveDiscarder> archive(zip_fdopen(file.Fd(), ZIP_RDONLY, &code));
  if (!archive) {
    log.Error("readProjectDocDataInfo OpenReader err:{}", ZipErrorText(code));
    return {};
  }
  (void)file.Release();  // the archive closes it
  return ReadEntries(archive.get(), maxSize, log);
}

ProjectDocRead ReadProjectDocArchiveBytes(std::string_view bytes, uint64_t maxSize, vyx::ILogger& log) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  zip_t* za = src != nullptr ? zip_open_from_source(src, ZIP_RDONLY, &err) : nullptr;
  if (za == nullptr) {
    if (src != nullptr) zip_source_free(src);
    log.Error("readProjectDocDataInfo OpenReader err:{}", zip_error_strerror(&err));
    zip_error_fini(&err);
    return {};
  }
  zip_error_fini(&err);
  std::unique_ptr<zip_t, ArchiveDiscarder> archive(za);
  return ReadEntries(za, maxSize, log);
}

std::vector<std::string> NeedUpdateScreenList(const ProjectDocDataInfo& project,
                                              const std::vector<std::string>& deviceKeys) {
  std::vector<std::string> out;
  if (!project.ScreenProjectInfos) return out;
  for (const auto& screen : *project.ScreenProjectInfos) {
    for (const auto& device : screen.ScreenProjectDeviceInfos) {
      for (const auto& key : deviceKeys) {
        if (key == device.DeviceKey) out.push_back(screen.ScreenID);
      }
    }
  }
  return out;
}

void MergeProjectDocSettings(model::EmailAlarmConfig* working, const ProjectDocData& doc,
                             const std::vector<std::string>& screenIds, bool onlineMode) {
  const auto currentMode =
      onlineMode ? tandrel::device::EDeviceWorkModeOnline : tandrel::device::EDeviceWorkModeOffline;
  const bool otherMode = doc.ProjectData.DeviceWorkMode != currentMode;
  auto& list = working->EmailAlarmConfigList;
  for (const auto& screenId : screenIds) {
    auto imported = doc.EmailConfig.EmailAlarmConfigList.find(screenId);
    if (imported == doc.EmailConfig.EmailAlarmConfigList.end()) continue;
    model::EmailConfig record;
    if (auto base = list.find(screenId); base != list.end()) record = base->second;
    record.Enable = imported->second.Enable;
    record.IntervalTime = imported->second.IntervalTime;
    record.AlarmCountLimit = imported->second.AlarmCountLimit;
    record.IsCustomTime = imported->second.IsCustomTime;
    list[otherMode ? screenId + "s" : screenId] = std::move(record);
  }
}

}  // namespace pylora::project
