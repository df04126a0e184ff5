#include "vyxcbb/vyxloader/loader.h"

#include <sys/stat.h>

#include <atomic>
#include <cctype>
#include <map>
#include <mutex>

#include <toml++/toml.h>

#include "vyxcbb/componentdi/component_di.h"
#include "vyxcbb/logwritefile/file_writer.h"
#include "vyxcbb/vyxcore/after_start.h"
#include "vyxcbb/vyxcore/core.h"
#include "vyxcbb/vyxcore/component.h"
#include "vyxcbb/vyxcore/logger_manager.h"

namespace vyx {

namespace {

struct AppenderConf {
  std::string name, type, filename, maxsize, maxlines;
  bool cycle = false, daily = false, compress = false;
  int64_t maxBackup = 0;
};
struct RuleConf {
  std::string minlevel, maxlevel, layout, appenderName;
};
struct LoggerConf {
  std::string name, group, minlevel, maxlevel;
  std::vector<RuleConf> rules;
};
struct ObjectConf {
  std::string componentID, objectName, initParm;
};
struct Config {
  std::vector<std::string> soPlugins;
  std::vector<ObjectConf> objects;
  std::vector<AppenderConf> appenders;
  std::vector<LoggerConf> loggers;
};

Error Wrapped(const Error& sentinel, const std::string& rest) {
  return Error::Wrap(sentinel, sentinel.Text() + rest);
}

// Reads one key; a missing key keeps the empty value, a key of another kind is refused.
template <class T>
bool Read(const toml::table& t, const char* key, T* out, std::string* err) {
  const toml::node* n = t.get(key);
  if (n == nullptr) return true;
  if (auto v = n->value<T>()) {
    *out = *v;
    return true;
  }
  *err = fmt::format("key {} has the wrong type", key);
  return false;
}

const toml::array* ReadArray(const toml::table& t, const char* key, std::string* err) {
  const toml::node* n = t.get(key);
  if (n == nullptr) return nullptr;
  if (!n->is_array()) *err = fmt::format("key {} must be an array", key);
  return n->as_array();
}

template <class F>
bool EachTable(const toml::array* a, const char* key, std::string* err, F f) {
  if (a == nullptr) return err->empty();
  for (const toml::node& n : *a) {
    const toml::table* t = n.as_table();
    if (t == nullptr) {
      *err = fmt::format("entries of {} must be tables", key);
      return false;
    }
    if (!f(*t)) return false;
  }
  return true;
}

Result<Config> ParseConfig(const toml::table& root) {
  Config c;
  std::string err;
  if (const toml::array* plugins = ReadArray(root, "soPlugins", &err)) {
    for (const toml::node& n : *plugins) {
      auto s = n.value<std::string>();
      if (!s) return Error::New("soPlugins entries must be texts");
      c.soPlugins.push_back(*s);
    }
  }
  if (!err.empty()) return Error::New(err);
  if (const toml::node* objects = root.get("objects")) {
    const toml::table* t = objects->as_table();
    if (t == nullptr) return Error::New("key objects must be a table");
    bool ok = EachTable(ReadArray(*t, "object", &err), "object", &err, [&](const toml::table& o) {
      ObjectConf oc;
      bool r = Read(o, "componentID", &oc.componentID, &err) && Read(o, "objectName", &oc.objectName, &err) &&
               Read(o, "initParm", &oc.initParm, &err);
      c.objects.push_back(std::move(oc));
      return r;
    });
    if (!ok) return Error::New(err);
  }
  bool ok = EachTable(ReadArray(root, "appender", &err), "appender", &err, [&](const toml::table& a) {
    AppenderConf ac;
    bool r = Read(a, "name", &ac.name, &err) && Read(a, "type", &ac.type, &err) &&
             Read(a, "filename", &ac.filename, &err) && Read(a, "cycle", &ac.cycle, &err) &&
             Read(a, "maxsize", &ac.maxsize, &err) && Read(a, "maxlines", &ac.maxlines, &err) &&
             Read(a, "daily", &ac.daily, &err) && Read(a, "compress", &ac.compress, &err) &&
             Read(a, "maxBackup", &ac.maxBackup, &err);
    c.appenders.push_back(std::move(ac));
    return r;
  });
  if (!ok) return Error::New(err);
  ok = EachTable(ReadArray(root, "logger", &err), "logger", &err, [&](const toml::table& l) {
    LoggerConf lc;
    bool r = Read(l, "name", &lc.name, &err) && Read(l, "group", &lc.group, &err) &&
             Read(l, "minlevel", &lc.minlevel, &err) && Read(l, "maxlevel", &lc.maxlevel, &err);
    r = r && EachTable(ReadArray(l, "rule", &err), "rule", &err, [&](const toml::table& ru) {
      RuleConf rc;
      bool rr = Read(ru, "minlevel", &rc.minlevel, &err) && Read(ru, "maxlevel", &rc.maxlevel, &err) &&
                Read(ru, "layout", &rc.layout, &err) && Read(ru, "appenderName", &rc.appenderName, &err);
      lc.rules.push_back(std::move(rc));
      return rr;
    });
    c.loggers.push_back(std::move(lc));
    return r;
  });
  if (!ok) return Error::New(err);
  return c;
}

Result<Config> ReadConfig(const std::string& config) {
  struct stat st {};
  try {
    toml::table root = ::stat(config.c_str(), &st) == 0 ? toml::parse_file(config) : toml::parse(config);
    return ParseConfig(root);
  } catch (const toml::parse_error& e) {
    const auto& src = e.source();
    return Error::New(fmt::format("{} (line {}, column {})", e.description(), src.begin.line, src.begin.column));
  }
}

}  // namespace

Error CheckConfigText(std::string_view text) {
  try {
    toml::table root = toml::parse(text);
    auto c = ParseConfig(root);
    return c.ok() ? Error() : c.error();
  } catch (const toml::parse_error& e) {
    const auto& src = e.source();
    return Error::New(fmt::format("{} (line {}, column {})", e.description(), src.begin.line, src.begin.column));
  }
}

namespace {

class Application final : public Object, public IVYXApplication {
 public:
  Error SetPreConfig(PreConfig config) override {
    std::lock_guard lock(mu_);
    preConfig_ = std::move(config);
    return {};
  }

  Error Start(const std::string& config) override;
  Error Stop() override;

 private:
  Error StartOnce(const std::string& config);

 private:
  Error SetUpLogging(const Config& c);
  Error Step(const Config& c, uint32_t code, const Error& sentinel);

  std::mutex mu_;
  PreConfig preConfig_;
  LoggerPtr log_;
  // Start runs once; a stop that comes while it runs waits for it.
  std::mutex runMu_;
  bool started_ = false;
  bool stopped_ = false;
};

Error Application::SetUpLogging(const Config& c) {
  ILoggerManager& lm = GetLoggerManager();
  std::map<std::string, WriterPtr> writers;
  for (const AppenderConf& a : c.appenders) {
    if (writers.count(a.name)) return Wrapped(ErrConfigParse, fmt::format(" : appender already exist {}", a.name));
    if (a.type == "console") {
      writers[a.name] = NewConsoleLogWriter();
      continue;
    }
    if (a.type != "file") return Wrapped(ErrConfigParse, fmt::format(" : parse type failed,appender={}", a.name));
    auto fw = std::dynamic_pointer_cast<IFileWrite>(CreateObject(kFileWriterId));
    if (!fw) return Wrapped(ErrConfigParse, fmt::format(" : parse type failed,appender={}", a.name));
    auto fail = [&](std::string_view what, const Error& e) {
      return Wrapped(ErrConfigParse, fmt::format(" : {} {},appender={}", what, e, a.name));
    };
    if (Error e = fw->SetFileName(a.filename)) return fail("set filename failed", e);
    if (Error e = fw->SetCycle(a.cycle)) return fail("set cycle failed", e);
    Result<int64_t> lines = ParseSizeText(a.maxlines);
    if (!lines.ok()) return fail("parse maxlines failed", lines.error());
    if (Error e = fw->SetCycleLines(lines.value())) return fail("set cycle lines failed", e);
    Result<int64_t> size = ParseSizeText(a.maxsize);
    if (!size.ok()) return fail("parse maxsize failed", size.error());
    if (Error e = fw->SetCycleSize(size.value())) return fail("set cycle size failed", e);
    if (Error e = fw->SetCycleDaily(a.daily)) return fail("set cycle daily failed", e);
    if (Error e = fw->SetCompress(a.compress)) return fail("set compress failed", e);
    if (Error e = fw->SetCycleMaxBackup(a.maxBackup)) return fail("set max backup failed", e);
    writers[a.name] = fw;
  }
  if (lm.ClearRule()) return Wrapped(ErrConfigParse, " clear logger rule failed");
  static constexpr const char* kLevels = "Trace、Debug、Info、Warn、Error、Fatal、OFF";
  for (const LoggerConf& l : c.loggers) {
    Level min{}, max{};
    if (!ParseLevel(l.minlevel, &min)) {
      return Wrapped(ErrConfigParse, fmt::format(" : minLevel in {},group={}", kLevels, l.group));
    }
    if (!ParseLevel(l.maxlevel, &max)) {
      return Wrapped(ErrConfigParse, fmt::format(" : maxLevel in {},group={}", kLevels, l.group));
    }
    if (!l.group.empty()) (void)lm.GetLogger(l.group, l.name);
    if (lm.SetLoggerLevel(l.group, min, max)) {
      return Wrapped(ErrConfigParse, fmt::format(" : set logger level failed,group={}", l.group));
    }
    for (const RuleConf& r : l.rules) {
      auto w = writers.find(r.appenderName);
      if (w == writers.end()) {
        return Wrapped(ErrConfigParse, fmt::format(" : cant find appender {},group={}", r.appenderName, l.group));
      }
      Level rmin = Level::Trace, rmax = Level::Trace;
      (void)ParseLevel(r.minlevel, &rmin);
      (void)ParseLevel(r.maxlevel, &rmax);
      if (lm.AddRule(l.group, rmin, rmax, w->second, NewLogFormat(r.layout))) {
        return Wrapped(ErrConfigParse, fmt::format(" : set logger rule failed,group={}", l.group));
      }
    }
  }
  return {};
}

// Sends one lifecycle step to every configured object in file order.
Error Application::Step(const Config& c, uint32_t code, const Error& sentinel) {
  for (const ObjectConf& o : c.objects) {
    std::string desc = fmt::format("ComponentID={} ObjectName={}", o.componentID, o.objectName);
    FastMessagePtr m = AllocMessage();
    m->SetType(SystemMessage);
    m->SetCode(code);
    m->SetData(std::string());
    m->SetTargets({o.objectName});
    HandleResult r = SendMessage(m);
    FreeMessage(std::move(m));
    if (!r.ok() && !r.error().Is(ErrVYXMessageHandlerNotFound)) {
      return Error::Wrap(sentinel, fmt::format("{} {} : {}", desc, sentinel, r.error()));
    }
    log_->Trace("{} send message [Type={:x}, Code={:x}] success", desc, SystemMessage, code);
  }
  return {};
}

Error Application::Start(const std::string& config) {
  std::lock_guard run(runMu_);
  if (started_ || stopped_) return ErrVYXRunFailed;
  started_ = true;
  // Work held for the end of the start (a listener) runs once every object has run.
  BeginStart();
  Error e = StartOnce(config);
  EndStart(!e);
  return e;
}

Error Application::StartOnce(const std::string& config) {
  Result<Config> parsed = ReadConfig(config);
  if (!parsed.ok()) return Error::Wrap(ErrConfigParse, fmt::format("{} : {}", ErrConfigParse, parsed.error()));
  const Config& c = parsed.value();
  if (Error e = SetUpLogging(c)) return e;
  for (const std::string& plugin : c.soPlugins) {
    if (Error e = LoadPlugin(plugin)) return e;
  }
  Result<std::string> name = GetObjectName(this);
  if (!name.ok()) return name.error();
  Result<LoggerPtr> logger = GetLoggerManager().GetLogger(kApplicationId, name.value());
  if (!logger.ok()) return logger.error();
  log_ = logger.value();

  PreConfig pre;
  {
    std::lock_guard lock(mu_);
    pre = preConfig_;
  }
  log_->Info("system step: SystemObjectInit");
  for (const ObjectConf& o : c.objects) {
    std::string desc = fmt::format("ComponentID={} ObjectName={}", o.componentID, o.objectName);
    if (!CreateNamedObject(o.componentID, o.objectName)) {
      return Error::Wrap(ErrCreateComponentObject, fmt::format("{} {}", desc, ErrCreateComponentObject));
    }
    log_->Trace("{} create success", desc);
    std::string parm = o.initParm;
    if (pre.PreHandleSystemObjectInit) {
      Result<std::string> r = pre.PreHandleSystemObjectInit(o.componentID, o.objectName, parm);
      if (!r.ok()) {
        return Error::Wrap(r.error(), fmt::format("{} {}", ErrPreHandleSystemObjectInit, r.error()));
      }
      parm = r.value();
    }
    FastMessagePtr m = AllocMessage();
    m->SetType(SystemMessage);
    m->SetCode(SystemObjectInit);
    m->SetData(parm);
    m->SetTargets({o.objectName});
    HandleResult r = SendMessage(m);
    FreeMessage(std::move(m));
    if (!r.ok() && !r.error().Is(ErrVYXMessageHandlerNotFound)) {
      return Error::Wrap(ErrInitParm, fmt::format("{} {} : {}", desc, ErrInitParm, r.error()));
    }
    log_->Trace("{} send message [Type={:x}, Code={:x}] success", desc, SystemMessage, SystemObjectInit);
  }

  log_->Info("component injection start");
  std::string diDesc = fmt::format("ComponentID={}", kComponentDiId);
  auto di = std::dynamic_pointer_cast<DI>(CreateNamedObject(kComponentDiId, "di"));
  if (!di) return Error::New(fmt::format("{} create error", diDesc));
  if (Error e = di->Start()) return Error::Wrap(e, fmt::format("{} start error : {}", diDesc, e));
  log_->Trace("{} start success", diDesc);

  log_->Info("system step: SystemReady");
  if (Error e = Step(c, SystemReady, ErrUnicastSystemReady)) return e;
  log_->Info("system step: SystemRun");
  if (Error e = Step(c, SystemRun, ErrUnicastSystemRun)) return e;
  log_->Info("vyxloader start success");
  return {};
}

Error Application::Stop() {
  {
    std::lock_guard run(runMu_);
    if (stopped_) return ErrStopOnce;
    stopped_ = true;
  }
  auto send = [](uint32_t code, const Error& sentinel) -> Error {
    FastMessagePtr m = AllocMessage();
    m->SetType(SystemMessage);
    m->SetCode(code);
    m->SetData(std::string());
    Error e = BroadcastLocalMessage(m);
    FreeMessage(std::move(m));
    if (e) return Error::Wrap(sentinel, fmt::format("{} : {}", sentinel, e));
    return {};
  };
  Error stop = send(SystemStop, ErrBroadcastSystemStop);
  Error shutdown = send(SystemShutdown, ErrBroadcastSystemShutdown);
  return stop ? stop : shutdown;
}

}  // namespace

Result<int64_t> ParseSizeText(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  if (i == text.size()) return int64_t{0};
  size_t start = i;
  int64_t value = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
    if (value > (INT64_MAX - 9) / 10) return Error::New(fmt::format("number {} out of range", text));
    value = value * 10 + (text[i++] - '0');
  }
  if (i == start) return Error::New(fmt::format("invalid number \"{}\"", text));
  std::string unit;
  for (; i < text.size(); ++i) {
    if (text[i] != ' ') unit += static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
  }
  int64_t mult = 1;
  if (unit.empty() || unit == "B") {
    mult = 1;
  } else if (unit == "K" || unit == "KB") {
    mult = int64_t{1} << 10;
  } else if (unit == "M" || unit == "MB") {
    mult = int64_t{1} << 20;
  } else if (unit == "G" || unit == "GB") {
    mult = int64_t{1} << 30;
  } else {
    return Error::New(fmt::format("invalid number \"{}\"", text));
  }
  if (value > INT64_MAX / mult) return Error::New(fmt::format("number {} out of range", text));
  return value * mult;
}

void RegisterVyxLoaderPlugin() {
  PluginInfo p{"go.vyx.vyxloader", "1.0.0", {{kApplicationId, "1.0.0", MakeCreator<Application>(), ""}}};
  if (Error e = RegisterPlugin(p)) ReportRegisterPluginError(e);
}

}  // namespace vyx
