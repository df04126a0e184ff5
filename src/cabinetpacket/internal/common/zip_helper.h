// The archive helpers of the cabinet packet component: EncryptZip reads a
// whole (encrypted) archive, ZipHelper builds and reads plain ones.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "cabinetpacket/internal/common/zip_archive.h"
#include "vyxcbb/vyxapi/error.h"

namespace pylora::cabinetpacket {

// Every entry of the archive under its stored name (a later entry of the
// same name wins). With a password every entry is read as encrypted under
// it, whatever its flag says; the first entry that fails ends the call.
vyx::Result<std::map<std::string, std::string>> EncryptZip(std::string_view fileData, std::string_view password,
                                                           const ZipLimits& limits, InflateBudget& budget);

class ZipHelper {
 public:
  // Entry name -> bytes.
  std::map<std::string, std::string> filelist;
  // Folders whose files Compress adds.
  std::vector<std::string> dirs;
  // Put between a folder path and a sub-folder's name.
  std::string dirsplit = "\\";

  // Reads within the given caps; a budget, when given, is shared with the
  // other archives of one packet.
  explicit ZipHelper(ZipLimits limits = {}, InflateBudget* budget = nullptr) : limits_(limits), budget_(budget) {}

  // "Params nerror, file name or file body is nil" for an empty name or data.
  vyx::Error Add(const std::string& fName, std::string_view data);
  // Adds the files of dirs, then writes every entry (deflate, no password,
  // no file mode). "no files for compress" when there is nothing to write.
  vyx::Result<std::string> Compress();
  // Adds every file under pathname (which ends in a separator), keyed by its
  // whole path; an unreadable file is logged and skipped.
  vyx::Error enumFiles(const std::string& pathname);
  // Every entry under its base name (the part after the last "/", trailing
  // "/" removed first; "." for an empty name), a later one winning. An entry
  // that cannot be read is logged and skipped; one beyond the caps fails
  // the call.
  vyx::Result<std::map<std::string, std::string>> Uncompress(std::string_view data) const;

 private:
  ZipLimits limits_;
  InflateBudget* budget_;
};

// A helper with the default caps, an empty list, no folders and "\" as
// dirsplit.
inline ZipHelper NewZipHelper() { return ZipHelper(); }

}  // namespace pylora::cabinetpacket
