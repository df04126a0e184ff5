// File and archive helpers of packet generation and upgrade archives: copies
// into the working folder, firmware images read whole, the two encrypted
// layers of a new packet written to disk, plain upgrade archives built in
// memory and entries extracted by suffix. Errors are plain texts; new files
// are made 0644.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "cabinetpacket/internal/common/zip_archive.h"
#include "vyxcbb/vyxapi/error.h"

namespace pylora::cabinetpacket {

// Entry name -> bytes.
using ByteFiles = std::map<std::string, std::string>;

// path itself when absolute, else path under base.
std::string ResolvePath(const std::string& base, const std::string& path);

// The part of a name after its last "/"; with none, after its last "\"; the
// whole name with neither.
std::string ItemBaseName(std::string_view name);

// Copies src into workDir under its base name (a copy made earlier is
// overwritten) and gives the copy's path. When src already is that file it
// is left as it is and *isSource (when given) is set.
vyx::Result<std::string> CopyFile(const std::string& workDir, const std::string& src, bool* isSource = nullptr);

// Every file entry of a plain zip archive under its stored name, a later
// entry of a name winning. An entry that cannot be read is written to the
// standard log and skipped; folder entries are skipped.
vyx::Result<ByteFiles> UncompressImageFile(const std::string& imagePath, const ZipLimits& limits = {});

// The inner layer: the files under their base names, then every item of the
// maps under its ItemBaseName, all encrypted under password. A failure is
// written to the standard log with its step's label and returned bare; the
// archive is finished as far as it was written.
vyx::Error CreateInnerZip(const std::string& innerZipPath, const std::vector<std::string>& filePaths,
                          const std::vector<ByteFiles>& byteFilesList, std::string_view password);

// The outer layer: the inner archive as the one entry "package", encrypted
// under password; the inner archive file is removed once it is copied. The
// packet file is written beside its target and renamed over it.
vyx::Error CreateOuterZip(const std::string& outerZipPath, const std::string& innerZipPath,
                          std::string_view password);

// Adds the file under its base name (deflate, no password, no file mode).
vyx::Error AddFileToZip(ZipWriter& writer, const std::string& file);

// A plain archive of every file under each path (a file is a tree of one),
// trees walked in lexical order, entries under base names.
vyx::Result<std::string> CreateZip(const std::vector<std::string>& dirs);

// Where an entry lands in destDir; "entry leaves target folder: <name>" for
// a name that is absolute, holds NUL or climbs out of destDir with "..".
vyx::Result<std::string> EntryTarget(const std::string& destDir, const std::string& name);

// The entries of a plain archive whose stored names end with suffix (case
// matters), extracted under destDir; their paths in directory order. With
// an empty suffix the archive's path alone, nothing read.
vyx::Result<std::vector<std::string>> UnzipTargetFiles(const std::string& zipFile, const std::string& suffix,
                                                       const std::string& destDir, const ZipLimits& limits = {});

// A new folder "<root>/<prefix><random>", 0700.
vyx::Result<std::string> MakeTempDir(const std::string& root, const std::string& prefix);

}  // namespace pylora::cabinetpacket
