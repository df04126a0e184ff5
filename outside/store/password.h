// V2 databases keep a salted PBKDF2 digest of their password, never the password.
#pragma once

#include <string_view>

#include "store/store.h"

namespace coefvault {

// 15 lowercase ASCII letters.
bool IsV2Password(std::string_view password);
int SetPassword(Store& store, std::string_view password);
bool CheckPassword(const Store& store, std::string_view password);

}  // namespace coefvault
