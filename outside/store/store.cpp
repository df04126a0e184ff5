#include "store/store.h"

#include <sqlite3.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "store/synth.h"

namespace coefvault {
namespace {

constexpr std::string_view kFormat = "coefvault-standin";

// One prepared statement, finalised when it goes out of scope.
class Stmt {
 public:
  Stmt(sqlite3* db, std::string_view sql) {
    rc_ = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
  }
  ~Stmt() { sqlite3_finalize(stmt_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  bool Ok() const { return rc_ == SQLITE_OK && stmt_ != nullptr; }
  Stmt& Bind(int i, int64_t v) {
    if (Ok()) sqlite3_bind_int64(stmt_, i, v);
    return *this;
  }
  Stmt& Bind(int i, std::string_view v) {
    if (Ok()) sqlite3_bind_text64(stmt_, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    return *this;
  }
  Stmt& BindBlob(int i, const void* p, size_t n) {
    if (Ok()) sqlite3_bind_blob64(stmt_, i, n ? p : "", n, SQLITE_STATIC);
    return *this;
  }
  Stmt& BindNull(int i) {
    if (Ok()) sqlite3_bind_null(stmt_, i);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error.
  int Step() { return Ok() ? sqlite3_step(stmt_) : SQLITE_ERROR; }
  int64_t Int(int c) const { return sqlite3_column_int64(stmt_, c); }
  bool IsNull(int c) const { return sqlite3_column_type(stmt_, c) == SQLITE_NULL; }
  std::string Text(int c) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, c));
    return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, c))) : std::string();
  }
  std::vector<int> Ints(int c) const {
    const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, c));
    size_t n = static_cast<size_t>(sqlite3_column_bytes(stmt_, c)) / sizeof(int32_t);
    std::vector<int> out(n);
    for (size_t i = 0; i < n; ++i) {
      int32_t v;
      std::memcpy(&v, p + i * sizeof v, sizeof v);
      out[i] = v;
    }
    return out;
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int rc_ = SQLITE_ERROR;
};

bool Exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

std::string IntsBlob(const std::vector<int>& v) {
  std::string out(v.size() * sizeof(int32_t), '\0');
  for (size_t i = 0; i < v.size(); ++i) {
    int32_t x = v[i];
    std::memcpy(out.data() + i * sizeof x, &x, sizeof x);
  }
  return out;
}

constexpr const char* kSchema =
    "CREATE TABLE meta(key TEXT PRIMARY KEY, value) WITHOUT ROWID;"
    "CREATE TABLE ids(seq INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL UNIQUE, idx INTEGER, type INTEGER,"
    " height INTEGER, width INTEGER, layers INTEGER, layerText TEXT, iv BLOB, selfIv BLOB, colourMode INTEGER);"
    "CREATE TABLE types(seq INTEGER PRIMARY KEY AUTOINCREMENT, code INTEGER NOT NULL UNIQUE);"
    "CREATE TABLE areas(seq INTEGER PRIMARY KEY AUTOINCREMENT, screen TEXT NOT NULL, family INTEGER NOT NULL,"
    " code INTEGER NOT NULL, x1 INTEGER, y1 INTEGER, x2 INTEGER, y2 INTEGER, length INTEGER NOT NULL, seed INTEGER,"
    " data BLOB);"
    "CREATE INDEX areas_of_screen ON areas(screen, family);"
    "CREATE TABLE objects(serial TEXT NOT NULL, family INTEGER NOT NULL, code INTEGER NOT NULL,"
    " length INTEGER NOT NULL, seed INTEGER, data BLOB, PRIMARY KEY(serial, family));";

// A read transaction, so that a read sees one state of the file throughout.
class ReadTx {
 public:
  ReadTx(sqlite3* db, bool inWrite) : db_(db), own_(!inWrite && Exec(db, "BEGIN")) {}
  ~ReadTx() {
    if (own_) Exec(db_, "COMMIT");
  }
  ReadTx(const ReadTx&) = delete;
  ReadTx& operator=(const ReadTx&) = delete;

 private:
  sqlite3* db_;
  bool own_;
};

// One stored or synthetic area that meets the rectangle being read.
struct AreaRow {
  int64_t rowid = 0;
  Rect rect;
  int64_t length = 0;
  bool synthetic = false;
  uint64_t seed = 0;
};

// Copies `count` pixels of row y from column x out of one area.
int CopyRun(const AreaRow& a, sqlite3_blob* blob, int x, int y, int count, int bpp, char* dst) {
  if (a.synthetic) {
    SynthesizeRow(a.seed, x, y, count, bpp, dst);
    return COEFVAULT_OK;
  }
  int64_t offset = ((int64_t{y} - a.rect.y1) * a.rect.Width() + (x - a.rect.x1)) * bpp;
  int64_t n = int64_t{count} * bpp;
  if (offset + n > a.length || offset > INT_MAX || n > INT_MAX) return COEFVAULT_ELAYOUT;
  return sqlite3_blob_read(blob, dst, static_cast<int>(n), static_cast<int>(offset)) == SQLITE_OK
             ? COEFVAULT_OK
             : COEFVAULT_ESTORAGE;
}

class BlobReader {
 public:
  BlobReader(sqlite3* db, const char* table, const AreaRow& a) {
    if (!a.synthetic) rc_ = sqlite3_blob_open(db, "main", table, "data", a.rowid, 0, &blob_);
  }
  ~BlobReader() { sqlite3_blob_close(blob_); }
  BlobReader(const BlobReader&) = delete;
  BlobReader& operator=(const BlobReader&) = delete;
  bool Ok() const { return rc_ == SQLITE_OK; }
  sqlite3_blob* Get() const { return blob_; }

 private:
  sqlite3_blob* blob_ = nullptr;
  int rc_ = SQLITE_OK;
};

}  // namespace

std::optional<int> FamilyOf(int code) {
  if (code == 1 || code == 2) return kChroma;
  if (code >= 3 && code <= 6) return kMultilayer;
  if (code == 7) return kLowGray;
  if (code == 20) return kRecvCardLowGray;
  return std::nullopt;
}

Buffer::~Buffer() { std::free(data_); }

bool Buffer::Allocate(size_t size) {
  std::free(data_);
  data_ = static_cast<char*>(std::malloc(size ? size : 1));
  size_ = data_ ? size : 0;
  return data_ != nullptr;
}

char* Buffer::Release() {
  char* p = data_;
  data_ = nullptr;
  size_ = 0;
  return p;
}

void CopyText(std::string_view text, char* buffer) {
  if (!buffer) return;
  size_t n = std::min(text.size(), size_t{COEFVAULT_TEXT_LEN - 1});
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

Store::~Store() {
  if (depth_ > 0) Exec(db_, "ROLLBACK");
  sqlite3_close(db_);
}

int Store::Connect(const std::string& path, int flags, sqlite3*& db) {
  db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    db = nullptr;
    return COEFVAULT_EOPEN;
  }
  // Parallel readers and writers of one file wait for each other.
  sqlite3_busy_timeout(db, 60000);
  return COEFVAULT_OK;
}

namespace {

// The version recorded in an open file; nothing when the file is not ours.
std::optional<int> RecordedVersion(sqlite3* db) {
  Stmt s(db, "SELECT (SELECT value FROM meta WHERE key='format'), (SELECT value FROM meta WHERE key='version')");
  if (s.Step() != SQLITE_ROW || s.Text(0) != kFormat) return std::nullopt;
  int64_t v = s.Int(1);
  if (v < 2 || v > 4) return std::nullopt;
  return static_cast<int>(v);
}

}  // namespace

std::optional<int> Store::ProbeVersion(const std::string& path) {
  sqlite3* db = nullptr;
  if (Connect(path, SQLITE_OPEN_READONLY, db) != COEFVAULT_OK) return std::nullopt;
  std::optional<int> v = RecordedVersion(db);
  sqlite3_close(db);
  return v;
}

int Store::OpenExisting(const std::string& path, bool writable, std::unique_ptr<Store>& out) {
  sqlite3* db = nullptr;
  int rc = Connect(path, writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY, db);
  if (rc != COEFVAULT_OK) return rc;
  std::unique_ptr<Store> s(new Store);
  s->db_ = db;
  std::optional<int> v = RecordedVersion(db);
  if (!v) return COEFVAULT_EOPEN;
  s->version_ = *v;
  out = std::move(s);
  return COEFVAULT_OK;
}

int Store::OpenOrCreate(const std::string& path, int version, std::unique_ptr<Store>& out) {
  sqlite3* db = nullptr;
  int rc = Connect(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, db);
  if (rc != COEFVAULT_OK) return rc;
  std::unique_ptr<Store> s(new Store);
  s->db_ = db;
  auto tableCount = [db]() -> std::optional<int64_t> {
    Stmt c(db, "SELECT count(*) FROM sqlite_master");
    if (c.Step() != SQLITE_ROW) return std::nullopt;
    return c.Int(0);
  };
  std::optional<int64_t> tables = tableCount();
  if (!tables) return COEFVAULT_EOPEN;  // not an SQLite file at all
  if (*tables == 0) {
    // Big pages keep large coefficient blobs quick; takes effect on an empty file only.
    Exec(db, "PRAGMA page_size=65536");
    if (!Exec(db, "BEGIN IMMEDIATE")) return COEFVAULT_ESTORAGE;
    tables = tableCount();
    if (tables && *tables == 0) {
      if (!Exec(db, kSchema)) {
        Exec(db, "ROLLBACK");
        return COEFVAULT_ESTORAGE;
      }
      Stmt ins(db, "INSERT INTO meta(key, value) VALUES('format', ?1), ('version', ?2)");
      ins.Bind(1, kFormat).Bind(2, int64_t{version});
      if (ins.Step() != SQLITE_DONE) {
        Exec(db, "ROLLBACK");
        return COEFVAULT_ESTORAGE;
      }
    }
    if (!Exec(db, "COMMIT")) {
      Exec(db, "ROLLBACK");
      return COEFVAULT_ESTORAGE;
    }
  }
  std::optional<int> v = RecordedVersion(db);
  if (!v || *v != version) return COEFVAULT_EOPEN;
  s->version_ = *v;
  out = std::move(s);
  return COEFVAULT_OK;
}

std::optional<std::string> Store::Meta(std::string_view key) const {
  Stmt s(db_, "SELECT value FROM meta WHERE key=?1");
  s.Bind(1, key);
  if (s.Step() != SQLITE_ROW || s.IsNull(0)) return std::nullopt;
  return s.Text(0);
}

std::optional<int64_t> Store::MetaInt(std::string_view key) const {
  Stmt s(db_, "SELECT value FROM meta WHERE key=?1");
  s.Bind(1, key);
  if (s.Step() != SQLITE_ROW || s.IsNull(0)) return std::nullopt;
  return s.Int(0);
}

int Store::SetMeta(std::string_view key, std::string_view value) {
  Stmt s(db_, "INSERT OR REPLACE INTO meta(key, value) VALUES(?1, ?2)");
  s.Bind(1, key).Bind(2, value);
  return s.Step() == SQLITE_DONE ? COEFVAULT_OK : COEFVAULT_ESTORAGE;
}

int Store::SetMetaInt(std::string_view key, int64_t value) {
  Stmt s(db_, "INSERT OR REPLACE INTO meta(key, value) VALUES(?1, ?2)");
  s.Bind(1, key).Bind(2, value);
  return s.Step() == SQLITE_DONE ? COEFVAULT_OK : COEFVAULT_ESTORAGE;
}

int Store::DeleteMeta(std::string_view key) {
  Stmt s(db_, "DELETE FROM meta WHERE key=?1");
  s.Bind(1, key);
  return s.Step() == SQLITE_DONE ? COEFVAULT_OK : COEFVAULT_ESTORAGE;
}

int Store::Begin() {
  if (depth_++ > 0) return COEFVAULT_OK;
  if (Exec(db_, "BEGIN IMMEDIATE")) return COEFVAULT_OK;
  depth_ = 0;
  return COEFVAULT_ESTORAGE;
}

int Store::Commit() {
  if (depth_ == 0) return COEFVAULT_ESTORAGE;
  if (--depth_ > 0) return COEFVAULT_OK;
  if (Exec(db_, "COMMIT")) return COEFVAULT_OK;
  Exec(db_, "ROLLBACK");
  return COEFVAULT_ESTORAGE;
}

void Store::Rollback() {
  if (depth_ == 0) return;
  depth_ = 0;
  Exec(db_, "ROLLBACK");
}

int Store::Ids(std::vector<std::string>& out) const {
  out.clear();
  Stmt s(db_, "SELECT id FROM ids ORDER BY type <> 1, seq");
  int rc;
  while ((rc = s.Step()) == SQLITE_ROW) out.push_back(s.Text(0));
  return rc == SQLITE_DONE ? COEFVAULT_OK : COEFVAULT_ESTORAGE;
}

std::string Store::IdListText(const std::vector<std::string>& ids) const {
  bool suffix = MetaInt("listSuffix").value_or(0) != 0;
  std::string text;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i > 0 && !suffix) text += ';';
    text += ids[i];
    if (suffix) text += ';';
  }
  return text;
}

int Store::ReadRecord(std::string_view id, Record& out) const {
  Stmt s(db_,
         "SELECT id, idx, type, height, width, layers, layerText, iv, selfIv, colourMode,"
         " (SELECT count(*) FROM ids o WHERE (o.type <> 1) < (i.type <> 1)"
         "  OR ((o.type <> 1) = (i.type <> 1) AND o.seq <= i.seq))"
         " FROM ids i WHERE id=?1");
  s.Bind(1, id);
  int rc = s.Step();
  if (rc == SQLITE_DONE) return COEFVAULT_EUNKNOWNID;
  if (rc != SQLITE_ROW) return COEFVAULT_ESTORAGE;
  out.id = s.Text(0);
  out.index = static_cast<int>(s.Int(1));
  out.type = static_cast<int>(s.Int(2));
  out.height = static_cast<int>(s.Int(3));
  out.width = static_cast<int>(s.Int(4));
  out.layers = static_cast<int>(s.Int(5));
  out.layerText = s.Text(6);
  out.iv = s.Ints(7);
  out.selfIv = s.Ints(8);
  out.colourMode = static_cast<int>(s.Int(9));
  out.position = static_cast<int>(s.Int(10));
  return COEFVAULT_OK;
}

int Store::WriteRecord(const Record& r) {
  Stmt s(db_,
         "INSERT INTO ids(id, idx, type, height, width, layers, layerText, iv, selfIv, colourMode)"
         " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10) ON CONFLICT(id) DO UPDATE SET idx=excluded.idx,"
         " type=excluded.type, height=excluded.height, width=excluded.width, layers=excluded.layers,"
         " layerText=excluded.layerText, iv=excluded.iv, selfIv=excluded.selfIv, colourMode=excluded.colourMode");
  std::string iv = IntsBlob(r.iv), selfIv = IntsBlob(r.selfIv);
  s.Bind(1, r.id).Bind(2, r.index).Bind(3, r.type).Bind(4, r.height).Bind(5, r.width).Bind(6, r.layers);
  s.Bind(7, r.layerText).BindBlob(8, iv.data(), iv.size()).BindBlob(9, selfIv.data(), selfIv.size());
  s.Bind(10, r.colourMode);
  return s.Step() == SQLITE_DONE ? COEFVAULT_OK : COEFVAULT_ESTORAGE;
}

int Store::EnsureRecord(std::string_view id, int type, int height, int width) {
  Stmt s(db_,
         "INSERT OR IGNORE INTO ids(id, idx, type, height, width, layers, layerText, iv, selfIv, colourMode)"
         " VALUES(?1, 1, ?2, ?3, ?4, 0, '', x'', x'', 0)");
  s.Bind(1, id).Bind(2, type).Bind(3, height).Bind(4, width);
  return s.Step() == SQLITE_DONE ? COEFVAULT_OK : COEFVAULT_ESTORAGE;
}

int Store::Types(std::vector<int>& out) const {
  out.clear();
  Stmt s(db_, "SELECT code FROM types ORDER BY seq");
  int rc;
  while ((rc = s.Step()) == SQLITE_ROW) out.push_back(static_cast<int>(s.Int(0)));
  return rc == SQLITE_DONE ? COEFVAULT_OK : COEFVAULT_ESTORAGE;
}

int Store::AddType(int code) {
  Stmt s(db_, "INSERT OR IGNORE INTO types(code) VALUES(?1)");
  s.Bind(1, code);
  return s.Step() == SQLITE_DONE ? COEFVAULT_OK : COEFVAULT_ESTORAGE;
}

namespace {

// Hides the areas of the family that the new one covers, then adds it.
int InsertArea(Store& store, std::string_view screen, int code, const Rect& r, int64_t length, const char* data,
               std::optional<uint64_t> seed) {
  std::optional<int> family = FamilyOf(code);
  if (!family || !r.Valid() || length <= 0) return COEFVAULT_EARGUMENT;
  int rc = store.Begin();
  if (rc != COEFVAULT_OK) return rc;
  sqlite3* db = store.Raw();
  Stmt del(db,
           "DELETE FROM areas WHERE screen=?1 AND family=?2 AND x1>=?3 AND y1>=?4 AND x2<=?5 AND y2<=?6");
  del.Bind(1, screen).Bind(2, *family).Bind(3, r.x1).Bind(4, r.y1).Bind(5, r.x2).Bind(6, r.y2);
  Stmt ins(db,
           "INSERT INTO areas(screen, family, code, x1, y1, x2, y2, length, seed, data)"
           " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
  ins.Bind(1, screen).Bind(2, *family).Bind(3, code).Bind(4, r.x1).Bind(5, r.y1).Bind(6, r.x2).Bind(7, r.y2);
  ins.Bind(8, length);
  if (seed) {
    ins.Bind(9, static_cast<int64_t>(*seed)).BindNull(10);
  } else {
    ins.BindNull(9).BindBlob(10, data, static_cast<size_t>(length));
  }
  if (del.Step() != SQLITE_DONE || ins.Step() != SQLITE_DONE || store.AddType(code) != COEFVAULT_OK) {
    store.Rollback();
    return COEFVAULT_ESTORAGE;
  }
  return store.Commit();
}

int InsertObject(Store& store, std::string_view serial, int code, int64_t length, const char* data,
                 std::optional<uint64_t> seed) {
  std::optional<int> family = FamilyOf(code);
  if (!family || length <= 0) return COEFVAULT_EARGUMENT;
  int rc = store.Begin();
  if (rc != COEFVAULT_OK) return rc;
  Stmt ins(store.Raw(),
           "INSERT OR REPLACE INTO objects(serial, family, code, length, seed, data) VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
  ins.Bind(1, serial).Bind(2, *family).Bind(3, code).Bind(4, length);
  if (seed) {
    ins.Bind(5, static_cast<int64_t>(*seed)).BindNull(6);
  } else {
    ins.BindNull(5).BindBlob(6, data, static_cast<size_t>(length));
  }
  if (ins.Step() != SQLITE_DONE || store.AddType(code) != COEFVAULT_OK) {
    store.Rollback();
    return COEFVAULT_ESTORAGE;
  }
  return store.Commit();
}

}  // namespace

int Store::WriteArea(std::string_view screen, int code, const Rect& r, const char* data, int length) {
  if (!data) return COEFVAULT_EARGUMENT;
  return InsertArea(*this, screen, code, r, length, data, std::nullopt);
}

int Store::WriteSyntheticArea(std::string_view screen, int code, const Rect& r, int bpp, uint64_t seed) {
  if (bpp <= 0 || !r.Valid()) return COEFVAULT_EARGUMENT;
  return InsertArea(*this, screen, code, r, r.Pixels() * bpp, nullptr, seed);
}

int Store::ReadArea(std::string_view screen, int family, const Rect& r, Buffer& out, int& bpp) const {
  if (!r.Valid()) return COEFVAULT_EARGUMENT;
  ReadTx tx(db_, depth_ > 0);
  std::vector<AreaRow> rows;
  {
    Stmt s(db_,
           "SELECT rowid, x1, y1, x2, y2, length, seed, data IS NULL FROM areas WHERE screen=?1 AND family=?2"
           " AND x1<=?5 AND x2>=?3 AND y1<=?6 AND y2>=?4 ORDER BY seq DESC");
    s.Bind(1, screen).Bind(2, family).Bind(3, r.x1).Bind(4, r.y1).Bind(5, r.x2).Bind(6, r.y2);
    int rc;
    while ((rc = s.Step()) == SQLITE_ROW) {
      AreaRow a;
      a.rowid = s.Int(0);
      a.rect = {static_cast<int>(s.Int(1)), static_cast<int>(s.Int(2)), static_cast<int>(s.Int(3)),
                static_cast<int>(s.Int(4))};
      a.length = s.Int(5);
      a.synthetic = s.Int(7) != 0;
      a.seed = static_cast<uint64_t>(s.Int(6));
      rows.push_back(a);
    }
    if (rc != SQLITE_DONE) return COEFVAULT_ESTORAGE;
  }
  if (rows.empty()) return COEFVAULT_ENODATA;

  const AreaRow& newest = rows.front();
  if (newest.rect == r && !newest.synthetic) {
    // The area as written, whatever its bytes per pixel.
    if (newest.length > INT_MAX) return COEFVAULT_ETOOLARGE;
    if (!out.Allocate(static_cast<size_t>(newest.length))) return COEFVAULT_ETOOLARGE;
    bpp = static_cast<int>(newest.length / r.Pixels());
    BlobReader blob(db_, "areas", newest);
    if (!blob.Ok()) return COEFVAULT_ESTORAGE;
    return sqlite3_blob_read(blob.Get(), out.Data(), static_cast<int>(newest.length), 0) == SQLITE_OK
               ? COEFVAULT_OK
               : COEFVAULT_ESTORAGE;
  }

  // Every area that contributes must share one whole number of bytes per pixel.
  bool single = newest.rect.Contains(r);
  int64_t common = 0;
  for (const AreaRow& a : rows) {
    if (a.length % a.rect.Pixels() != 0) return COEFVAULT_ELAYOUT;
    int64_t b = a.length / a.rect.Pixels();
    if (common != 0 && b != common) return COEFVAULT_ELAYOUT;
    common = b;
    if (single) break;
  }
  if (common <= 0 || common > INT_MAX || r.Pixels() * common > INT_MAX) return COEFVAULT_ETOOLARGE;
  bpp = static_cast<int>(common);
  int64_t rowBytes = r.Width() * bpp;
  if (!out.Allocate(static_cast<size_t>(r.Pixels() * bpp))) return COEFVAULT_ETOOLARGE;

  int w = static_cast<int>(r.Width()), h = static_cast<int>(r.Height());
  if (single) {
    BlobReader blob(db_, "areas", newest);
    if (!blob.Ok()) return COEFVAULT_ESTORAGE;
    for (int y = 0; y < h; ++y) {
      int rc = CopyRun(newest, blob.Get(), r.x1, r.y1 + y, w, bpp, out.Data() + y * rowBytes);
      if (rc != COEFVAULT_OK) return rc;
    }
    return COEFVAULT_OK;
  }

  // Newest first; a pixel takes the bytes of the newest area that holds it.
  std::vector<uint8_t> covered(static_cast<size_t>(r.Pixels()), 0);
  int64_t left = r.Pixels();
  for (const AreaRow& a : rows) {
    if (left == 0) break;
    BlobReader blob(db_, "areas", a);
    if (!blob.Ok()) return COEFVAULT_ESTORAGE;
    int ix1 = std::max(a.rect.x1, r.x1), ix2 = std::min(a.rect.x2, r.x2);
    int iy1 = std::max(a.rect.y1, r.y1), iy2 = std::min(a.rect.y2, r.y2);
    for (int y = iy1; y <= iy2; ++y) {
      uint8_t* mark = covered.data() + int64_t{y - r.y1} * w;
      int x = ix1;
      while (x <= ix2) {
        if (mark[x - r.x1]) {
          ++x;
          continue;
        }
        int end = x;
        while (end <= ix2 && !mark[end - r.x1]) ++end;
        char* dst = out.Data() + int64_t{y - r.y1} * rowBytes + int64_t{x - r.x1} * bpp;
        int rc = CopyRun(a, blob.Get(), x, y, end - x, bpp, dst);
        if (rc != COEFVAULT_OK) return rc;
        std::memset(mark + (x - r.x1), 1, static_cast<size_t>(end - x));
        left -= end - x;
        x = end;
      }
    }
  }
  return left == 0 ? COEFVAULT_OK : COEFVAULT_ENODATA;
}

int Store::WriteObject(std::string_view serial, int code, const char* data, int length) {
  if (!data) return COEFVAULT_EARGUMENT;
  return InsertObject(*this, serial, code, length, data, std::nullopt);
}

int Store::WriteSyntheticObject(std::string_view serial, int code, int bpp, uint64_t seed) {
  Record rec;
  int rc = ReadRecord(serial, rec);
  if (rc != COEFVAULT_OK) return rc;
  if (bpp <= 0 || rec.width <= 0 || rec.height <= 0) return COEFVAULT_EARGUMENT;
  return InsertObject(*this, serial, code, int64_t{rec.width} * rec.height * bpp, nullptr, seed);
}

int Store::ReadObject(std::string_view serial, int family, Buffer& out, int& bpp) const {
  ReadTx tx(db_, depth_ > 0);
  Record rec;
  int rc = ReadRecord(serial, rec);
  if (rc != COEFVAULT_OK) return rc;
  AreaRow a;
  {
    Stmt s(db_, "SELECT rowid, length, seed, data IS NULL FROM objects WHERE serial=?1 AND family=?2");
    s.Bind(1, serial).Bind(2, family);
    rc = s.Step();
    if (rc == SQLITE_DONE) return COEFVAULT_ENODATA;
    if (rc != SQLITE_ROW) return COEFVAULT_ESTORAGE;
    a.rowid = s.Int(0);
    a.length = s.Int(1);
    a.seed = static_cast<uint64_t>(s.Int(2));
    a.synthetic = s.Int(3) != 0;
  }
  int64_t pixels = int64_t{rec.width} * rec.height;
  bpp = pixels > 0 ? static_cast<int>(a.length / pixels) : 0;
  if (a.length > INT_MAX) return COEFVAULT_ETOOLARGE;
  if (!out.Allocate(static_cast<size_t>(a.length))) return COEFVAULT_ETOOLARGE;
  if (a.synthetic) {
    if (pixels <= 0 || a.length != pixels * bpp) return COEFVAULT_ELAYOUT;
    a.rect = {0, 0, rec.width - 1, rec.height - 1};
    for (int y = 0; y < rec.height; ++y) {
      SynthesizeRow(a.seed, 0, y, rec.width, bpp, out.Data() + int64_t{y} * rec.width * bpp);
    }
    return COEFVAULT_OK;
  }
  BlobReader blob(db_, "objects", a);
  if (!blob.Ok()) return COEFVAULT_ESTORAGE;
  return sqlite3_blob_read(blob.Get(), out.Data(), static_cast<int>(a.length), 0) == SQLITE_OK
             ? COEFVAULT_OK
             : COEFVAULT_ESTORAGE;
}

}  // namespace coefvault
