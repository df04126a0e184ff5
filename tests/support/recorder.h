// A component for framework tests: it records every message it receives, in
// one journal shared by all recorders, and answers with a chosen error.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "vyxcbb/vyxcore/component.h"
#include "vyxcbb/vyxcore/core.h"

namespace testsupport {

class Journal {
 public:
  static Journal& Get() {
    static Journal j;
    return j;
  }
  void Add(std::string line) {
    std::lock_guard lock(mu_);
    lines_.push_back(std::move(line));
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }
  void Clear() {
    std::lock_guard lock(mu_);
    lines_.clear();
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

inline constexpr const char* kRecorderId = "go.test.recorder";

// Journal lines: "<name> <step>" for lifecycle steps ("obj init <parm>",
// "obj ready", ...), "<name> cmd <code>", "<name> evt <code>", "<name> type <type>".
class Recorder : public vyx::Component {
 public:
  Recorder() : vyx::Component(kRecorderId) {}

  // Error to answer every non-lifecycle message with.
  void AnswerWith(vyx::Error e) {
    std::lock_guard lock(mu_);
    answer_ = std::move(e);
  }

  vyx::HandleResult HandleMessage(const vyx::MessagePtr& m) override {
    std::string name = Name();
    switch (m->GetType()) {
      case vyx::SystemMessage:
        return vyx::Component::HandleMessage(m);
      case vyx::CommandMessage:
      case vyx::EventMessage: {
        Journal::Get().Add(fmt::format("{} {} {}", name, m->GetType() == vyx::CommandMessage ? "cmd" : "evt",
                                       m->GetCode()));
        std::lock_guard lock(mu_);
        if (answer_) return answer_;
        return vyx::Component::HandleMessage(m);
      }
      default:
        Journal::Get().Add(fmt::format("{} type {}", name, m->GetType()));
        return vyx::Component::HandleMessage(m);
    }
  }

  using vyx::Component::AddCommandHandler;
  using vyx::Component::AddEventHandler;

 protected:
  std::string Name() {
    auto n = vyx::GetObjectName(this);
    return n.ok() && !n.value().empty() ? n.value() : "?";
  }
  vyx::Error OnObjectInit(const std::string& parm) override {
    Journal::Get().Add(fmt::format("{} init {}", Name(), parm));
    return {};
  }
  vyx::Error OnReady() override {
    Journal::Get().Add(fmt::format("{} ready", Name()));
    return {};
  }
  vyx::Error OnRun() override {
    Journal::Get().Add(fmt::format("{} run", Name()));
    return {};
  }
  vyx::Error OnSystemMessage(const vyx::MessagePtr& m) override {
    if (m->GetCode() == vyx::SystemStop) Journal::Get().Add(fmt::format("{} stop", Name()));
    return vyx::Component::OnSystemMessage(m);
  }
  void OnShutdown() override { Journal::Get().Add(fmt::format("{} shutdown", Name())); }

 private:
  std::mutex mu_;
  vyx::Error answer_;
};

// Registers the recorder component once per process.
inline void RegisterRecorder() {
  static const bool done = [] {
    vyx::PluginInfo p{"go.test.recorderplugin", "1.0.0", {{kRecorderId, "1.0.0", vyx::MakeCreator<Recorder>(), ""}}};
    return !vyx::RegisterPlugin(p);
  }();
  (void)done;
}

inline std::shared_ptr<Recorder> MakeRecorder(const std::string& name) {
  RegisterRecorder();
  return std::dynamic_pointer_cast<Recorder>(vyx::CreateNamedObject(kRecorderId, name));
}

}  // namespace testsupport
