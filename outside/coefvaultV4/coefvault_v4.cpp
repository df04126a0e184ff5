// coefvaultV4 over the stand-in store: a table of open databases behind opaque
// handles, each used by one call at a time.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <optional>
#include <unordered_map>
#include <vector>

#include "coefvaultV4.h"
#include "store/store.h"

namespace {

using coefvault::Buffer;
using coefvault::Record;
using coefvault::Rect;
using coefvault::Store;

struct Database {
  std::mutex mu;
  std::unique_ptr<Store> store;  // null once closed
};

// Handles are numbers that are never given twice, so a stale handle is refused
// instead of reaching freed memory.
class Registry {
 public:
  static Registry& Get() {
    static Registry registry;
    return registry;
  }

  DBHandle Add(std::shared_ptr<Database> db) {
    std::lock_guard lock(mu_);
    uintptr_t key = next_++;
    open_.emplace(key, std::move(db));
    return reinterpret_cast<DBHandle>(key);
  }
  std::shared_ptr<Database> Find(const DBHandle* h) {
    if (!h) return nullptr;
    std::lock_guard lock(mu_);
    auto it = open_.find(reinterpret_cast<uintptr_t>(*h));
    return it == open_.end() ? nullptr : it->second;
  }
  std::shared_ptr<Database> Remove(const DBHandle* h) {
    if (!h) return nullptr;
    std::lock_guard lock(mu_);
    auto it = open_.find(reinterpret_cast<uintptr_t>(*h));
    if (it == open_.end()) return nullptr;
    auto db = std::move(it->second);
    open_.erase(it);
    return db;
  }

 private:
  std::mutex mu_;
  uintptr_t next_ = 1;
  std::unordered_map<uintptr_t, std::shared_ptr<Database>> open_;
};

// No exception crosses the C boundary.
template <class F>
int Guard(F&& f) noexcept {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return COEFVAULT_ETOOLARGE;
  } catch (...) {
    return COEFVAULT_ESTORAGE;
  }
}

template <class F>
int WithStore(const DBHandle* h, F&& f) noexcept {
  return Guard([&] {
    std::shared_ptr<Database> db = Registry::Get().Find(h);
    if (!db) return int{COEFVAULT_EHANDLE};
    std::lock_guard lock(db->mu);
    if (!db->store) return int{COEFVAULT_EHANDLE};
    return f(*db->store);
  });
}

template <class T>
void Clear(T** cell) {
  if (cell) *cell = nullptr;
}

template <class T>
void Set(T* cell, T value) {
  if (cell) *cell = value;
}

// An identifier that fits the ";"-separated list.
bool GoodId(const char* id) { return id && *id && !std::strchr(id, ';'); }

bool GoodList(const int* list, int count) { return count >= 0 && (count == 0 || list); }

// A library copy of an int list (null when empty).
int HandOutInts(const std::vector<int>& v, int** cell, int* count) {
  size_t n = std::min(v.size(), size_t{COEFVAULT_MAX_LIST});
  Set(count, static_cast<int>(n));
  if (!cell || n == 0) return COEFVAULT_OK;
  auto* p = static_cast<int*>(std::malloc(n * sizeof(int)));
  if (!p) return COEFVAULT_ETOOLARGE;
  std::memcpy(p, v.data(), n * sizeof(int));
  *cell = p;
  return COEFVAULT_OK;
}

int HandOutText(const std::string& text, char** cell) {
  auto* p = static_cast<char*>(std::malloc(text.size() + 1));
  if (!p) return COEFVAULT_ETOOLARGE;
  std::memcpy(p, text.c_str(), text.size() + 1);
  *cell = p;
  return COEFVAULT_OK;
}

int ReadObjectCall(const DBHandle* h, int family, const char* serial, char** data, int* xSize, int* ySize,
                   int* zSize, int* coefWidth, int* length) {
  Clear(data);
  if (!serial || !data || !length) return COEFVAULT_EARGUMENT;
  return WithStore(h, [&](Store& s) {
    Record rec;
    int rc = s.ReadRecord(serial, rec);
    if (rc != COEFVAULT_OK) return rc;
    Buffer buf;
    int bpp = 0;
    rc = s.ReadObject(serial, family, buf, bpp);
    if (rc != COEFVAULT_OK) return rc;
    Set(xSize, rec.width);
    Set(ySize, rec.height);
    Set(zSize, family == coefvault::kMultilayer ? bpp / 8 : 1);
    Set(coefWidth, bpp);
    *length = static_cast<int>(buf.Size());
    *data = buf.Release();
    return int{COEFVAULT_OK};
  });
}

int WriteObjectCall(const DBHandle* h, int code, const char* serial, int type, int height, int width, int length,
                    const char* data) {
  if (!GoodId(serial) || height <= 0 || width <= 0 || length <= 0 || !data) return COEFVAULT_EARGUMENT;
  return WithStore(h, [&](Store& s) {
    int rc = s.Begin();
    if (rc != COEFVAULT_OK) return rc;
    rc = s.EnsureRecord(serial, type, height, width);
    if (rc == COEFVAULT_OK) rc = s.WriteObject(serial, code, data, length);
    if (rc != COEFVAULT_OK) {
      s.Rollback();
      return rc;
    }
    return s.Commit();
  });
}

int WriteAreaCall(const DBHandle* h, int code, const char* screenId, int x1, int y1, int x2, int y2,
                  const char* data, int length) {
  Rect r{x1, y1, x2, y2};
  if (!screenId || !data || length <= 0 || !r.Valid() || !coefvault::FamilyOf(code)) return COEFVAULT_EARGUMENT;
  return WithStore(h, [&](Store& s) {
    Record rec;
    int rc = s.ReadRecord(screenId, rec);
    if (rc != COEFVAULT_OK) return rc;
    return s.WriteArea(screenId, code, r, data, length);
  });
}

}  // namespace

extern "C" {

int openDB(const char* path, const char* /*text*/, DBHandle* h) {
  if (!path || !h) return COEFVAULT_EARGUMENT;
  *h = nullptr;
  return Guard([&] {
    auto db = std::make_shared<Database>();
    int rc = Store::OpenOrCreate(path, 4, db->store);
    if (rc != COEFVAULT_OK) return rc;
    *h = Registry::Get().Add(std::move(db));
    return int{COEFVAULT_OK};
  });
}

int closeDB(DBHandle* h) {
  if (!h) return COEFVAULT_EARGUMENT;
  return Guard([&] {
    std::shared_ptr<Database> db = Registry::Get().Remove(h);
    if (!db) return int{COEFVAULT_EHANDLE};
    std::lock_guard lock(db->mu);
    db->store.reset();
    *h = nullptr;
    return int{COEFVAULT_OK};
  });
}

bool isV4DB(const char* path) {
  if (!path) return false;
  try {
    return Store::ProbeVersion(path) == 4;
  } catch (...) {
    return false;
  }
}

bool isV2DB(const char* path) {
  if (!path) return false;
  try {
    return Store::ProbeVersion(path) == 2;
  } catch (...) {
    return false;
  }
}

int getDBInfo(const DBHandle* h, char* name, int* dbType, int* correctType, char* dbVersion, char* swVersion) {
  return WithStore(h, [&](Store& s) {
    coefvault::CopyText(s.Meta("name").value_or(""), name);
    Set(dbType, static_cast<int>(s.MetaInt("dbType").value_or(0)));
    Set(correctType, static_cast<int>(s.MetaInt("correctType").value_or(0)));
    coefvault::CopyText(s.Meta("dbVersion").value_or(""), dbVersion);
    coefvault::CopyText(s.Meta("swVersion").value_or(""), swVersion);
    return int{COEFVAULT_OK};
  });
}

int writeDBInfo(const DBHandle* h, const char* name, int dbType, int correctType, const char* dbVersion,
                const char* swVersion) {
  return WithStore(h, [&](Store& s) {
    int rc = s.Begin();
    if (rc != COEFVAULT_OK) return rc;
    rc = s.SetMeta("name", name ? name : "");
    if (rc == COEFVAULT_OK) rc = s.SetMetaInt("dbType", dbType);
    if (rc == COEFVAULT_OK) rc = s.SetMetaInt("correctType", correctType);
    if (rc == COEFVAULT_OK) rc = s.SetMeta("dbVersion", dbVersion ? dbVersion : "");
    if (rc == COEFVAULT_OK) rc = s.SetMeta("swVersion", swVersion ? swVersion : "");
    if (rc != COEFVAULT_OK) {
      s.Rollback();
      return rc;
    }
    return s.Commit();
  });
}

int getScreenList(const DBHandle* h, char** list) {
  Clear(list);
  if (!list) return COEFVAULT_EARGUMENT;
  return WithStore(h, [&](Store& s) {
    std::vector<std::string> ids;
    int rc = s.Ids(ids);
    if (rc != COEFVAULT_OK) return rc;
    return HandOutText(s.IdListText(ids), list);
  });
}

int readScreenInfor(const DBHandle* h, const char* id, int* index, int* dbIndex, int* type, int* height, int* width,
                    int* layers, char* layerText, int** iv, int* ivCount, int** selfIv, int* selfCount,
                    int* colourMode) {
  Clear(iv);
  Clear(selfIv);
  if (!id) return COEFVAULT_EARGUMENT;
  return WithStore(h, [&](Store& s) {
    Record rec;
    int rc = s.ReadRecord(id, rec);
    if (rc != COEFVAULT_OK) return rc;
    rc = HandOutInts(rec.iv, iv, ivCount);
    if (rc == COEFVAULT_OK) rc = HandOutInts(rec.selfIv, selfIv, selfCount);
    if (rc != COEFVAULT_OK) {
      freeMemory(iv);
      freeMemory(selfIv);
      return rc;
    }
    Set(index, rec.index);
    Set(dbIndex, rec.position);
    Set(type, rec.type);
    Set(height, rec.height);
    Set(width, rec.width);
    Set(layers, rec.layers);
    coefvault::CopyText(rec.layerText, layerText);
    Set(colourMode, rec.colourMode);
    return int{COEFVAULT_OK};
  });
}

int writeScreenInfor(const DBHandle* h, const char* id, int index, int type, int height, int width, int layers,
                     const char* layerText, const int* iv, int ivCount, const int* selfIv, int selfCount,
                     int colourMode) {
  if (ivCount > COEFVAULT_MAX_LIST || selfCount > COEFVAULT_MAX_LIST) return COEFVAULT_ETOOMANY;
  if (!GoodId(id) || height < 0 || width < 0 || !GoodList(iv, ivCount) || !GoodList(selfIv, selfCount)) {
    return COEFVAULT_EARGUMENT;
  }
  return WithStore(h, [&](Store& s) {
    Record rec;
    rec.id = id;
    rec.index = index;
    rec.type = type;
    rec.height = height;
    rec.width = width;
    rec.layers = layers;
    rec.layerText = layerText ? layerText : "";
    rec.iv.assign(iv, iv + ivCount);
    rec.selfIv.assign(selfIv, selfIv + selfCount);
    rec.colourMode = colourMode;
    return s.WriteRecord(rec);
  });
}

int getCoefTypes(const DBHandle* h, int** types, int* count) {
  Clear(types);
  if (!types || !count) return COEFVAULT_EARGUMENT;
  return WithStore(h, [&](Store& s) {
    std::vector<int> codes;
    int rc = s.Types(codes);
    if (rc != COEFVAULT_OK) return rc;
    return HandOutInts(codes, types, count);
  });
}

int readSingleCoefZoneCoef(const DBHandle* h, int type, const char* screenId, int x1, int y1, int x2, int y2,
                           int* xSize, int* ySize, int* zSize, char** data, int* coefWidth, int* length) {
  Clear(data);
  Rect r{x1, y1, x2, y2};
  std::optional<int> family = coefvault::FamilyOf(type);
  if (!screenId || !data || !length || !r.Valid() || !family) return COEFVAULT_EARGUMENT;
  return WithStore(h, [&](Store& s) {
    Record rec;
    int rc = s.ReadRecord(screenId, rec);
    if (rc != COEFVAULT_OK) return rc;
    Buffer buf;
    int bpp = 0;
    rc = s.ReadArea(screenId, *family, r, buf, bpp);
    if (rc != COEFVAULT_OK) return rc;
    Set(xSize, static_cast<int>(r.Width()));
    Set(ySize, static_cast<int>(r.Height()));
    Set(zSize, *family == coefvault::kMultilayer ? bpp / 8 : 1);
    Set(coefWidth, bpp);
    *length = static_cast<int>(buf.Size());
    *data = buf.Release();
    return int{COEFVAULT_OK};
  });
}

int cutZoneInfoCoefData(const char* src, int srcLength, int x1, int y1, int x2, int y2, int layers, int areaWidth,
                        int areaHeight, int type, char** out, int* outLength) {
  Clear(out);
  if (!src || !out || !outLength || areaWidth <= 0 || areaHeight <= 0) return COEFVAULT_EARGUMENT;
  int64_t bpp;
  if (type == 1 || type == 7) {
    bpp = 18;
  } else if (type == 0 && layers > 0 && layers <= COEFVAULT_MAX_LIST) {
    bpp = int64_t{8} * layers;
  } else {
    return COEFVAULT_EARGUMENT;
  }
  Rect area{0, 0, areaWidth - 1, areaHeight - 1};
  Rect r{x1, y1, x2, y2};
  if (!r.Valid() || !area.Contains(r)) return COEFVAULT_EARGUMENT;
  int64_t need = area.Pixels() * bpp;
  // The caller may count one trailing byte past the pixels.
  if (srcLength != need && srcLength != need + 1) return COEFVAULT_ELAYOUT;
  int64_t rowBytes = r.Width() * bpp;
  int64_t total = rowBytes * r.Height();
  if (total > INT_MAX) return COEFVAULT_ETOOLARGE;
  auto* p = static_cast<char*>(std::malloc(static_cast<size_t>(total)));
  if (!p) return COEFVAULT_ETOOLARGE;
  for (int64_t y = 0; y < r.Height(); ++y) {
    const char* from = src + ((y1 + y) * int64_t{areaWidth} + x1) * bpp;
    std::memcpy(p + y * rowBytes, from, static_cast<size_t>(rowBytes));
  }
  *out = p;
  *outLength = static_cast<int>(total);
  return COEFVAULT_OK;
}

int readLumChromaCoef(const DBHandle* h, const char* serial, char** data, int* xSize, int* ySize, int* zSize,
                      int* coefWidth, int* length) {
  return ReadObjectCall(h, coefvault::kChroma, serial, data, xSize, ySize, zSize, coefWidth, length);
}

int readLowGrayCoef(const DBHandle* h, const char* serial, char** data, int* xSize, int* ySize, int* zSize,
                    int* coefWidth, int* length) {
  return ReadObjectCall(h, coefvault::kLowGray, serial, data, xSize, ySize, zSize, coefWidth, length);
}

int readMulitylayerCoef(const DBHandle* h, const char* serial, char** data, int* xSize, int* ySize, int* zSize,
                        int* coefWidth, int* length, char** data2, int* xSize2, int* ySize2, int* zSize2,
                        int* coefWidth2, int* length2) {
  Clear(data);
  Clear(data2);
  if (!data2 || !length2) return COEFVAULT_EARGUMENT;
  int rc = ReadObjectCall(h, coefvault::kMultilayer, serial, data, xSize, ySize, zSize, coefWidth, length);
  if (rc != COEFVAULT_OK) return rc;
  // The second set holds nothing here, but is a buffer all the same.
  *data2 = static_cast<char*>(std::malloc(1));
  if (!*data2) {
    freeMemory(data);
    return COEFVAULT_ETOOLARGE;
  }
  **data2 = 0;
  *length2 = 0;
  Set(xSize2, xSize ? *xSize : 0);
  Set(ySize2, ySize ? *ySize : 0);
  Set(zSize2, zSize ? *zSize : 0);
  Set(coefWidth2, coefWidth ? *coefWidth : 0);
  return COEFVAULT_OK;
}

int writeLumChromaCoef(const DBHandle* h, const char* serial, int type, int height, int width, int length,
                       const char* data) {
  return WriteObjectCall(h, 1, serial, type, height, width, length, data);
}

int writeLowGrayCoef(const DBHandle* h, const char* serial, int type, int height, int width, int length,
                     const char* data) {
  return WriteObjectCall(h, 7, serial, type, height, width, length, data);
}

int writeMulitylayerLumCoef(const DBHandle* h, const char* serial, const char* data, int length, const int* iv,
                            int ivCount) {
  if (ivCount > COEFVAULT_MAX_LIST) return COEFVAULT_ETOOMANY;
  if (!serial || !data || length <= 0 || !GoodList(iv, ivCount)) return COEFVAULT_EARGUMENT;
  return WithStore(h, [&](Store& s) {
    int rc = s.Begin();
    if (rc != COEFVAULT_OK) return rc;
    Record rec;
    rc = s.ReadRecord(serial, rec);
    if (rc == COEFVAULT_OK && ivCount > 0) {
      rec.iv.assign(iv, iv + ivCount);
      rc = s.WriteRecord(rec);
    }
    if (rc == COEFVAULT_OK) rc = s.WriteObject(serial, 3, data, length);
    if (rc != COEFVAULT_OK) {
      s.Rollback();
      return rc;
    }
    return s.Commit();
  });
}

int writeLumChromaCoefByArea(const DBHandle* h, const char* screenId, const char* /*text*/, int x1, int y1, int x2,
                             int y2, int length, const char* data) {
  return WriteAreaCall(h, 1, screenId, x1, y1, x2, y2, data, length);
}

int writeLowGrayCoefByArea(const DBHandle* h, const char* screenId, const char* /*text*/, int x1, int y1, int x2,
                           int y2, int length, const char* data) {
  return WriteAreaCall(h, 7, screenId, x1, y1, x2, y2, data, length);
}

int writeRecvCardLowGrayCoefByArea(const DBHandle* h, const char* screenId, const char* /*text*/, int x1, int y1,
                                   int x2, int y2, int length, const char* data) {
  return WriteAreaCall(h, 20, screenId, x1, y1, x2, y2, data, length);
}

int writeMulitylayerLumCoefByarea(const DBHandle* h, const char* screenId, const char* /*text*/, int x1, int y1,
                                  int x2, int y2, const char* data, int length) {
  return WriteAreaCall(h, 3, screenId, x1, y1, x2, y2, data, length);
}

int replaceAreaCoef(const DBHandle* h, const char* screenId, int x1, int y1, int x2, int y2, const char* data,
                    int length, int type) {
  return WriteAreaCall(h, type, screenId, x1, y1, x2, y2, data, length);
}

void freeMemory(void* cell) {
  if (!cell) return;
  void* p;
  std::memcpy(&p, cell, sizeof p);
  std::free(p);
  p = nullptr;
  std::memcpy(cell, &p, sizeof p);
}

}  // extern "C"
