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

// The quick look for a possible key before the whole mask runs: a key in
// any case or place is still found, and the in-place mask gives what the
// whole mask gives.
TEST(SecretMaskTest, KeysAreFoundInAnyCaseAndPlace) {
  struct Case {
    std::string in, out;
  };
  for (const Case& c : std::vector<Case>{
           // keys in several cases
           {R"({"PASSWORD":"a"})", R"({"PASSWORD":"***"})"},
           {R"({"PassWord":"a"})", R"({"PassWord":"***"})"},
           {R"({"RANDOMpassWORD":7})", R"({"RANDOMpassWORD":"***"})"},
           {R"({"FtpServerPassWord":"a"})", R"({"FtpServerPassWord":"***"})"},
           {R"({"pass\u0057ord":"a"})", R"({"pass\u0057ord":"***"})"},
           // at the start and the end of the text
           {R"("password":"a" and more)", R"("password":"***" and more)"},
           {R"(body {"sn":"A1","password":"a"})", R"(body {"sn":"A1","password":"***"})"},
           {R"(cut {"password":)", R"(cut {"password":)"},
           {R"(cut {"sn":"A1","Password")", R"(cut {"sn":"A1","Password")"},
           // repeated
           {R"({"password":"a","password":"b"})", R"({"password":"***","password":"***"})"},
           {R"([{"randomPassword":"1"},{"x":{"PASSWORD":"2"}},{"randomPassword":"3"}])",
            R"([{"randomPassword":"***"},{"x":{"PASSWORD":"***"}},{"randomPassword":"***"}])"},
           // none: the letters elsewhere, or as values
           {R"({"note":"a sword in words, PASSWORD"})", R"({"note":"a sword in words, PASSWORD"})"},
           // Quotes that do not pair before the member: a text cut short, a lone quote.
           {R"(info {"name":"x","correc...(4828 bytes in all);data:{"sn":"A1","randomPassword":"pw-4"})",
            R"(info {"name":"x","correc...(4828 bytes in all);data:{"sn":"A1","randomPassword":"***"})"},
           {R"(it's "odd {"password":"pw-5"})", R"(it's "odd {"password":"***"})"},
           {"w", "w"},
           {"W ssword", "W ssword"},
           {"SSWORD", "SSWORD"},
           {R"({"wsn":"w","swordfish":"W"})", R"({"wsn":"w","swordfish":"W"})"},
           {R"(escaped \n\t but no key)", R"(escaped \n\t but no key)"},
           {"[2026-01-02 03:04:05.000006] [INFO] (a/b.cpp:12) device 127.0.1.7:8001 online",
            "[2026-01-02 03:04:05.000006] [INFO] (a/b.cpp:12) device 127.0.1.7:8001 online"},
       }) {
    EXPECT_EQ(MaskSecrets(c.in), c.out) << c.in;
    std::string inPlace = c.in;
    MaskSecretsInPlace(inPlace);
    EXPECT_EQ(inPlace, c.out) << c.in;
  }
}

// A key at every place of a long line is masked, and a long line without a
// key comes back as it was.
TEST(SecretMaskTest, LongLinesAreMaskedWherever) {
  const std::string filler(5000, 'w');
  for (size_t at : {size_t{0}, size_t{1}, size_t{2500}, filler.size()}) {
    std::string line = filler.substr(0, at) + R"({"Password":"pw"})" + filler.substr(at);
    MaskSecretsInPlace(line);
    EXPECT_EQ(line, filler.substr(0, at) + R"({"Password":"***"})" + filler.substr(at)) << at;
  }
  std::string plain = filler + "sswor";
  MaskSecretsInPlace(plain);
  EXPECT_EQ(plain, filler + "sswor");
}

}  // namespace
}  // namespace pylora
