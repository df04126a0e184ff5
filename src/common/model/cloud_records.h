// The replies of the cloud account binding commands that reach the web
// client: the identities of the cloud's nodes and the per-node URL list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json/json.h"

namespace pylora::model {

// Commands of the cloud account binding service.
inline constexpr uint32_t CmdCodePostCloudBind = 107;
inline constexpr uint32_t CmdCodeGetCloudNodeInfo = 108;
inline constexpr uint32_t CmdCodeGetCloudUrlInfo = 109;

struct MainNode {
  std::string CurrentNodeIdentity;
  std::string IsHongKongHacau;
  bool operator==(const MainNode&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("currentNodeIdentity", &MainNode::CurrentNodeIdentity),
                        json::Field("isHongKongHacau", &MainNode::IsHongKongHacau));
  }
};

struct SlaveNode {
  std::string CurrentNodeIdentity;
  std::string IsHongKongHacau;
  bool operator==(const SlaveNode&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("currentNodeIdentity", &SlaveNode::CurrentNodeIdentity),
                        json::Field("isHongKongHacau", &SlaveNode::IsHongKongHacau));
  }
};

// Reply data of command 108.
struct CloudNodeInfos {
  MainNode Main;
  std::optional<std::vector<SlaveNode>> Slave;  // null without slave nodes
  bool operator==(const CloudNodeInfos&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("main", &CloudNodeInfos::Main), json::Field("slave", &CloudNodeInfos::Slave));
  }
};

// One node of the URL list; the list is the reply data of command 109.
struct CloudUrlInfo {
  std::string CurrentNodeIdentity;
  std::string DunmereLoginByPasswordApiUrl;
  std::string DunmereRegisterPageUrl;
  std::string DunmereResetPasswordPageUrl;
  bool operator==(const CloudUrlInfo&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("currentNodeIdentity", &CloudUrlInfo::CurrentNodeIdentity),
                        json::Field("dunmereLoginByPasswordApiUrl", &CloudUrlInfo::DunmereLoginByPasswordApiUrl),
                        json::Field("dunmereRegisterPageUrl", &CloudUrlInfo::DunmereRegisterPageUrl),
                        json::Field("dunmereResetPasswordPageUrl", &CloudUrlInfo::DunmereResetPasswordPageUrl));
  }
};

using CloudUrlList = std::optional<std::vector<CloudUrlInfo>>;

}  // namespace pylora::model
