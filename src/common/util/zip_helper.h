// An in-memory ZIP builder and reader for one archive, owned by its caller.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "vyxcbb/vyxapi/error.h"

namespace pylora {

// Bounds of what unpacking an archive may inflate; 0 leaves a bound open.
struct UnzipLimits {
  uint64_t totalBytes = 0;  // all entries together
  uint64_t entryBytes = 0;  // any one entry
};

class ZipHelper {
 public:
  // Entry name -> content bytes.
  std::map<std::string, std::string> filelist;
  // Folders whose files Compress2File adds; each must end with a separator,
  // as an entry is named folder + file name.
  std::vector<std::string> dirs;
  // Appended after a sub-folder's name when a folder is walked.
  std::string dirsplit;

  // Stores content under name (replacing an earlier entry of that name).
  // "Params nerror, file name or file body is nil" for an empty name or
  // content.
  vyx::Error Add(const std::string& name, std::string_view content);

  // Adds the files of dirs, then writes every entry, Deflate-compressed, as
  // the whole new content of archivePath. "no files for compress" when there
  // is nothing to write; the path is then left alone.
  vyx::Error Compress2File(const std::string& archivePath);

  // Every readable entry under the last element of its name (a later entry
  // of the same last element wins). Entries that cannot be opened or read
  // are logged and skipped.
  static vyx::Result<std::map<std::string, std::string>> Uncompress(std::string_view archive);
  // The same within bounds: an entry or a whole that inflates beyond them
  // fails the unpacking, read no further than the bound.
  static vyx::Result<std::map<std::string, std::string>> Uncompress(std::string_view archive,
                                                                    const UnzipLimits& limits);
};

}  // namespace pylora
