// A component for framework tests: it records every message it receives, in
// one journal shared by all recorders, and answers with a chosen error.
#pragma once

#include <any>
#include <chrono>
#include <condition_variable>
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

// An event a recorder received, with its data.
struct RecordedEvent {
  uint32_t code = 0;
  std::any data;
  std::string source;

  template <class T>
  const T* DataAs() const {
    return std::any_cast<T>(&data);
  }
};

// Journal lines: "<name> <step>" for lifecycle steps ("obj init <parm>",
// "obj ready", ...), "<name> cmd <code>", "<name> evt <code>", "<name> type <type>".
// Each recorder also keeps the events it received with their data.
class Recorder : public vyx::Component {
 public:
  Recorder() : vyx::Component(kRecorderId) {}

  // Error to answer every non-lifecycle message with.
  void AnswerWith(vyx::Error e) {
    std::lock_guard lock(mu_);
    answer_ = std::move(e);
  }

  // Events received so far, in arrival order.
  std::vector<RecordedEvent> Events() const {
    std::lock_guard lock(eventsMu_);
    return events_;
  }
  // Whether `count` events have arrived before the deadline.
  bool WaitEvents(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(eventsMu_);
    return eventsCv_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
  }
  // The events of one code, in arrival order (change notices of the data
  // center reach every object too).
  std::vector<RecordedEvent> Events(uint32_t code) const {
    std::lock_guard lock(eventsMu_);
    std::vector<RecordedEvent> out;
    for (const RecordedEvent& e : events_) {
      if (e.code == code) out.push_back(e);
    }
    return out;
  }
  bool WaitEvents(uint32_t code, size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(eventsMu_);
    return eventsCv_.wait_for(lock, timeout, [&] {
      size_t n = 0;
      for (const RecordedEvent& e : events_) n += e.code == code ? 1 : 0;
      return n >= count;
    });
  }
  // While blocked, every event (or every event of `code`, when not 0) waits
  // in HandleMessage (after it is recorded).
  void BlockEvents(bool blocked, uint32_t code = 0) {
    {
      std::lock_guard lock(eventsMu_);
      blocked_ = blocked;
      blockedCode_ = code;
    }
    eventsCv_.notify_all();
  }

  // Every event takes this long in HandleMessage (a slow handler).
  void DelayEvents(std::chrono::milliseconds delay) {
    std::lock_guard lock(eventsMu_);
    delay_ = delay;
  }

  vyx::HandleResult HandleMessage(const vyx::MessagePtr& m) override {
    std::string name = Name();
    if (m->GetType() == vyx::EventMessage) {
      std::unique_lock lock(eventsMu_);
      events_.push_back({m->GetCode(), m->GetData(), m->GetSource()});
      eventsCv_.notify_all();
      eventsCv_.wait(lock, [&] { return !blocked_ || (blockedCode_ != 0 && blockedCode_ != m->GetCode()); });
      if (delay_.count() > 0) {
        const auto until = std::chrono::steady_clock::now() + delay_;
        eventsCv_.wait_until(lock, until, [&] { return std::chrono::steady_clock::now() >= until; });
      }
    }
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
  mutable std::mutex eventsMu_;
  mutable std::condition_variable eventsCv_;
  std::vector<RecordedEvent> events_;
  bool blocked_ = false;
  uint32_t blockedCode_ = 0;
  std::chrono::milliseconds delay_{0};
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
