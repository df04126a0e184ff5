// Reads a gzip file back for assertions.
#pragma once

#include <zlib.h>

#include <filesystem>
#include <string>

namespace testsupport {

inline std::string Gunzip(const std::filesystem::path& p) {
  gzFile f = gzopen(p.c_str(), "rb");
  std::string out;
  char buf[4096];
  int n;
  while (f != nullptr && (n = gzread(f, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  if (f != nullptr) gzclose(f);
  return out;
}

}  // namespace testsupport
