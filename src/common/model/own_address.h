// This host's address for messages that must name it (a device running on
// this host is recorded under 127.0.0.1 and is named by this address).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "vyxcbb/vyxapi/error.h"

namespace pylora::model {

// The interface whose IPv4 address is this host's own; "eth1" until set.
// The device service sets it from its initialisation parameter.
void SetOwnAddressInterface(std::string name);

// Replaces the own-address lookup (tests name 127.0.0.1, say); an empty
// function restores the lookup on the interface.
void SetOwnAddressProvider(std::function<std::string()> provider);

// The first IPv4 address of the interface that is not a loopback address.
// When there is none, or no such interface, the cause is printed as one
// line on standard output and the answer is "127.0.0.1".
std::string GetSelpIp();

// Every IPv4 address of every interface that is not a loopback address, in
// dotted form. With a provider set (tests), its one address only.
vyx::Result<std::vector<std::string>> GetLocalIPv4s();

}  // namespace pylora::model
