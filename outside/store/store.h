// The file format of the stand-in coefficient libraries: one SQLite file per
// database that records its version (2, 3 or 4), its screen and object
// records, its type codes, and coefficients by area and by object, either as
// stored bytes or as a seed whose bytes are made when read.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "coefvaultV4.h"

struct sqlite3;

namespace coefvault {

// Families of type codes: codes of one family share their stored areas.
inline constexpr int kChroma = 1;
inline constexpr int kMultilayer = 3;
inline constexpr int kLowGray = 7;
inline constexpr int kRecvCardLowGray = 20;

// The family of a type code, or nothing for a code no area may hold.
std::optional<int> FamilyOf(int code);

// Inclusive corners.
struct Rect {
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  int64_t Width() const { return int64_t{x2} - x1 + 1; }
  int64_t Height() const { return int64_t{y2} - y1 + 1; }
  int64_t Pixels() const { return Width() * Height(); }
  bool Valid() const { return x1 >= 0 && y1 >= 0 && x2 >= x1 && y2 >= y1; }
  bool Contains(const Rect& r) const { return r.x1 >= x1 && r.y1 >= y1 && r.x2 <= x2 && r.y2 <= y2; }
  bool operator==(const Rect&) const = default;
};

// A malloc'ed buffer that the C API hands out, released by freeMemory.
class Buffer {
 public:
  Buffer() = default;
  ~Buffer();
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  bool Allocate(size_t size);  // false when out of memory
  char* Data() const { return data_; }
  size_t Size() const { return size_; }
  char* Release();

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
};

// A screen or object record.
struct Record {
  std::string id;
  int index = 0;
  int type = 0;  // correction object: 1 screen, 2 cabinet, 3 module
  int height = 0;
  int width = 0;
  int layers = 0;
  std::string layerText;
  std::vector<int> iv;
  std::vector<int> selfIv;
  int colourMode = 0;
  int position = 0;  // place in the identifier list, from 1 (read only)
};

class Store {
 public:
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // The version of a stand-in database file, or nothing for an empty,
  // missing or foreign file. Never changes the file.
  static std::optional<int> ProbeVersion(const std::string& path);
  // Opens an existing database of any version; COEFVAULT_EOPEN when the file
  // is not one.
  static int OpenExisting(const std::string& path, bool writable, std::unique_ptr<Store>& out);
  // Opens a database of `version`, making an empty or missing file a new one.
  static int OpenOrCreate(const std::string& path, int version, std::unique_ptr<Store>& out);

  int Version() const { return version_; }
  sqlite3* Raw() const { return db_; }

  std::optional<std::string> Meta(std::string_view key) const;
  std::optional<int64_t> MetaInt(std::string_view key) const;
  int SetMeta(std::string_view key, std::string_view value);
  int SetMetaInt(std::string_view key, int64_t value);
  int DeleteMeta(std::string_view key);

  // Groups several writes into one transaction.
  int Begin();
  int Commit();
  void Rollback();

  // Identifiers, screen records first, each group in the order first written.
  int Ids(std::vector<std::string>& out) const;
  // The identifier list as the libraries hand it out.
  std::string IdListText(const std::vector<std::string>& ids) const;
  int ReadRecord(std::string_view id, Record& out) const;  // COEFVAULT_EUNKNOWNID when absent
  int WriteRecord(const Record& r);                        // writes or rewrites
  // Adds a record of that type and size unless the identifier has one.
  int EnsureRecord(std::string_view id, int type, int height, int width);

  int Types(std::vector<int>& out) const;
  int AddType(int code);

  // Areas of a screen; a write hides the areas of its family that lie inside it.
  int WriteArea(std::string_view screen, int code, const Rect& r, const char* data, int length);
  int WriteSyntheticArea(std::string_view screen, int code, const Rect& r, int bpp, uint64_t seed);
  // The rectangle's bytes of a family, composed from the areas; bpp is set to
  // the bytes per pixel (length over pixels for a lone area of uneven length).
  int ReadArea(std::string_view screen, int family, const Rect& r, Buffer& out, int& bpp) const;

  // Objects; the object's record gives its size.
  int WriteObject(std::string_view serial, int code, const char* data, int length);
  int WriteSyntheticObject(std::string_view serial, int code, int bpp, uint64_t seed);
  int ReadObject(std::string_view serial, int family, Buffer& out, int& bpp) const;

 private:
  Store() = default;
  static int Connect(const std::string& path, int flags, sqlite3*& db);

  sqlite3* db_ = nullptr;
  int version_ = 0;
  int depth_ = 0;  // nesting of Begin
};

// The text written into a caller's out-text buffer, cut to fit.
void CopyText(std::string_view text, char* buffer);

}  // namespace coefvault
