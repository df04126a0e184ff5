// Request bodies decoded by their Content-Encoding, never past a size cap
// and never past the process-wide budget of decoded bytes: a small
// compressed body must not grow into gigabytes, nor many of them at once.
#include <brotli/decode.h>
#include <zlib.h>

#include <atomic>
#include <vector>

#include "plugin/protocolhandler/http/web/router.h"

namespace pylora::web {

namespace detail {

BytePool& DecodedPool() noexcept {
  static BytePool pool{kDefaultDecodedBodyBudget};
  return pool;
}

BytePool& BufferedPool() noexcept {
  static BytePool pool{kDefaultBufferedBodyBudget};
  return pool;
}

}  // namespace detail

void SetDecodedBodyBudget(size_t bytes) { detail::DecodedPool().budget.store(bytes); }
size_t DecodedBodyBytesInUse() { return detail::DecodedPool().inUse.load(); }
void SetBufferedBodyBudget(size_t bytes) { detail::BufferedPool().budget.store(bytes); }
size_t BufferedBodyBytesInUse() { return detail::BufferedPool().inUse.load(); }

namespace detail {

bool BudgetShare::Take(size_t bytes) {
  size_t used = pool_->inUse.load(std::memory_order_relaxed);
  const size_t budget = pool_->budget.load(std::memory_order_relaxed);
  do {
    if (used > budget || bytes > budget - used) return false;
  } while (!pool_->inUse.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
  held_ += bytes;
  return true;
}

void BudgetShare::Release(size_t bytes) {
  bytes = std::min(bytes, held_);
  if (bytes == 0) return;
  held_ -= bytes;
  pool_->inUse.fetch_sub(bytes, std::memory_order_relaxed);
}

namespace {

enum class Step { kOk, kTooLarge, kCorrupt, kNoBudget };

constexpr size_t kChunk = 64 * 1024;

// Output storage that grows only with a share of the budget behind it.
class Output {
 public:
  Output(std::string& out, BudgetShare& share, size_t limit) : out_(out), share_(share), limit_(limit) {}

  // Room for kChunk more bytes; a pointer to them, or null with `step` set.
  char* Room(Step& step) {
    const size_t need = out_.size() + kChunk;
    if (need > out_.capacity()) {
      // Doubling, but never far past the cap: the last chunk decides.
      size_t cap = std::max(need, std::min(out_.capacity() * 2, limit_ + kChunk));
      const size_t more = cap - out_.capacity();
      if (!share_.Take(more)) {
        step = Step::kNoBudget;
        return nullptr;
      }
      out_.reserve(cap);
      // reserve may round up; count what it really holds
      if (out_.capacity() > cap && !share_.Take(out_.capacity() - cap)) {
        step = Step::kNoBudget;
        return nullptr;
      }
    }
    const size_t old = out_.size();
    out_.resize(old + kChunk);
    return out_.data() + old;
  }
  // Keeps `used` of the kChunk bytes last handed out.
  void Used(size_t used) { out_.resize(out_.size() - kChunk + used); }
  size_t Size() const { return out_.size(); }

 private:
  std::string& out_;
  BudgetShare& share_;
  size_t limit_;
};

Step Inflate(std::string_view in, Output& out, size_t limit, int windowBits) {
  z_stream zs{};
  if (inflateInit2(&zs, windowBits) != Z_OK) return Step::kCorrupt;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  Step result = Step::kOk;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    char* room = out.Room(result);
    if (room == nullptr) break;
    zs.next_out = reinterpret_cast<Bytef*>(room);
    zs.avail_out = static_cast<uInt>(kChunk);
    rc = inflate(&zs, Z_NO_FLUSH);
    out.Used(kChunk - zs.avail_out);
    if (out.Size() > limit) {
      result = Step::kTooLarge;
      break;
    }
    if (rc == Z_STREAM_END) {
      // gzip allows members one after another
      if (zs.avail_in > 0 && windowBits > 15 && inflateReset(&zs) == Z_OK) {
        rc = Z_OK;
        continue;
      }
      break;
    }
    if (rc != Z_OK && !(rc == Z_BUF_ERROR && zs.avail_out == 0)) {
      result = Step::kCorrupt;
      break;
    }
    if (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0) {
      result = Step::kCorrupt;  // input ended before the stream did
      break;
    }
  }
  inflateEnd(&zs);
  return result;
}

Step Brotli(std::string_view in, Output& out, size_t limit) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (st == nullptr) return Step::kCorrupt;
  size_t availIn = in.size();
  const uint8_t* nextIn = reinterpret_cast<const uint8_t*>(in.data());
  Step result = Step::kCorrupt;
  for (;;) {
    Step room = Step::kOk;
    char* at = out.Room(room);
    if (at == nullptr) {
      result = room;
      break;
    }
    size_t availOut = kChunk;
    uint8_t* nextOut = reinterpret_cast<uint8_t*>(at);
    BrotliDecoderResult rc = BrotliDecoderDecompressStream(st, &availIn, &nextIn, &availOut, &nextOut, nullptr);
    out.Used(kChunk - availOut);
    if (out.Size() > limit) {
      result = Step::kTooLarge;
      break;
    }
    if (rc == BROTLI_DECODER_RESULT_SUCCESS) {
      result = Step::kOk;
      break;
    }
    if (rc != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) break;  // error, or input ended too soon
  }
  BrotliDecoderDestroyInstance(st);
  return result;
}

}  // namespace

void DecodeContentEncoding(std::string_view encodings, const std::string& body, size_t limit, DecodedBody& result) {
  std::vector<std::string_view> list;
  while (!encodings.empty()) {
    size_t comma = encodings.find(',');
    std::string_view e = encodings.substr(0, comma);
    while (!e.empty() && e.front() == ' ') e.remove_prefix(1);
    while (!e.empty() && e.back() == ' ') e.remove_suffix(1);
    if (!e.empty()) list.push_back(e);
    encodings = comma == std::string_view::npos ? std::string_view() : encodings.substr(comma + 1);
  }
  result.status = 0;
  result.text.clear();
  // Each step reads the last one's output; the raw body is the first input.
  std::string current;
  BudgetShare currentShare;
  bool decodedAny = false;
  // Codings are listed in the order they were applied.
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    std::string next;
    BudgetShare nextShare;
    Output out(next, nextShare, limit);
    const std::string_view in = decodedAny ? std::string_view(current) : std::string_view(body);
    Step step;
    if (EqualsIgnoreCase(*it, "identity")) {
      continue;
    } else if (EqualsIgnoreCase(*it, "gzip") || EqualsIgnoreCase(*it, "x-gzip")) {
      step = Inflate(in, out, limit, 15 + 16);
    } else if (EqualsIgnoreCase(*it, "deflate")) {
      // zlib-wrapped as the standard says; some clients send it raw
      step = Inflate(in, out, limit, 15);
      if (step == Step::kCorrupt) {
        next.clear();
        step = Inflate(in, out, limit, -15);
      }
    } else if (EqualsIgnoreCase(*it, "br")) {
      step = Brotli(in, out, limit);
    } else {
      result.status = 415;
      return;
    }
    if (step != Step::kOk) {
      result.status = step == Step::kTooLarge ? 413 : step == Step::kNoBudget ? 503 : 400;
      return;
    }
    // The input's storage goes back before the next step takes more.
    std::string().swap(current);
    currentShare.Release(currentShare.Held());
    current.swap(next);
    currentShare.TakeOver(nextShare);
    decodedAny = true;
  }
  if (!decodedAny) {
    result.identity = true;  // the raw body is the decoded one: no copy
    return;
  }
  result.text.swap(current);
  result.share.Release(result.share.Held());
  result.share.TakeOver(currentShare);
}

}  // namespace detail
}  // namespace pylora::web
