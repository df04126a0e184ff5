#include "common/request/secret_mask.h"

#include <gtest/gtest.h>

namespace pylora {
namespace {

TEST(SecretMaskTest, TheDevicePasswordNeverShows) {
  struct Case {
    std::string in, out;
  };
  for (const Case& c : std::vector<Case>{
           {R"({"sn":"A1","randomPassword":"s3cr\"et","mac":"x"})", R"({"sn":"A1","randomPassword":"***","mac":"x"})"},
           {R"({"data":{"deviceInfo":[{"RandomPassword" : 123456}]}})",
            R"({"data":{"deviceInfo":[{"RandomPassword" : "***"}]}})"},
           {R"({"randomPassword":{"a":"}"},"b":1})", R"({"randomPassword":"***","b":1})"},
           {R"({"random\u0050assword":"x"})", R"({"random\u0050assword":"***"})"},
           {R"({"randomPassword":"cut sh)", R"({"randomPassword":"***")"},
           {R"({"note":"randomPassword","randomPasswords":"kept"})", R"({"note":"randomPassword","randomPasswords":"kept"})"},
           {"not json at all", "not json at all"},
           {"", ""},
           // the mail account's and an upgrade server's passwords
           {R"(account {"host":"h","sender":"a@b.c","Password":"pw-1"})", R"(account {"host":"h","sender":"a@b.c","Password":"***"})"},
           {R"([{"ftpServerPassword":"pw-2","fileName":"f"}])", R"([{"ftpServerPassword":"***","fileName":"f"}])"},
           {R"({"passwordHint":"kept","oldpassword":"kept"})", R"({"passwordHint":"kept","oldpassword":"kept"})"},
           {R"({"\u0070assword":"pw-3"})", R"({"\u0070assword":"***"})"},
       }) {
    EXPECT_EQ(MaskSecrets(c.in), c.out) << c.in;
    std::string inPlace = c.in;
    MaskSecretsInPlace(inPlace);
    EXPECT_EQ(inPlace, c.out) << c.in;
  }
}

}  // namespace
}  // namespace pylora
