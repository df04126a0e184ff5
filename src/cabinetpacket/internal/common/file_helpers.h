// File helpers of the cabinet packet component: folders, whole files, path
// tests, GB18030 names and folder sizes. Files are written beside their
// target and renamed over it (0644), folders made 0755.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cabinetpacket/api/model/nerror/nerror.h"
#include "vyxcbb/vyxapi/logger.h"

namespace pylora::cabinetpacket {

// Makes the folder and its parents when it does not exist. An existing path,
// or one whose status cannot be read for another reason, is left alone.
// Failure: CreateDirFailed "ImportVyxFiles Mkdir Dir fail <dir>".
nerror::Error MakeDir(vyx::ILogger& log, const std::string& dir);

// Writes data as the whole new content of filename, making its folder when
// missing. Failures: OpenFileFailed "Open file data file failed!<system
// text>", WriteFileFailed "Write data file failed!<system text>"; the old
// content then stays.
nerror::Error SaveFileData(vyx::ILogger& log, std::string_view data, const std::string& filename);

// True when the path's status can be read; false without error when it does
// not exist; false with the system error otherwise.
vyx::Result<bool> PathExists(const std::string& path);

// NonStandardFileName unless the relative path, split at "/" and "\",
// stays strictly inside its folder after its "." and ".." parts are taken:
// not absolute, no drive, no NUL, never at or above the folder itself.
nerror::Error CheckPathPart(std::string_view part);

// NonStandardFileName unless the name is one plain name within its folder:
// not empty, not "." or "..", no "/", "\", NUL or drive.
nerror::Error CheckPlainName(std::string_view name);

// The name of a packet's folder and file in the library: its pack name and
// creation time joined, which must be one plain name; "." and ".." are no
// pack names, whatever time follows.
nerror::Result<std::string> PacketFolderName(const std::string& packName, const std::string& creatTime);

// GB18030 bytes as UTF-8; "" when they do not decode.
std::string StrToGB18030(std::string_view str);

// Bytes of every file under the folder, in megabytes of 2^20 bytes.
// Failure: InternalErr "read dir err" when a folder of the tree cannot be
// listed.
nerror::Result<double> GetFileSize(vyx::ILogger& log, const std::string& dir);

// dirSize plus the bytes of every file under dirPath (links are not
// followed).
nerror::Result<int64_t> readDirSize(vyx::ILogger& log, const std::string& dirPath, int64_t dirSize);

}  // namespace pylora::cabinetpacket
