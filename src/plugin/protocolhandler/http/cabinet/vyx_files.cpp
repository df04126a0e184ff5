#include "plugin/protocolhandler/http/cabinet/vyx_files.h"


#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <utility>

#include <fmt/format.h>

#include "common/model/orvik_error.h"
#include "common/util/file.h"

namespace pylora::httphandler::cabinet {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool IsLineBreak(char c) { return c == '\r' || c == '\n'; }

std::string EncodeBase64(std::string_view in) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    uint32_t v = (static_cast<uint8_t>(in[i]) << 16) | (static_cast<uint8_t>(in[i + 1]) << 8) |
                 static_cast<uint8_t>(in[i + 2]);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  if (i < in.size()) {
    uint32_t v = static_cast<uint8_t>(in[i]) << 16;
    if (i + 1 < in.size()) v |= static_cast<uint8_t>(in[i + 1]) << 8;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(i + 1 < in.size() ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

// Go's "%+v" of a record: {Name:value ...}.
std::string InfoText(const cabinetpacket::VyxPackInfo& info) {
  std::string cfgs;
  for (const cabinetpacket::CabinetFileParam& c : info.Cfgs) {
    if (!cfgs.empty()) cfgs += ' ';
    cfgs += fmt::format("{{ManufacturerName:{} CabinetName:{} CardModel:{} Status:{} Version:{} Issue:{}}}",
                        c.ManufacturerName, c.CabinetName, c.CardModel, c.Status, c.Version, c.Issue);
  }
  return fmt::format("{{Source:{} LocalPath:{} DeviceKey:{} PackName:{} CreateTime:{} Cfgs:[{}]}}", info.Source,
                     info.LocalPath, info.DeviceKey, info.PackName, info.CreateTime, cfgs);
}

// A packet file opened for reading, when it is one: a regular file (the
// shared client-path open, which never opens anything else) within the cap.
class PacketFile {
 public:
  vyx::Error Open(const std::string& path, uint64_t maxBytes) {
    if (vyx::Error e = file_.Open(path)) return e;
    if (file_.Size() > maxBytes) {
      return vyx::Error::New(
          fmt::format("read {}: {} bytes, more than a packet may have ({})", path, file_.Size(), maxBytes));
    }
    return {};
  }

  uint64_t Size() const { return file_.Size(); }
  std::pair<uint64_t, uint64_t> Identity() const { return file_.Identity(); }

  // The bytes the file had when opened: one that grows since is not read
  // past that.
  vyx::Error Read(const std::string&, std::string* out) const {
    vyx::Result<std::string> bytes = file_.ReadAll();
    if (!bytes.ok()) return bytes.error();
    *out = std::move(bytes.value());
    return {};
  }

 private:
  ClientFile file_;
};

}  // namespace

vyx::Result<RawVyxPlan> PlanRawVyx(const std::vector<cabinetpacket::VyxPackInfo>& infos, size_t* badSource) {
  RawVyxPlan plan;
  for (size_t i = 0; i < infos.size(); ++i) {
    const cabinetpacket::VyxPackInfo& info = infos[i];
    if (info.Source == cabinetpacket::LocalLibrary) {
      plan.locals.push_back(info);
    } else if (info.Source == cabinetpacket::DeviceLibrary) {
      auto it = plan.devices.begin();
      while (it != plan.devices.end() && it->first != info.DeviceKey) ++it;
      if (it == plan.devices.end()) it = plan.devices.insert(it, {info.DeviceKey, {}});
      it->second.push_back({info.CreateTime, info.PackName});
    } else {
      if (badSource != nullptr) *badSource = i;
      return vyx::Error::New(fmt::format("invalid vyx Source {} ", info.Source));
    }
  }
  return plan;
}

void GatherDevicePackets(const std::string& key, const std::vector<DeviceVyxFileReq>& list,
                         const DevicePacketFetch& fetch, GatheredPackets& gathered, vyx::ILogger& log) {
  // A task that throws would leave the slot empty: a merge would then go on
  // without the packet and fail as a packing error, not as a missing packet.
  vyx::Result<std::vector<VyxFileBytes>> files = vyx::Error::New("unknown exception");
  try {
    files = fetch();
  } catch (const std::exception& e) {
    files = vyx::Error::New(e.what());
  } catch (...) {
  }
  if (!files.ok()) {
    log.Error("get {} vyx Param:{} failed:{}", vyx::Quote(key), vyx::Quote(ToText(list)), vyx::Quote(files.error().Text()));
    vyx::Error err = OrvikErr(RequestTimeout, "get vyx Param failed", key, list, files.error());
    std::lock_guard lock(gathered.mu);
    gathered.err = std::move(err);
    if (files.error().Is(cabinetpacket::PackBudgetError())) gathered.overBudget = true;
    return;
  }
  std::lock_guard lock(gathered.mu);
  for (VyxFileBytes& f : files.value()) gathered.packets.push_back(std::move(f.Data.bytes));
}

LocalPackets ReadLocalPackets(const std::vector<cabinetpacket::VyxPackInfo>& locals, uint64_t maxBytes,
                              vyx::ILogger& log, cabinetpacket::PackBudget* budget) {
  struct Read {
    std::pair<uint64_t, uint64_t> identity;
    std::string bytes;
    size_t lastNamed = 0;
  };
  std::vector<Read> read;
  LocalPackets out;
  for (size_t i = 0; i < locals.size(); ++i) {
    const std::string& path = locals[i].LocalPath;
    PacketFile file;
    vyx::Error e = file.Open(path, maxBytes);
    if (!e) {
      auto same = std::find_if(read.begin(), read.end(), [&](const Read& r) { return r.identity == file.Identity(); });
      if (same != read.end()) {
        same->lastNamed = i;
        continue;
      }
      if (budget != nullptr && !budget->Take(file.Size())) {
        e = cabinetpacket::PackBudgetExceeded(fmt::format("read {}", path), budget->Total());
        out.overBudget = true;
      } else {
        std::string bytes;
        e = file.Read(path, &bytes);
        if (!e) {
          read.push_back({file.Identity(), std::move(bytes), i});
          continue;
        }
      }
    }
    log.Error("open local vyx {} failed:{}", vyx::Quote(path), vyx::Quote(e.Text()));
    out.err = OrvikErr(OpenFileFailed, "open local vyx failed:", path, e);
    if (out.overBudget) break;
  }
  std::sort(read.begin(), read.end(), [](const Read& a, const Read& b) { return a.lastNamed < b.lastNamed; });
  for (Read& r : read) out.packets.push_back(std::move(r.bytes));
  return out;
}

std::string DecodeBase64(std::string_view text, std::string* out) {
  out->clear();
  out->reserve(text.size() / 4 * 3);
  auto bad = [](size_t at) { return "illegal base64 data at input byte " + std::to_string(at); };
  std::array<size_t, 4> at{};
  size_t got = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (IsLineBreak(text[i])) continue;
    at[got++] = i;
    if (got < 4) continue;
    got = 0;
    uint32_t v = 0;
    int symbols = 0;
    for (size_t j = 0; j < 4; ++j) {
      const char c = text[at[j]];
      if (c == '=') {
        // Padding only at the end of the last quantum, after two symbols.
        bool last = true;
        for (size_t k = at[3] + 1; k < text.size() && last; ++k) last = IsLineBreak(text[k]);
        if (j < 2 || !last || (j == 2 && text[at[3]] != '=')) return bad(at[j]);
        break;
      }
      const int d = Base64Value(c);
      if (d < 0) return bad(at[j]);
      v |= static_cast<uint32_t>(d) << (18 - 6 * j);
      ++symbols;
    }
    out->push_back(static_cast<char>(v >> 16));
    if (symbols >= 3) out->push_back(static_cast<char>(v >> 8));
    if (symbols == 4) out->push_back(static_cast<char>(v));
    if (symbols < 4) return {};
  }
  if (got != 0) return bad(text.size());
  return {};
}

uint64_t PackRecordBytes(std::string_view body) {
  constexpr uint64_t kRecord = 2 * std::max(sizeof(cabinetpacket::VyxPackInfo), sizeof(cabinetpacket::CabinetFileParam));
  constexpr size_t kInPlace = 15;  // what a string holds without a buffer of its own
  uint64_t bytes = 0;
  for (size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (c == '{') {
      bytes += kRecord;
    } else if (c == '"') {
      const size_t start = ++i;
      while (i < body.size() && body[i] != '"') i += body[i] == '\\' ? 2 : 1;
      const size_t length = std::min(i, body.size()) - start;
      if (length > kInPlace) bytes += length + 1;
    }
  }
  return bytes;
}

vyx::Error DecodePackRequest(std::string_view body, cabinetpacket::PackBudget& budget,
                             cabinetpacket::PackVyxReq* out) {
  const uint64_t bytes = PackRecordBytes(body);
  if (bytes > kMaxPackRecordBytes) {
    return vyx::Error::Wrap(cabinetpacket::PackBudgetError(),
                            fmt::format("the pack request would take {} bytes decoded, more than {}", bytes,
                                        kMaxPackRecordBytes));
  }
  if (!budget.Take(bytes)) return cabinetpacket::PackBudgetExceeded("the request's record", budget.Total());
  return json::Decode(body, out);
}

std::string EchoText(std::string_view body) {
  if (body.size() <= vyx::kLogQuoteBytes) return std::string(body);
  return fmt::format("{}", vyx::Quote(body));
}

std::string PackRequestText(const cabinetpacket::PackVyxReq& request) {
  std::string infos;
  for (const cabinetpacket::VyxPackInfo& info : request.VyxInfos) {
    if (!infos.empty()) infos += ' ';
    infos += InfoText(info);
  }
  return fmt::format("{{PackType:{} ExportName:{} ExportPath:{} VyxInfos:[{}]}}", request.PackType, request.ExportName,
                     request.ExportPath, infos);
}

}  // namespace pylora::httphandler::cabinet

namespace pylora::json {

bool Codec<httphandler::cabinet::PacketBytes>::Read(detail::Parser& p, httphandler::cabinet::PacketBytes* out) {
  using Kind = detail::Parser::Kind;
  const Kind kind = p.Next();
  if (kind == Kind::kNull) return p.ConsumeNull();
  if (kind == Kind::kArray) {
    std::vector<uint8_t> list;
    if (!Codec<std::vector<uint8_t>>::Read(p, &list)) return false;
    out->bytes.assign(list.begin(), list.end());
    return true;
  }
  if (kind != Kind::kString) return p.Unexpected(kind, TypeName());
  // Base64 text has no escapes as peers write it: decode it where it lies,
  // so a packet takes one buffer of its own size and no copy of the text.
  std::string_view raw;
  if (!p.CaptureValue(&raw)) return false;
  raw = raw.substr(1, raw.size() - 2);
  std::string err;
  if (raw.find('\\') == std::string_view::npos) {
    err = httphandler::cabinet::DecodeBase64(raw, &out->bytes);
  } else {
    std::string quoted = "\"" + std::string(raw) + "\"";
    detail::Parser again(quoted);
    std::string text;
    if (!again.ReadString(&text)) return p.Fail("invalid escape in base64 text");
    err = httphandler::cabinet::DecodeBase64(text, &out->bytes);
  }
  if (!err.empty()) {
    out->bytes.clear();
    return p.Fail(std::move(err));
  }
  return true;
}

void Codec<httphandler::cabinet::PacketBytes>::Write(detail::Writer& w, const httphandler::cabinet::PacketBytes& v) {
  w.Raw('"');
  w.Raw(httphandler::cabinet::EncodeBase64(v.bytes));
  w.Raw('"');
}

}  // namespace pylora::json
