// coefvaultV2 over the stand-in store: one open database for the process,
// every call under one lock. Buffers come from malloc, as coefvaultV4's
// freeMemory expects.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "coefvaultV2.h"
#include "store/password.h"
#include "store/store.h"

namespace {

using coefvault::Buffer;
using coefvault::Record;
using coefvault::Rect;
using coefvault::Store;

struct State {
  std::mutex mu;
  std::unique_ptr<Store> store;
  int lastErr = 0;
};

State& Global() {
  static State state;
  return state;
}

// Runs f on the open database under the lock; a non-zero result is kept for getLastErr.
template <class F>
int Call(F&& f) noexcept {
  State& st = Global();
  std::lock_guard lock(st.mu);
  int rc;
  try {
    rc = st.store ? f(*st.store) : int{COEFVAULT_V2_ENOTOPEN};
  } catch (const std::bad_alloc&) {
    rc = COEFVAULT_ETOOLARGE;
  } catch (...) {
    rc = COEFVAULT_ESTORAGE;
  }
  if (rc != COEFVAULT_OK) st.lastErr = rc;
  return rc;
}

template <class T>
void Set(T* cell, T value) {
  if (cell) *cell = value;
}

bool ReadCells(const int* x1, const int* y1, const int* x2, const int* y2, Rect& r) {
  if (!x1 || !y1 || !x2 || !y2) return false;
  r = {*x1, *y1, *x2, *y2};
  return r.Valid();
}

// The screen record of a screen database.
int ScreenRecord(const Store& s, Record& rec) {
  std::vector<std::string> ids;
  int rc = s.Ids(ids);
  if (rc != COEFVAULT_OK) return rc;
  if (ids.empty()) return COEFVAULT_EUNKNOWNID;
  rc = s.ReadRecord(ids.front(), rec);
  if (rc != COEFVAULT_OK) return rc;
  return rec.type == 1 ? int{COEFVAULT_OK} : int{COEFVAULT_EUNKNOWNID};
}

int Cabinets(const Store& s, std::vector<Record>& out) {
  std::vector<std::string> ids;
  int rc = s.Ids(ids);
  if (rc != COEFVAULT_OK) return rc;
  for (const std::string& id : ids) {
    Record rec;
    rc = s.ReadRecord(id, rec);
    if (rc != COEFVAULT_OK) return rc;
    if (rec.type != 1) out.push_back(rec);
  }
  return COEFVAULT_OK;
}

int ReadScreenArea(int family, const int* x1, const int* y1, const int* x2, const int* y2, char** data, int* length,
                   Record* screen) {
  if (data) *data = nullptr;
  return Call([&](Store& s) {
    Rect r;
    if (!data || !length || !ReadCells(x1, y1, x2, y2, r)) return int{COEFVAULT_EARGUMENT};
    Record rec;
    int rc = ScreenRecord(s, rec);
    if (rc != COEFVAULT_OK) return rc;
    Buffer buf;
    int bpp = 0;
    rc = s.ReadArea(rec.id, family, r, buf, bpp);
    if (rc != COEFVAULT_OK) return rc;
    *length = static_cast<int>(buf.Size());
    *data = buf.Release();
    if (screen) *screen = std::move(rec);
    return int{COEFVAULT_OK};
  });
}

void Release(void* cell) {
  void* p;
  std::memcpy(&p, cell, sizeof p);
  std::free(p);
  p = nullptr;
  std::memcpy(cell, &p, sizeof p);
}

template <class T>
int HandOut(const std::vector<int>& v, T** cell, int* count) {
  size_t n = std::min(v.size(), size_t{COEFVAULT_MAX_LIST});
  Set(count, static_cast<int>(n));
  if (!cell || n == 0) return COEFVAULT_OK;
  auto* p = static_cast<T*>(std::malloc(n * sizeof(T)));
  if (!p) return COEFVAULT_ETOOLARGE;
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<T>(v[i]);
  *cell = p;
  return COEFVAULT_OK;
}

}  // namespace

extern "C" {

bool openDataBase(const char* password, const char* path) {
  State& st = Global();
  std::lock_guard lock(st.mu);
  try {
    if (st.store) {
      st.lastErr = COEFVAULT_V2_EBUSY;
      return false;
    }
    if (!path) {
      st.lastErr = COEFVAULT_EARGUMENT;
      return false;
    }
    if (!password || !coefvault::IsV2Password(password)) {
      st.lastErr = COEFVAULT_V2_EPASSWORD;
      return false;
    }
    std::unique_ptr<Store> store;
    int rc = Store::OpenExisting(path, false, store);
    if (rc != COEFVAULT_OK) {
      st.lastErr = rc;
      return false;
    }
    if (store->Version() != 2) {
      st.lastErr = COEFVAULT_V2_ENOTV2;
      return false;
    }
    if (!coefvault::CheckPassword(*store, password)) {
      st.lastErr = COEFVAULT_V2_EPASSWORD;
      return false;
    }
    st.store = std::move(store);
    return true;
  } catch (...) {
    st.lastErr = COEFVAULT_ESTORAGE;
    return false;
  }
}

void dataBaseClose(void) {
  State& st = Global();
  std::lock_guard lock(st.mu);
  st.store.reset();
}

bool checkV2DB(const char* path) {
  if (!path) return false;
  try {
    return Store::ProbeVersion(path) == 2;
  } catch (...) {
    return false;
  }
}

int readScreenInfo(int* width, int* height, int* count, int* type) {
  return Call([&](Store& s) {
    std::vector<Record> cabinets;
    int rc = Cabinets(s, cabinets);
    if (rc != COEFVAULT_OK) return rc;
    Set(width, static_cast<int>(s.MetaInt("v2Width").value_or(0)));
    Set(height, static_cast<int>(s.MetaInt("v2Height").value_or(0)));
    Set(count, static_cast<int>(cabinets.size()));
    Set(type, static_cast<int>(s.MetaInt("v2DbType").value_or(1)));
    return int{COEFVAULT_OK};
  });
}

int getAllCalibrationDoneCabinetID(char** serials) {
  if (serials) *serials = nullptr;
  return Call([&](Store& s) {
    if (!serials) return int{COEFVAULT_EARGUMENT};
    std::vector<Record> cabinets;
    int rc = Cabinets(s, cabinets);
    if (rc != COEFVAULT_OK) return rc;
    std::vector<std::string> ids;
    for (const Record& r : cabinets) ids.push_back(r.id);
    std::string text = s.IdListText(ids);
    auto* p = static_cast<char*>(std::malloc(text.size() + 1));
    if (!p) return int{COEFVAULT_ETOOLARGE};
    std::memcpy(p, text.c_str(), text.size() + 1);
    *serials = p;
    return int{COEFVAULT_OK};
  });
}

int getCabinetInfoByCabName(const char* serial, int* width, int* height, int* complete) {
  return Call([&](Store& s) {
    if (!serial) return int{COEFVAULT_EARGUMENT};
    Record rec;
    int rc = s.ReadRecord(serial, rec);
    if (rc != COEFVAULT_OK) return rc;
    if (rec.type == 1) return int{COEFVAULT_EUNKNOWNID};
    Set(width, rec.width);
    Set(height, rec.height);
    Set(complete, 1);
    return int{COEFVAULT_OK};
  });
}

int getDataBaseCoefSaveType(void) {
  int saveType = -1;
  Call([&](Store& s) {
    saveType = static_cast<int>(s.MetaInt("saveType").value_or(0));
    return int{COEFVAULT_OK};
  });
  return saveType;
}

int getMultiLayerSize(void) {
  int size = -1;
  Call([&](Store& s) {
    if (auto forced = s.MetaInt("multiLayerSize")) {
      size = static_cast<int>(*forced);
      return size < 0 ? static_cast<int>(s.MetaInt("lastErr").value_or(COEFVAULT_ESTORAGE)) : int{COEFVAULT_OK};
    }
    Record rec;
    int rc = ScreenRecord(s, rec);
    if (rc != COEFVAULT_OK) return rc;
    size = static_cast<int>(rec.iv.size());
    return int{COEFVAULT_OK};
  });
  return size;
}

int getLastErr(void) {
  State& st = Global();
  std::lock_guard lock(st.mu);
  return st.lastErr;
}

int readCoefficients(const int* x1, const int* y1, const int* x2, const int* y2, char** data, int* length) {
  return ReadScreenArea(coefvault::kChroma, x1, y1, x2, y2, data, length, nullptr);
}

int readLowGrayCoefficients(const int* x1, const int* y1, const int* x2, const int* y2, char** data, int* length) {
  return ReadScreenArea(coefvault::kLowGray, x1, y1, x2, y2, data, length, nullptr);
}

int readMultiLayerCoefficients(const int* x1, const int* y1, const int* x2, const int* y2, char** data, int* length,
                               unsigned** layers, int* layerCount, int** intervals, int* intervalCount) {
  if (layers) *layers = nullptr;
  if (intervals) *intervals = nullptr;
  Record screen;
  int rc = ReadScreenArea(coefvault::kMultilayer, x1, y1, x2, y2, data, length, &screen);
  if (rc != COEFVAULT_OK) return rc;
  // The layer list is kept as the screen record's intervals, the interval list as its second list.
  rc = HandOut(screen.iv, layers, layerCount);
  if (rc == COEFVAULT_OK) rc = HandOut(screen.selfIv, intervals, intervalCount);
  if (rc != COEFVAULT_OK) {
    if (data) Release(data);
    if (layers) Release(layers);
    if (intervals) Release(intervals);
    std::lock_guard lock(Global().mu);
    Global().lastErr = rc;
  }
  return rc;
}

int readCabinetCoefficients(const char* serial, const int* x1, const int* y1, const int* x2, const int* y2,
                            char** data, int* length, int* /*kind*/) {
  if (data) *data = nullptr;
  return Call([&](Store& s) {
    Rect r;
    if (!serial || !data || !length || !ReadCells(x1, y1, x2, y2, r)) return int{COEFVAULT_EARGUMENT};
    Record rec;
    int rc = s.ReadRecord(serial, rec);
    if (rc != COEFVAULT_OK) return rc;
    Rect whole{0, 0, rec.width - 1, rec.height - 1};
    if (rec.type == 1 || !whole.Valid() || !whole.Contains(r)) return int{COEFVAULT_EARGUMENT};
    int family = s.MetaInt("saveType").value_or(0) == 2 ? coefvault::kLowGray : coefvault::kChroma;
    Buffer obj;
    int bpp = 0;
    rc = s.ReadObject(serial, family, obj, bpp);
    if (rc != COEFVAULT_OK) return rc;
    if (bpp <= 0 || obj.Size() != static_cast<size_t>(whole.Pixels() * bpp)) return int{COEFVAULT_ELAYOUT};
    Buffer out;
    int64_t rowBytes = r.Width() * bpp;
    if (!out.Allocate(static_cast<size_t>(rowBytes * r.Height()))) return int{COEFVAULT_ETOOLARGE};
    for (int64_t y = 0; y < r.Height(); ++y) {
      std::memcpy(out.Data() + y * rowBytes, obj.Data() + ((r.y1 + y) * whole.Width() + r.x1) * bpp,
                  static_cast<size_t>(rowBytes));
    }
    *length = static_cast<int>(out.Size());
    *data = out.Release();
    return int{COEFVAULT_OK};
  });
}

}  // extern "C"
