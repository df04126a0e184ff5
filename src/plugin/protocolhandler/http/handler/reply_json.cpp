#include "plugin/protocolhandler/http/handler/reply_json.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

namespace pylora::httphandler {

namespace {

class Registry {
 public:
  Registry() {
    Add<std::string>();
    Add<bool>();
    Add<signed char>();
    Add<unsigned char>();
    Add<short>();
    Add<unsigned short>();
    Add<int>();
    Add<unsigned>();
    Add<long>();
    Add<unsigned long>();
    Add<long long>();
    Add<unsigned long long>();
    Add<float>();
    Add<double>();
    Add<std::vector<std::string>>();
    Add<std::map<std::string, std::string>>();
    Add<nlohmann::json>();
    Add<nlohmann::ordered_json>();
    Add<json::RawMessage>();
    Add<json::Base64Bytes>();
    encoders_[std::type_index(typeid(std::vector<uint8_t>))] = [](const std::any& data) -> vyx::Result<std::string> {
      return json::TryEncode(json::Base64Bytes{*std::any_cast<std::vector<uint8_t>>(&data)});
    };
    encoders_[std::type_index(typeid(const char*))] = [](const std::any& data) -> vyx::Result<std::string> {
      const char* text = *std::any_cast<const char*>(&data);
      return text == nullptr ? std::string("null") : json::Encode(std::string(text));
    };
  }

  void Set(std::type_index type, ReplyEncoder encoder) {
    std::unique_lock lock(mu_);
    encoders_[type] = encoder;
  }

  ReplyEncoder Find(std::type_index type) const {
    std::shared_lock lock(mu_);
    auto it = encoders_.find(type);
    return it == encoders_.end() ? nullptr : it->second;
  }

 private:
  template <class T>
  void Add() {
    encoders_[std::type_index(typeid(T))] = [](const std::any& data) -> vyx::Result<std::string> {
      return json::TryEncode(*std::any_cast<T>(&data));
    };
  }

  mutable std::shared_mutex mu_;
  std::unordered_map<std::type_index, ReplyEncoder> encoders_;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace

void RegisterReplyEncoder(std::type_index type, ReplyEncoder encoder) { TheRegistry().Set(type, encoder); }

vyx::Result<std::string> EncodeReplyData(const std::any& data) {
  if (!data.has_value() || data.type() == typeid(std::nullptr_t)) return std::string("null");
  ReplyEncoder encoder = TheRegistry().Find(std::type_index(data.type()));
  if (encoder == nullptr) {
    return vyx::Error::New("json: unsupported type: " + json::detail::Demangle(data.type()));
  }
  return encoder(data);
}

}  // namespace pylora::httphandler
