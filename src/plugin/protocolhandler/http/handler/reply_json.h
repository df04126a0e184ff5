// The data of a command's reply as JSON. Services reply with their own
// records inside std::any; the web client gets them in the envelope, so every
// type a forwarded reply may carry needs a JSON form registered here. The
// handler packages register the reply types of the commands they send.
#pragma once

#include <any>
#include <string>
#include <typeindex>

#include "common/json/json.h"
#include "vyxcbb/vyxapi/error.h"

namespace pylora::httphandler {

using ReplyEncoder = vyx::Result<std::string> (*)(const std::any& data);

// A later registration of the same type replaces the earlier one.
void RegisterReplyEncoder(std::type_index type, ReplyEncoder encoder);

template <class T>
void RegisterReplyJson() {
  RegisterReplyEncoder(std::type_index(typeid(T)), [](const std::any& data) -> vyx::Result<std::string> {
    return json::TryEncode(*std::any_cast<T>(&data));
  });
}

// The JSON text of reply data: null for no value or nullptr; texts, booleans,
// numbers, byte lists (as base64 text), text lists, text maps and JSON
// documents as they are; any other type only once registered, otherwise the
// error "json: unsupported type: <type>".
vyx::Result<std::string> EncodeReplyData(const std::any& data);

}  // namespace pylora::httphandler
