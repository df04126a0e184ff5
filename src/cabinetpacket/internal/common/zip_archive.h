// A small zip reader and writer over zlib, with the traditional PKWARE
// encryption of the vyx packet layers. The reader can read any entry as
// encrypted, whatever its flag says, and unpacks within caps that it checks
// while it inflates, never trusting the sizes an archive declares. The
// writer sets flag bit 3 and puts sizes and CRC-32 in a data descriptor.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vyxcbb/vyxapi/error.h"

namespace pylora::cabinetpacket {

// Caps on unpacking.
struct ZipLimits {
  uint64_t maxEntries = 65535;  // entries of one archive
  uint64_t maxEntryBytes = 1ull << 30;  // unpacked bytes of one entry
  uint64_t maxTotalBytes = 1ull << 30;  // unpacked bytes of one packet, all layers together
};

class PackBudget;

// What is left of a packet's unpacking budget; shared by every archive of
// one packet (both layers, configurations and mode archives). With a pack
// request's budget, what is taken is taken of that one too.
class InflateBudget {
 public:
  explicit InflateBudget(uint64_t bytes, PackBudget* request = nullptr)
      : remaining_(bytes), total_(bytes), request_(request) {}
  // Takes n bytes; false (and nothing taken) when fewer are left.
  bool Take(uint64_t n);
  uint64_t Total() const { return total_; }
  // The request's budget when the last refusal was its own, else null.
  const PackBudget* RefusedByRequest() const { return refusedByRequest_.load() ? request_ : nullptr; }
  // What was taken of the request's budget through this one.
  uint64_t TakenOfRequest() const { return takenOfRequest_.load(); }
  // Gives back to the request's budget n bytes taken through this one.
  void GiveToRequest(uint64_t n);

 private:
  std::atomic<uint64_t> remaining_;
  uint64_t total_;
  PackBudget* request_;
  std::atomic<uint64_t> takenOfRequest_{0};
  std::atomic<bool> refusedByRequest_{false};
};

// The cause of every refusal by the caps: err.Is(ZipLimitError()).
const vyx::Error& ZipLimitError();

struct ZipDirEntry {
  std::string name;  // as stored
  uint16_t flags = 0;
  uint16_t method = 0;
  uint16_t modTime = 0;
  uint16_t modDate = 0;
  uint32_t crc32 = 0;
  uint64_t compressedSize = 0;
  uint64_t uncompressedSize = 0;
  uint64_t localHeaderOffset = 0;
  uint32_t externalAttrs = 0;
  bool Encrypted() const { return (flags & 1) != 0; }
};

// Reads the directory of an archive held in memory; the bytes must outlive
// the reader.
class ZipReader {
 public:
  // "zip: not a valid zip file" for bytes that are no archive; "zip: more
  // than <n> entries" beyond the cap.
  static vyx::Result<ZipReader> Open(std::string_view archive, const ZipLimits& limits);

  const std::vector<ZipDirEntry>& Entries() const { return entries_; }

  // The entry's bytes: with a password, decrypted under it whatever the
  // entry's flag says; stored or deflated; its CRC-32 checked. Without a
  // password an entry flagged as encrypted fails.
  vyx::Result<std::string> Read(size_t index, std::string_view password, InflateBudget& budget) const;

 private:
  std::string_view archive_;
  ZipLimits limits_;
  std::vector<ZipDirEntry> entries_;
};

// A modification time in the archive's form (two-second steps, local time).
struct DosTime {
  uint16_t time = 0;
  uint16_t date = 0;
};
DosTime DosTimeNow();

struct ZipEntryOptions {
  bool deflate = true;
  // Encrypted under the writer's password (when it has one).
  bool encrypt = true;
  // Unix permission bits recorded in the entry, none by default.
  std::optional<uint32_t> unixMode;
  // None: the time the entry is written.
  std::optional<DosTime> modified;
};

// Writes an archive into memory. With a password every entry is encrypted
// (flag bits 0 and 3); the 12-byte encryption header is random.
class ZipWriter {
 public:
  explicit ZipWriter(std::string_view password = {});
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Room for about this many bytes, so that a large archive is not copied
  // while it grows.
  void Reserve(size_t bytes) { out_.reserve(bytes); }
  vyx::Error Add(std::string_view name, std::string_view data, const ZipEntryOptions& options = {});
  // The next piece of an entry's data, valid until the next call; empty at
  // the end.
  using PieceSource = std::function<vyx::Result<std::string_view>()>;
  // Takes what Drain gives; an error ends the entry.
  using DrainSink = std::function<vyx::Error(std::string bytes)>;
  // An entry whose data comes in pieces; with a sink the archive written so
  // far is drained into it as it grows, so that neither the data nor the
  // archive is held whole.
  vyx::Error AddFrom(std::string_view name, const PieceSource& next, const DrainSink& sink,
                     const ZipEntryOptions& options = {});
  // The bytes written since the last Drain, handed over so that an archive
  // can go to disk entry by entry.
  std::string Drain();
  // The central directory; then the archive (what Drain has not taken).
  vyx::Result<std::string> Finish();

 private:
  struct Written {
    std::string name;
    uint16_t flags, method, modTime, modDate;
    uint32_t crc, compressed, uncompressed, offset, externalAttrs;
    uint16_t versionMadeBy;
  };
  std::string password_;
  std::string out_;
  uint64_t drained_ = 0;  // bytes handed out by Drain before out_
  std::vector<Written> written_;
  bool finished_ = false;
};

}  // namespace pylora::cabinetpacket
