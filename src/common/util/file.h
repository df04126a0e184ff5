// File and folder helpers with fixed failure texts. Every file written here
// goes to a temporary file in the same folder that is synced and renamed over
// the target, so a crash leaves the old or the new file, never half of one.
// Files are created 0644 and folders 0755 (before the umask).
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <set>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "common/json/json.h"
#include "common/json/toml.h"
#include "vyxcbb/vyxapi/error.h"

namespace pylora {

// ---- reading and testing ----

// The whole file. "open %s failed, err: %v" / "read %s failed, err: %v".
vyx::Result<std::string> ReadFile2Bytes(const std::string& path);

// The whole file, failing with the system's text: "open <path>: <reason>" or
// "read <path>: <reason>".
vyx::Result<std::string> ReadWhole(const std::string& path);
// The rest of an open file; `path` names it in the failure.
vyx::Result<std::string> ReadWhole(int fd, const std::string& path);

// True when the path's status can be read (file or folder).
bool IsExist(const std::string& path);

// A path a client gave. The system takes paths as C strings, so a NUL inside
// one would cut it short and name another file: "<what> holds a NUL byte".
vyx::Error CheckClientPath(std::string_view what, std::string_view path);

// ---- paths a client names ----

// A file a client named, opened for reading only when it is a regular file.
// Nothing but a regular file is ever opened (a FIFO or a device is refused
// from its stat), the open never waits, and a file swapped between the look
// and the open is refused: "open <path>: <reason>", "read <path>: not a
// regular file" or "read <path>: replaced while being opened".
class ClientFile {
 public:
  ClientFile() = default;
  ClientFile(const ClientFile&) = delete;
  ClientFile& operator=(const ClientFile&) = delete;
  ~ClientFile();

  vyx::Error Open(const std::string& path);
  int Fd() const { return fd_; }
  // The descriptor is the caller's from now on.
  int Release();
  uint64_t Size() const { return size_; }
  // What the opened file is (device, inode), whatever path named it.
  std::pair<uint64_t, uint64_t> Identity() const { return identity_; }
  // The bytes the file had when opened; past `limit` bytes (0: none) the
  // read fails with "read <path>: <n> bytes, more than <limit>".
  vyx::Result<std::string> ReadAll(uint64_t limit = 0) const;

 private:
  std::string path_;
  int fd_ = -1;
  uint64_t size_ = 0;
  std::pair<uint64_t, uint64_t> identity_{};
};

// The check of every path a client names for reading, made before any
// library, converter or database sees it: no NUL, and a regular file that
// opens without waiting.
vyx::Error CheckClientReadPath(std::string_view what, const std::string& path);

// The server's own folders (the program folder and the data folder): no
// client write path may lie inside them. Kept as their real paths.
void SetServerFolders(const std::vector<std::string>& folders);
std::vector<std::string> ServerFolders();

// The check of a path a client names for a file the server writes: refused
// when its real folder lies in a server folder, or when something other than
// a regular file (a symlink, a FIFO, a device, a folder) stands at the path.
vyx::Error CheckClientWritePath(std::string_view what, const std::string& path);
// The same for a folder the server writes files into; it may not exist yet,
// but what stands at the path must be a folder, not a symlink.
vyx::Error CheckClientWriteFolder(std::string_view what, const std::string& folder);

// A name a client gives for a file inside one of the server's folders (a
// version, a package): refused when it holds a NUL or any other control
// character, "/", "\", ":" or "..".
vyx::Error CheckClientFileName(std::string_view what, std::string_view name);

// True when the status can be read; false without error when the path does
// not exist; false with the status error otherwise.
vyx::Result<bool> PathExists(const std::string& path);

// Names of the entries directly inside the folder, files and folders alike.
vyx::Result<std::set<std::string>> GetFileNamesInPath(const std::string& folder);

// A processor of one line; its error stops the reading.
using LineProcessor = std::function<vyx::Error(std::string_view line)>;
// Fills up to size bytes and gives how many; 0 at the end of the input.
using ByteSource = std::function<vyx::Result<size_t>(char* buffer, size_t size)>;

// Hands each line, trimmed of blanks, tabs, CR and LF, to the processor in
// input order. There is no cap on a line's length (device answers can hold a
// line of over 100 MB). A last line without a line feed is handed over too.
// A processor error comes back as "处理行失败: %w".
vyx::Error ProcessLines(const ByteSource& source, const LineProcessor& processor);
vyx::Error ProcessLines(std::istream& in, const LineProcessor& processor);

// ---- writing and copying ----

// Writes the bytes as the whole new content of path, atomically.
vyx::Error WriteFileAtomic(const std::string& path, std::string_view bytes);

// A file being written: its bytes go to a temporary file beside the target,
// which Commit syncs and renames over the target. Dropped uncommitted, the
// temporary file is removed and the target is untouched.
class AtomicFile {
 public:
  AtomicFile() = default;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();

  vyx::Error Open(const std::string& path);
  vyx::Error Write(std::string_view bytes);
  vyx::Error Commit();

 private:
  void Discard();
  std::string path_;
  std::string tempPath_;
  int fd_ = -1;
};

// "open file %s err: %v" when an existing file cannot be opened for writing,
// "create file %s err: %v" when a new one cannot be made, "write file %s err: %v".
vyx::Error Write2File(const std::string& path, std::string_view bytes);

// Makes the folder and its parents when the path does not exist. Failure:
// coded error 13 "ImportVyxFiles Mkdir Dir fail <folder>". An existing path,
// file or folder, is success.
vyx::Error MakeDir(const std::string& folder);
// Makes the folder and its parents, mode 0755, with a plain system error.
vyx::Error MakeFolders(const std::string& folder);

// Removes each path (a folder with everything in it). A missing path is
// skipped and the rest still removed. "get file(%s) stat failed, %v" /
// "remove file(%s) failed, %v" stop the walk.
vyx::Error DeleteFile(const std::vector<std::string>& paths);

// Copies a regular file, making the target's folder when missing; gives the
// number of bytes copied.
vyx::Result<int64_t> CopyFile(const std::string& source, const std::string& target);

// Copies a folder tree, folders before their entries, entries in name order.
vyx::Error CopyDir(const std::string& source, const std::string& target);

// ---- JSON and configuration files ----

namespace file_detail {
// The whole file, with the system's error text ("open x: ...").
vyx::Error ReadAll(const std::string& path, std::string* out);
// Makes the folder of path when missing; failures are left to the write.
void MakeParentDir(const std::string& path);
// True when the extension is exactly ".json" or ".JSON".
bool IsJsonPath(const std::string& path);
void RemoveNulBytes(std::string* text);
}  // namespace file_detail

template <class T>
vyx::Error ReadJson(const std::string& path, T* record) {
  std::string text;
  if (vyx::Error err = file_detail::ReadAll(path, &text)) {
    return vyx::Error::New(fmt::format("readFile  ({}) failed, err: {}", path, err));
  }
  if (vyx::Error err = json::Decode(text, record)) {
    return vyx::Error::New(fmt::format("read json file({}) failed, err: {}", path, err));
  }
  return {};
}

template <class T>
vyx::Error WriteJson(const std::string& path, const T& value) {
  file_detail::MakeParentDir(path);
  auto text = json::TryEncode(value);
  if (!text.ok()) return vyx::Error::New(fmt::format("marshal json ({}) failed, err: {}", path, text.error()));
  if (vyx::Error err = WriteFileAtomic(path, text.value())) {
    return vyx::Error::New(fmt::format("write json file({}) failed, err: {}", path, err));
  }
  return {};
}

// JSON when the extension is exactly ".json" or ".JSON", TOML otherwise.
template <class T>
vyx::Error ReadConfig(const std::string& path, T* record) {
  std::string text;
  vyx::Error readErr = file_detail::ReadAll(path, &text);
  if (file_detail::IsJsonPath(path)) {
    if (readErr) return readErr;
    // Some writers pad the file with NUL bytes.
    file_detail::RemoveNulBytes(&text);
    if (vyx::Error err = json::Decode(text, record)) {
      return vyx::Error::New(fmt::format("decode json config file({}) failed, nerror: {}", path, err));
    }
    return {};
  }
  vyx::Error err = readErr ? readErr : json::DecodeToml(text, record);
  if (err) return vyx::Error::New(fmt::format("decode toml config failed, file path: {}, nerror: {}", path, err));
  return {};
}

template <class T>
vyx::Error WriteConfig(const std::string& path, const T& value) {
  file_detail::MakeParentDir(path);
  std::string bytes;
  if (file_detail::IsJsonPath(path)) {
    auto text = json::TryEncode(value);
    if (!text.ok()) return text.error();
    bytes = std::move(text.value());
  } else {
    auto text = json::TryEncodeToml(value);
    if (!text.ok()) return text.error();
    bytes = std::move(text.value());
  }
  return WriteFileAtomic(path, bytes);
}

}  // namespace pylora
