#include "plugin/protocolhandler/http/web/router.h"

#include <execinfo.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include <fmt/format.h>

namespace pylora::web::detail {

namespace {

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Iterative glob match; "*" matches any run of characters, "/" included.
bool Glob(std::string_view p, std::string_view s) noexcept {
  size_t pi = 0, si = 0, star = std::string_view::npos, mark = 0;
  while (si < s.size()) {
    if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = si;
    } else if (pi < p.size() && p[pi] == s[si]) {
      ++pi;
      ++si;
    } else if (star != std::string_view::npos) {
      pi = star + 1;
      si = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

}  // namespace

void RouteStore::Append(Entry entry) {
  auto shared = std::make_shared<const Entry>(std::move(entry));
  std::lock_guard lock(mu_);
  auto next = std::make_shared<RouteTable>(*table_);
  next->entries.push_back(std::move(shared));
  table_ = std::move(next);
  version_.fetch_add(1, std::memory_order_release);
}

void RouteStore::AppendProbe(InlineProbe probe) {
  auto shared = std::make_shared<const InlineProbe>(std::move(probe));
  std::lock_guard lock(mu_);
  auto next = std::make_shared<RouteTable>(*table_);
  next->probes.push_back(std::move(shared));
  table_ = std::move(next);
  version_.fetch_add(1, std::memory_order_release);
}

bool WantsInline(const RouteTable& table, const Ctx& c) {
  if (table.probes.empty()) return false;
  const std::string path = NormalizePath(c.Path());
  // The route that will answer, as Ctx::Next finds it: another router's
  // route under the same prefix keeps the worker pool.
  const Entry* route = nullptr;
  for (const auto& e : table.entries) {
    if (e->kind != Entry::Kind::kRoute) continue;
    const bool method = e->method.empty() || EqualsIgnoreCase(e->method, c.Method()) ||
                        (e->method == "GET" && EqualsIgnoreCase(c.Method(), "HEAD"));
    if (method && (e->wildcard ? PatternMatches(e->pattern, path) : e->pattern == path)) {
      route = e.get();
      break;
    }
  }
  if (route == nullptr) return false;
  for (const auto& p : table.probes) {
    if (p->owner != route->owner || !PrefixMatches(p->prefix, path)) continue;
    try {
      if (p->probe(c)) return true;
    } catch (...) {
    }
  }
  return false;
}

std::vector<std::string> RouteStore::List() const {
  auto table = Snapshot();
  std::vector<std::string> out;
  out.reserve(table->entries.size());
  for (const auto& e : table->entries) out.push_back(e->display);
  return out;
}

std::string NormalizePath(std::string_view path) {
  std::string out;
  out.reserve(path.size() + 1);
  if (path.empty() || path.front() != '/') out.push_back('/');
  for (char c : path) out.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

bool PrefixMatches(std::string_view prefix, std::string_view path) noexcept {
  if (prefix == "/") return true;
  if (path.size() < prefix.size() || path.compare(0, prefix.size(), prefix) != 0) return false;
  return path.size() == prefix.size() || path[prefix.size()] == '/';
}

bool PatternMatches(std::string_view pattern, std::string_view path) noexcept {
  if (pattern.size() >= 2 && pattern.ends_with("/*") && path == pattern.substr(0, pattern.size() - 2)) return true;
  return Glob(pattern, path);
}

std::string JoinPath(std::string_view prefix, std::string_view path) {
  while (!prefix.empty() && prefix.back() == '/') prefix.remove_suffix(1);
  std::string out;
  if (prefix.empty() || prefix.front() != '/') out.push_back('/');
  out.append(prefix);
  if (path.empty()) return out.size() > 1 ? out : std::string("/");
  if (path.front() != '/' && out.back() != '/') out.push_back('/');
  if (path.front() == '/' && out.back() == '/') path.remove_prefix(1);
  out.append(path);
  return out;
}

IRouter& RouterImpl::Add(std::string_view method, std::string_view path, Handlers handlers) {
  if (handlers.Empty()) return *this;
  Entry e;
  e.kind = Entry::Kind::kRoute;
  e.method = (method == "*") ? std::string() : Upper(method);
  std::string full = JoinPath(prefix_, path);
  e.pattern = NormalizePath(full);
  e.wildcard = e.pattern.find('*') != std::string::npos;
  e.display = fmt::format("{} {}", e.method.empty() ? "ALL" : e.method, full);
  e.handlers = handlers.List();
  e.owner = this;
  store_->Append(std::move(e));
  return *this;
}

void RouterImpl::AddMiddleware(std::string_view prefix, Handlers handlers, std::string display) {
  if (handlers.Empty()) return;
  Entry e;
  e.kind = Entry::Kind::kMiddleware;
  std::string full = JoinPath(prefix_, prefix);
  e.pattern = NormalizePath(full);
  e.display = display.empty() ? fmt::format("USE {}", full) : std::move(display);
  e.handlers = handlers.List();
  store_->Append(std::move(e));
}

IRouter& RouterImpl::Use(Handlers handlers) {
  AddMiddleware("", std::move(handlers));
  return *this;
}

IRouter& RouterImpl::RunInlineWhen(std::function<bool(const Ctx&)> probe) {
  if (probe) store_->AppendProbe(InlineProbe{NormalizePath(JoinPath(prefix_, "")), std::move(probe), this});
  return *this;
}

std::shared_ptr<IRouter> RouterImpl::Group(std::string_view prefix, Handlers handlers) {
  std::string full = JoinPath(prefix_, prefix);
  auto group = std::make_shared<RouterImpl>(store_, full);
  group->AddMiddleware("", std::move(handlers));
  return group;
}

std::string PanicText(std::string_view what) {
  void* frames[64];
  int n = backtrace(frames, 64);
  std::string out = fmt::format("panic: {}\n", what);
  if (char** symbols = backtrace_symbols(frames, n)) {
    for (int i = 0; i < n; ++i) out.append(symbols[i]).push_back('\n');
    std::free(symbols);  // NOLINT: backtrace_symbols allocates with malloc
  }
  out.push_back('\n');
  return out;
}

ChainOutcome RunExchange(Ctx& c, std::shared_ptr<const RouteTable> routes, size_t bodyLimit) {
  CtxAccess::SetBodyLimit(c, bodyLimit);
  CtxAccess::Begin(c, std::move(routes));
  // Last line of defence when no recovery middleware caught it.
  auto panic = [&](std::string_view what) {
    c.Status(500);
    std::string text = PanicText(what);
    std::fwrite(text.data(), 1, text.size(), stderr);
  };
  try {
    (void)c.Next();  // an error that nobody wrote leaves the answer as it is
  } catch (...) {
    panic(vyx::PanicValue(std::current_exception()));
  }
  // A body that a handler could not read decides the answer, whatever was written.
  if (const int status = CtxAccess::BodyFailure(c); status != 0) {
    return ChainOutcome{status, std::string(StatusText(status))};
  }
  return {};
}

std::string_view StatusText(int status) noexcept {
  switch (status) {
    case 400: return "Bad Request";
    case 408: return "Request Timeout";
    case 413: return "Request Entity Too Large";
    case 415: return "Unsupported Media Type";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Error";
  }
}

}  // namespace pylora::web::detail
