#include "cabinetpacket/internal/common/zip_archive.h"

#include <openssl/rand.h>
#include <string.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <limits>

#include <fmt/format.h>

#include "cabinetpacket/api/model/pack.h"

namespace pylora::cabinetpacket {

namespace {

constexpr uint32_t kLocalSig = 0x04034b50;
constexpr uint32_t kCentralSig = 0x02014b50;
constexpr uint32_t kEndSig = 0x06054b50;
constexpr uint32_t kEnd64Sig = 0x06064b50;
constexpr uint32_t kEnd64LocatorSig = 0x07064b50;
constexpr uint32_t kDescriptorSig = 0x08074b50;
constexpr uint16_t kStored = 0;
constexpr uint16_t kDeflated = 8;
constexpr uint16_t kFlagEncrypted = 1;
constexpr uint16_t kFlagDescriptor = 8;
constexpr uint16_t kFlagUtf8 = 0x800;
constexpr size_t kEncryptionHeader = 12;
constexpr size_t kChunk = 64 * 1024;
// Deflate cannot expand data more than about 1032 to 1.
constexpr uint64_t kMaxDeflateRatio = 1032;

const vyx::Error& kFormat = vyx::Error::Sentinel("zip: not a valid zip file");

uint16_t Le16(const char* p) {
  return static_cast<uint16_t>(static_cast<uint8_t>(p[0]) | static_cast<uint8_t>(p[1]) << 8);
}
uint32_t Le32(const char* p) { return Le16(p) | static_cast<uint32_t>(Le16(p + 2)) << 16; }
uint64_t Le64(const char* p) { return Le32(p) | static_cast<uint64_t>(Le32(p + 4)) << 32; }

void Put16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
void Put32(std::string& out, uint32_t v) {
  Put16(out, static_cast<uint16_t>(v & 0xFFFF));
  Put16(out, static_cast<uint16_t>(v >> 16));
}

// The key schedule of the traditional PKWARE encryption. The ranges keep
// the keys in registers: this loop is the cost of every encrypted byte.
class PkwareKeys {
 public:
  explicit PkwareKeys(std::string_view password) {
    for (char c : password) Update(static_cast<uint8_t>(c));
  }
  void DecryptRange(char* p, size_t n) {
    const uint32_t* t = Table().data();
    uint32_t k0 = k0_, k1 = k1_, k2 = k2_;
    for (size_t i = 0; i < n; ++i) {
      uint32_t s = (k2 | 2) & 0xFFFF;
      auto c = static_cast<uint8_t>(static_cast<uint8_t>(p[i]) ^ static_cast<uint8_t>((s * (s ^ 1)) >> 8));
      p[i] = static_cast<char>(c);
      k0 = t[(k0 ^ c) & 0xFF] ^ (k0 >> 8);
      k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
      k2 = t[(k2 ^ (k1 >> 24)) & 0xFF] ^ (k2 >> 8);
    }
    k0_ = k0, k1_ = k1, k2_ = k2;
  }
  void EncryptRange(char* p, size_t n) {
    const uint32_t* t = Table().data();
    uint32_t k0 = k0_, k1 = k1_, k2 = k2_;
    for (size_t i = 0; i < n; ++i) {
      uint32_t s = (k2 | 2) & 0xFFFF;
      auto c = static_cast<uint8_t>(p[i]);
      p[i] = static_cast<char>(c ^ static_cast<uint8_t>((s * (s ^ 1)) >> 8));
      k0 = t[(k0 ^ c) & 0xFF] ^ (k0 >> 8);
      k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
      k2 = t[(k2 ^ (k1 >> 24)) & 0xFF] ^ (k2 >> 8);
    }
    k0_ = k0, k1_ = k1, k2_ = k2;
  }

 private:
  static const std::array<uint32_t, 256>& Table() {
    static const std::array<uint32_t, 256> table = [] {
      std::array<uint32_t, 256> t{};
      for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[i] = c;
      }
      return t;
    }();
    return table;
  }
  void Update(uint8_t c) {
    const auto& t = Table();
    k0_ = t[(k0_ ^ c) & 0xFF] ^ (k0_ >> 8);
    k1_ = (k1_ + (k0_ & 0xFF)) * 134775813u + 1;
    k2_ = t[(k2_ ^ (k1_ >> 24)) & 0xFF] ^ (k2_ >> 8);
  }
  uint32_t k0_ = 0x12345678;
  uint32_t k1_ = 0x23456789;
  uint32_t k2_ = 0x34567890;
};

bool ValidUtf8WithNonAscii(std::string_view s) {
  bool nonAscii = false;
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<uint8_t>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      if ((static_cast<uint8_t>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    nonAscii = nonAscii || n > 1;
    i += n;
  }
  return nonAscii;
}

vyx::Error EntryError(const ZipDirEntry& e, std::string_view what) {
  return vyx::Error::New(fmt::format("zip: entry {}: {}", e.name, what));
}

vyx::Error LimitError(std::string text) { return vyx::Error::Wrap(ZipLimitError(), std::move(text)); }

// Reads the zip64 fields that stand for the ones saturated in the directory.
bool ApplyZip64(std::string_view extra, ZipDirEntry* e, bool usize, bool csize, bool offset) {
  while (extra.size() >= 4) {
    uint16_t id = Le16(extra.data());
    uint16_t len = Le16(extra.data() + 2);
    if (4u + len > extra.size()) return false;
    std::string_view body = extra.substr(4, len);
    extra.remove_prefix(4u + len);
    if (id != 1) continue;
    auto take = [&](uint64_t* out) {
      if (body.size() < 8) return false;
      *out = Le64(body.data());
      body.remove_prefix(8);
      return true;
    };
    if (usize && !take(&e->uncompressedSize)) return false;
    if (csize && !take(&e->compressedSize)) return false;
    if (offset && !take(&e->localHeaderOffset)) return false;
    return true;
  }
  return !(usize || csize || offset);
}

}  // namespace

const vyx::Error& ZipLimitError() {
  static const vyx::Error& err = vyx::Error::Sentinel("zip: beyond the unpacking caps");
  return err;
}

bool InflateBudget::Take(uint64_t n) {
  uint64_t left = remaining_.load();
  do {
    if (n > left) return false;
  } while (!remaining_.compare_exchange_weak(left, left - n));
  if (request_ != nullptr) {
    if (!request_->Take(n)) {
      remaining_.fetch_add(n);
      refusedByRequest_.store(true);
      return false;
    }
    takenOfRequest_.fetch_add(n);
  }
  return true;
}

void InflateBudget::GiveToRequest(uint64_t n) {
  if (request_ == nullptr) return;
  takenOfRequest_.fetch_sub(n);
  request_->Give(n);
}

// ---- reading ----

vyx::Result<ZipReader> ZipReader::Open(std::string_view archive, const ZipLimits& limits) {
  constexpr size_t kEndSize = 22;
  if (archive.size() < kEndSize) return kFormat;
  // The end record stands within the last 64 KiB (its comment) of the archive.
  size_t lowest = archive.size() > kEndSize + 0xFFFF ? archive.size() - kEndSize - 0xFFFF : 0;
  size_t end = std::string_view::npos;
  for (size_t pos = archive.size() - kEndSize + 1; pos-- > lowest;) {
    if (Le32(archive.data() + pos) == kEndSig && pos + kEndSize + Le16(archive.data() + pos + 20) <= archive.size()) {
      end = pos;
      break;
    }
  }
  if (end == std::string_view::npos) return kFormat;
  const char* e = archive.data() + end;
  uint64_t count = Le16(e + 10);
  uint64_t dirSize = Le32(e + 12);
  uint64_t dirOffset = Le32(e + 16);
  if (count == 0xFFFF || dirSize == 0xFFFFFFFF || dirOffset == 0xFFFFFFFF) {
    if (end < 20 || Le32(e - 20) != kEnd64LocatorSig) return kFormat;
    uint64_t recOffset = Le64(e - 20 + 8);
    if (recOffset > archive.size() || archive.size() - recOffset < 56) return kFormat;
    const char* r = archive.data() + recOffset;
    if (Le32(r) != kEnd64Sig) return kFormat;
    count = Le64(r + 32);
    dirSize = Le64(r + 40);
    dirOffset = Le64(r + 48);
  }
  if (count > limits.maxEntries) return LimitError(fmt::format("zip: more than {} entries", limits.maxEntries));
  if (dirOffset > archive.size() || dirSize > archive.size() - dirOffset) return kFormat;
  // Each directory record takes at least 46 bytes.
  if (count > dirSize / 46) return kFormat;

  ZipReader reader;
  reader.archive_ = archive;
  reader.limits_ = limits;
  reader.entries_.reserve(static_cast<size_t>(count));
  std::string_view dir = archive.substr(dirOffset, dirSize);
  for (uint64_t i = 0; i < count; ++i) {
    if (dir.size() < 46 || Le32(dir.data()) != kCentralSig) return kFormat;
    const char* c = dir.data();
    ZipDirEntry entry;
    entry.flags = Le16(c + 8);
    entry.method = Le16(c + 10);
    entry.modTime = Le16(c + 12);
    entry.modDate = Le16(c + 14);
    entry.crc32 = Le32(c + 16);
    entry.compressedSize = Le32(c + 20);
    entry.uncompressedSize = Le32(c + 24);
    size_t nameLen = Le16(c + 28);
    size_t extraLen = Le16(c + 30);
    size_t commentLen = Le16(c + 32);
    entry.externalAttrs = Le32(c + 38);
    entry.localHeaderOffset = Le32(c + 42);
    if (dir.size() < 46 + nameLen + extraLen + commentLen) return kFormat;
    entry.name.assign(c + 46, nameLen);
    if (!ApplyZip64(dir.substr(46 + nameLen, extraLen), &entry, entry.uncompressedSize == 0xFFFFFFFF,
                    entry.compressedSize == 0xFFFFFFFF, entry.localHeaderOffset == 0xFFFFFFFF)) {
      return kFormat;
    }
    dir.remove_prefix(46 + nameLen + extraLen + commentLen);
    reader.entries_.push_back(std::move(entry));
  }
  return reader;
}

vyx::Result<std::string> ZipReader::Read(size_t index, std::string_view password, InflateBudget& budget) const {
  if (index >= entries_.size()) return vyx::Error::New("zip: no such entry");
  const ZipDirEntry& e = entries_[index];
  // The local header says where the data starts; sizes come from the directory.
  if (e.localHeaderOffset > archive_.size() || archive_.size() - e.localHeaderOffset < 30) return kFormat;
  const char* local = archive_.data() + e.localHeaderOffset;
  if (Le32(local) != kLocalSig) return kFormat;
  uint64_t dataStart = e.localHeaderOffset + 30 + Le16(local + 26) + Le16(local + 28);
  if (dataStart > archive_.size() || e.compressedSize > archive_.size() - dataStart) return kFormat;
  std::string_view data = archive_.substr(dataStart, e.compressedSize);

  if (e.method != kStored && e.method != kDeflated) return EntryError(e, "unsupported compression algorithm");
  if (password.empty() && e.Encrypted()) return EntryError(e, "encrypted, but no password given");
  if (e.uncompressedSize > limits_.maxEntryBytes) {
    return LimitError(fmt::format("zip: entry {}: unpacks to more than {} bytes", e.name, limits_.maxEntryBytes));
  }

  std::optional<PkwareKeys> keys;
  if (!password.empty()) {
    if (data.size() < kEncryptionHeader) return EntryError(e, "wrong password or not encrypted");
    keys.emplace(password);
    char header[kEncryptionHeader];
    memcpy(header, data.data(), kEncryptionHeader);
    keys->DecryptRange(header, kEncryptionHeader);
    auto check = static_cast<uint8_t>(header[kEncryptionHeader - 1]);
    // Writers put either the CRC's or the modification time's high byte here.
    bool match = check == (e.crc32 >> 24) || check == (e.modTime >> 8) || check == (Le16(local + 10) >> 8);
    if (!match) return EntryError(e, "wrong password or not encrypted");
    data.remove_prefix(kEncryptionHeader);
  }

  uint64_t size = e.uncompressedSize;
  if (e.method == kStored ? data.size() != size : size > data.size() * kMaxDeflateRatio + 1024) {
    return EntryError(e, "sizes do not match its data");
  }
  if (!budget.Take(size)) {
    if (const PackBudget* request = budget.RefusedByRequest()) {
      return PackBudgetExceeded(fmt::format("zip: entry {}", e.name), request->Total());
    }
    return LimitError(fmt::format("zip: entry {}: the packet unpacks to more than {} bytes", e.name, budget.Total()));
  }

  std::string out;
  if (e.method == kStored) {
    out.assign(data);
    if (keys) keys->DecryptRange(out.data(), out.size());
  } else {
    // Inflated straight into a buffer of the declared size: a stream that
    // wants to write past it stops there.
    out.resize(static_cast<size_t>(size));
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return EntryError(e, "inflate cannot start");
    struct End {
      z_stream* z;
      ~End() { inflateEnd(z); }
    } ender{&z};
    char in[kChunk];
    size_t consumed = 0;
    size_t written = 0;
    for (;;) {
      if (z.avail_in == 0) {
        if (consumed == data.size()) return EntryError(e, "unexpected EOF");
        size_t n = std::min(kChunk, data.size() - consumed);
        memcpy(in, data.data() + consumed, n);
        if (keys) keys->DecryptRange(in, n);
        consumed += n;
        z.next_in = reinterpret_cast<Bytef*>(in);
        z.avail_in = static_cast<uInt>(n);
      }
      if (z.avail_out == 0) {
        if (written == out.size()) {
          // Output is full; only the end of the stream may follow.
          char probe[1];
          z.next_out = reinterpret_cast<Bytef*>(probe);
          z.avail_out = sizeof probe;
          int rc = inflate(&z, Z_NO_FLUSH);
          if (rc == Z_STREAM_END && z.avail_out == sizeof probe) break;
          if (rc == Z_OK && z.avail_out == sizeof probe) {
            z.avail_out = 0;
            continue;
          }
          return EntryError(e, "sizes do not match its data");
        }
        size_t slice = std::min<size_t>(out.size() - written, std::numeric_limits<uInt>::max());
        z.next_out = reinterpret_cast<Bytef*>(out.data() + written);
        z.avail_out = static_cast<uInt>(slice);
      }
      uInt before = z.avail_out;
      int rc = inflate(&z, Z_NO_FLUSH);
      written += before - z.avail_out;
      if (rc == Z_STREAM_END) break;
      if (rc != Z_OK && rc != Z_BUF_ERROR) return EntryError(e, "invalid compressed data");
    }
    if (written != out.size()) return EntryError(e, "sizes do not match its data");
  }
  if (out.size() != size) return EntryError(e, "sizes do not match its data");
  if (crc32_z(0, reinterpret_cast<const Bytef*>(out.data()), out.size()) != e.crc32) {
    return EntryError(e, "checksum error");
  }
  return out;
}

// ---- writing ----

DosTime DosTimeNow() {
  time_t now = ::time(nullptr);
  struct tm t {};
  ::localtime_r(&now, &t);
  if (t.tm_year < 80) return DosTime{0, (1 << 5) | 1};  // the form starts in 1980
  return DosTime{static_cast<uint16_t>(t.tm_hour << 11 | t.tm_min << 5 | t.tm_sec / 2),
                 static_cast<uint16_t>((t.tm_year - 80) << 9 | (t.tm_mon + 1) << 5 | t.tm_mday)};
}

ZipWriter::ZipWriter(std::string_view password) : password_(password) {}

ZipWriter::~ZipWriter() { explicit_bzero(password_.data(), password_.size()); }

vyx::Error ZipWriter::Add(std::string_view name, std::string_view data, const ZipEntryOptions& options) {
  if (data.size() > std::numeric_limits<uint32_t>::max() - 1) {
    return vyx::Error::New(fmt::format("zip: entry {} is too large for this archive", name));
  }
  size_t offered = 0;
  bool ended = false;
  // Slices of the data, then one empty piece.
  auto next = [&]() -> vyx::Result<std::string_view> {
    if (ended) return std::string_view();
    size_t n = std::min(kChunk, data.size() - offered);
    std::string_view piece = data.substr(offered, n);
    offered += n;
    ended = n == 0;
    return piece;
  };
  return AddFrom(name, next, nullptr, options);
}

vyx::Error ZipWriter::AddFrom(std::string_view name, const PieceSource& next, const DrainSink& sink,
                              const ZipEntryOptions& options) {
  if (finished_) return vyx::Error::New("zip: write to a finished archive");
  constexpr uint64_t kMax32 = std::numeric_limits<uint32_t>::max() - 1;
  auto tooLarge = [&] { return vyx::Error::New(fmt::format("zip: entry {} is too large for this archive", name)); };
  if (drained_ + out_.size() > kMax32 || name.size() > 0xFFFF) return tooLarge();
  bool encrypt = options.encrypt && !password_.empty();
  Written w{};
  w.name = std::string(name);
  w.flags = kFlagDescriptor | (encrypt ? kFlagEncrypted : 0) | (ValidUtf8WithNonAscii(name) ? kFlagUtf8 : 0);
  w.method = options.deflate ? kDeflated : kStored;
  DosTime modified = options.modified ? *options.modified : DosTimeNow();
  w.modTime = modified.time;
  w.modDate = modified.date;
  w.offset = static_cast<uint32_t>(drained_ + out_.size());
  w.versionMadeBy = options.unixMode ? (3 << 8 | 20) : 20;
  w.externalAttrs = options.unixMode ? (0100000u | (*options.unixMode & 07777)) << 16 : 0;

  Put32(out_, kLocalSig);
  Put16(out_, 20);
  Put16(out_, w.flags);
  Put16(out_, w.method);
  Put16(out_, w.modTime);
  Put16(out_, w.modDate);
  Put32(out_, 0);  // CRC and sizes follow the data
  Put32(out_, 0);
  Put32(out_, 0);
  Put16(out_, static_cast<uint16_t>(name.size()));
  Put16(out_, 0);
  out_.append(name);

  uint64_t dataStart = drained_ + out_.size();
  std::optional<PkwareKeys> keys;
  if (encrypt) {
    keys.emplace(password_);
    unsigned char header[kEncryptionHeader];
    if (RAND_bytes(header, kEncryptionHeader - 1) != 1) return vyx::Error::New("zip: no random bytes for encryption");
    // With a data descriptor the check byte is the time's high byte.
    header[kEncryptionHeader - 1] = static_cast<unsigned char>(w.modTime >> 8);
    size_t at = out_.size();
    out_.append(reinterpret_cast<const char*>(header), kEncryptionHeader);
    keys->EncryptRange(out_.data() + at, kEncryptionHeader);
  }
  z_stream z{};
  struct End {
    z_stream* z;
    bool active = false;
    ~End() {
      if (active) deflateEnd(z);
    }
  } ender{&z};
  if (options.deflate) {
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      return vyx::Error::New("zip: deflate cannot start");
    }
    ender.active = true;
  }
  uint32_t crc = 0;
  uint64_t total = 0;
  for (;;) {
    vyx::Result<std::string_view> piece = next();
    if (!piece.ok()) return piece.error();
    std::string_view in = piece.value();
    bool last = in.empty();
    total += in.size();
    if (total > kMax32) return tooLarge();
    crc = static_cast<uint32_t>(crc32_z(crc, reinterpret_cast<const Bytef*>(in.data()), in.size()));
    if (!options.deflate) {
      size_t at = out_.size();
      out_.append(in);
      if (keys) keys->EncryptRange(out_.data() + at, in.size());
    } else {
      do {
        size_t n = std::min(kChunk, in.size());
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        z.avail_in = static_cast<uInt>(n);
        in.remove_prefix(n);
        int flush = last ? Z_FINISH : Z_NO_FLUSH;
        int rc = Z_OK;
        do {
          size_t at = out_.size();
          size_t room = deflateBound(&z, z.avail_in) + 64;
          out_.resize(at + room);
          z.next_out = reinterpret_cast<Bytef*>(out_.data() + at);
          z.avail_out = static_cast<uInt>(room);
          rc = deflate(&z, flush);
          if (rc == Z_STREAM_ERROR) return vyx::Error::New("zip: deflate failed");
          size_t produced = room - z.avail_out;
          out_.resize(at + produced);
          if (keys) keys->EncryptRange(out_.data() + at, produced);
        } while (z.avail_in > 0 || z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
      } while (!in.empty());
    }
    if (sink && out_.size() >= kChunk) {
      if (vyx::Error err = sink(Drain())) return err;
    }
    if (last) break;
  }
  uint64_t compressed = drained_ + out_.size() - dataStart;
  if (compressed > kMax32 || drained_ + out_.size() > kMax32) return tooLarge();
  w.crc = crc;
  w.compressed = static_cast<uint32_t>(compressed);
  w.uncompressed = static_cast<uint32_t>(total);
  Put32(out_, kDescriptorSig);
  Put32(out_, w.crc);
  Put32(out_, w.compressed);
  Put32(out_, w.uncompressed);
  written_.push_back(std::move(w));
  return {};
}

std::string ZipWriter::Drain() {
  drained_ += out_.size();
  std::string taken = std::move(out_);
  out_ = std::string();
  return taken;
}

vyx::Result<std::string> ZipWriter::Finish() {
  if (finished_) return vyx::Error::New("zip: archive already finished");
  finished_ = true;
  if (written_.size() >= 0xFFFF) return vyx::Error::New("zip: too many entries for this archive");
  uint64_t dirStart = drained_ + out_.size();
  for (const Written& w : written_) {
    Put32(out_, kCentralSig);
    Put16(out_, w.versionMadeBy);
    Put16(out_, 20);
    Put16(out_, w.flags);
    Put16(out_, w.method);
    Put16(out_, w.modTime);
    Put16(out_, w.modDate);
    Put32(out_, w.crc);
    Put32(out_, w.compressed);
    Put32(out_, w.uncompressed);
    Put16(out_, static_cast<uint16_t>(w.name.size()));
    Put16(out_, 0);  // extra
    Put16(out_, 0);  // comment
    Put16(out_, 0);  // disk
    Put16(out_, 0);  // internal attributes
    Put32(out_, w.externalAttrs);
    Put32(out_, w.offset);
    out_.append(w.name);
  }
  uint64_t dirSize = drained_ + out_.size() - dirStart;
  if (drained_ + out_.size() > std::numeric_limits<uint32_t>::max() - 22) {
    return vyx::Error::New("zip: archive too large");
  }
  Put32(out_, kEndSig);
  Put16(out_, 0);
  Put16(out_, 0);
  Put16(out_, static_cast<uint16_t>(written_.size()));
  Put16(out_, static_cast<uint16_t>(written_.size()));
  Put32(out_, static_cast<uint32_t>(dirSize));
  Put32(out_, static_cast<uint32_t>(dirStart));
  Put16(out_, 0);
  return std::move(out_);
}

}  // namespace pylora::cabinetpacket
