// Random identifiers: version-4 UUIDs from the system's random source.
#pragma once

#include <string>

namespace pylora {

// A version-4 UUID in canonical form: 36 lower-case characters, 8-4-4-4-12.
std::string NewUuidV4();

// A new UUID between braces: "{" + NewUuidV4() + "}", 38 characters.
std::string CreateUUID();

}  // namespace pylora
