// A folder of files served under a URL prefix. Only paths that stay below the
// root are served: "..", encoded separators and symlinks leading out are refused.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "plugin/protocolhandler/http/web/web_server.h"

namespace pylora::web {

class StaticFolder {
 public:
  StaticFolder(std::string_view prefix, std::string root);

  // The handler for the route table: serves GET and HEAD of a file below the
  // root, and passes every other request on.
  vyx::Error Handle(Ctx& c) const;

  // The file a request path names, or nothing when it names no file below
  // the root. `path` is the raw request path, prefix included.
  std::optional<std::filesystem::path> Resolve(std::string_view path) const;

  const std::string& Prefix() const noexcept { return prefix_; }

 private:
  std::string prefix_;  // normalised, lower case
  std::filesystem::path root_;
};

std::string_view ContentTypeForExtension(std::string_view extension) noexcept;

}  // namespace pylora::web
