// Build information, fixed when the program is built.
#pragma once

namespace pylora::buildinfo {

extern const char* const AppName;
extern const char* const AppVersion;
extern const char* const PyloraVersion;
extern const char* const K6Enabled;
extern const char* const BuildTime;
extern const char* const GitCommitHash;
extern const char* const GitVersion;
extern const char* const GitCurrentBranch;
extern const char* const UserVersion;

}  // namespace pylora::buildinfo
