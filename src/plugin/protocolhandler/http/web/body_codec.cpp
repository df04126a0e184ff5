// Request bodies decoded by their Content-Encoding, never past a size cap:
// a small compressed body must not grow into gigabytes.
#include <brotli/decode.h>
#include <zlib.h>

#include <vector>

#include "plugin/protocolhandler/http/web/router.h"

namespace pylora::web::detail {

namespace {

enum class Step { kOk, kTooLarge, kCorrupt };

constexpr size_t kChunk = 64 * 1024;

Step Inflate(const std::string& in, std::string& out, size_t limit, int windowBits) {
  z_stream zs{};
  if (inflateInit2(&zs, windowBits) != Z_OK) return Step::kCorrupt;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  out.clear();
  Step result = Step::kOk;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    size_t old = out.size();
    out.resize(old + kChunk);
    zs.next_out = reinterpret_cast<Bytef*>(out.data() + old);
    zs.avail_out = static_cast<uInt>(kChunk);
    rc = inflate(&zs, Z_NO_FLUSH);
    out.resize(old + (kChunk - zs.avail_out));
    if (out.size() > limit) {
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

Step Brotli(const std::string& in, std::string& out, size_t limit) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (st == nullptr) return Step::kCorrupt;
  size_t availIn = in.size();
  const uint8_t* nextIn = reinterpret_cast<const uint8_t*>(in.data());
  out.clear();
  Step result = Step::kCorrupt;
  for (;;) {
    size_t old = out.size();
    out.resize(old + kChunk);
    size_t availOut = kChunk;
    uint8_t* nextOut = reinterpret_cast<uint8_t*>(out.data() + old);
    BrotliDecoderResult rc = BrotliDecoderDecompressStream(st, &availIn, &nextIn, &availOut, &nextOut, nullptr);
    out.resize(old + (kChunk - availOut));
    if (out.size() > limit) {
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

DecodeOutcome DecodeContentEncoding(std::string_view encodings, std::string& body, size_t limit) {
  std::vector<std::string_view> list;
  while (!encodings.empty()) {
    size_t comma = encodings.find(',');
    std::string_view e = encodings.substr(0, comma);
    while (!e.empty() && e.front() == ' ') e.remove_prefix(1);
    while (!e.empty() && e.back() == ' ') e.remove_suffix(1);
    if (!e.empty()) list.push_back(e);
    encodings = comma == std::string_view::npos ? std::string_view() : encodings.substr(comma + 1);
  }
  // Codings are listed in the order they were applied.
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    std::string out;
    Step step;
    if (EqualsIgnoreCase(*it, "identity")) {
      continue;
    } else if (EqualsIgnoreCase(*it, "gzip") || EqualsIgnoreCase(*it, "x-gzip")) {
      step = Inflate(body, out, limit, 15 + 16);
    } else if (EqualsIgnoreCase(*it, "deflate")) {
      // zlib-wrapped as the standard says; some clients send it raw
      step = Inflate(body, out, limit, 15);
      if (step == Step::kCorrupt) step = Inflate(body, out, limit, -15);
    } else if (EqualsIgnoreCase(*it, "br")) {
      step = Brotli(body, out, limit);
    } else {
      return {415, std::string(StatusText(415))};
    }
    if (step == Step::kTooLarge) return {413, std::string(StatusText(413))};
    if (step == Step::kCorrupt) return {400, std::string(StatusText(400))};
    body = std::move(out);
  }
  return {};
}

}  // namespace pylora::web::detail
