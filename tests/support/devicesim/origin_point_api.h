// The device origin-point API on a simulated device: the status query, the
// update (taking a new origin point), the export of the snapshot as base64,
// the multipart restore and comparison, each answered as the test sets it
// and each request kept.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/devicesim/sim_device.h"

namespace devicesim {

inline constexpr const char* kOriginPointStatusPath = "/api/v1/screen/diagnostics/originPoint/status";
inline constexpr const char* kOriginPointUpdatePath = "/api/v1/screen/diagnostics/originPoint/update";
inline constexpr const char* kOriginPointExportPath = "/api/v1/screen/diagnostics/originPoint/export";
inline constexpr const char* kOriginPointRestorePath = "/api/v1/screen/diagnostics/originPoint/restore";
inline constexpr const char* kOriginPointComparePath = "/api/v1/screen/diagnostics/originPoint/compare";

// A restore request as the device read it.
struct RestoreUpload {
  std::string contentType;  // the request's Content-Type header
  std::string appId;        // its Application-Id header
  std::map<std::string, std::string> fields;
  // The part named "file", when there was one.
  std::optional<std::string> file;
  std::string fileName;
  std::string fileType;
  bool wellFormed = false;  // the body parsed as multipart with its boundary
};

class SimOriginPointApi {
 public:
  explicit SimOriginPointApi(SimDevice& device);
  SimOriginPointApi(const SimOriginPointApi&) = delete;
  SimOriginPointApi& operator=(const SimOriginPointApi&) = delete;

  // ---- status: {"exist", "size"} in an envelope of `code`
  void SetStatus(bool exist, int64_t size, int64_t code = 0);
  std::vector<std::string> StatusTargets() const;  // query included

  // ---- update
  void SetUpdateCode(int64_t code);
  std::vector<std::string> UpdateBodies() const;

  // ---- export: the snapshot's bytes, sent base64-encoded as {"file"}
  void SetSnapshot(const std::string& bytes);
  // The envelope's "data" as it is (JSON text), in place of the snapshot.
  void SetExportData(std::string data);
  void SetExportCode(int64_t code);
  std::vector<std::string> ExportTargets() const;

  // ---- restore: answered with an envelope of `code`
  void SetRestoreCode(int64_t code);
  // Answers the restore with this body as it is.
  void SetRestoreAnswer(std::string body);
  std::vector<RestoreUpload> Restores() const;

  // ---- compare: the envelope's "data" (JSON text, "{}" until set) in an
  // envelope of `code`, or a whole body as it is
  void SetCompareData(std::string data, int64_t code = 0);
  void SetCompareAnswer(std::string body);
  std::vector<RestoreUpload> Compares() const;

  static std::string Base64(const std::string& bytes);
  // A multipart/form-data body read with the boundary of its Content-Type.
  static RestoreUpload ParseUpload(const std::string& contentType, const std::string& body);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace devicesim
