#include "cabinetpacket/internal/common/packet_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace pylora::cabinetpacket {
namespace {

namespace fs = std::filesystem;

std::string WriteSettings(const testsupport::TempDir& dir, const std::string& text, unsigned mode = 0600) {
  std::string path = dir / "cabinetpacket.toml";
  testsupport::WriteText(path, text);
  ::chmod(path.c_str(), mode);
  return path;
}

TEST(PacketSettingsTest, ReadsThePasswordsAndCapsOfItsFile) {
  testsupport::TempDir dir;
  std::string path = WriteSettings(dir,
                                   "[packet]\nouterPassword = \"o#1\"\ninnerPassword = \"i%2\"\n"
                                   "maxEntries = 10\nmaxPacketBytes = 4096\nmaxXmlBytes = 2048\n");
  auto settings = LoadPacketSettings(path);
  ASSERT_TRUE(settings.ok()) << settings.error().Text();
  EXPECT_EQ(settings.value().outerPassword.View(), "o#1");
  EXPECT_EQ(settings.value().innerPassword.View(), "i%2");
  EXPECT_EQ(settings.value().limits.maxEntries, 10u);
  EXPECT_EQ(settings.value().limits.maxEntryBytes, 1ull << 30);  // as shipped when not given
  EXPECT_EQ(settings.value().limits.maxTotalBytes, 4096u);
  EXPECT_EQ(settings.value().maxXmlBytes, 2048u);
}

TEST(PacketSettingsTest, RefusesAFileOthersCanReadAndNeverPrintsThePasswords) {
  testsupport::TempDir dir;
  const std::string good = "[packet]\nouterPassword = \"Secret-Outer\"\ninnerPassword = \"Secret-Inner\"\n";
  struct Case {
    const char* name;
    std::string text;
    unsigned mode;
    std::string error;
  } cases[] = {
      {"readable by the group", good, 0640, "must belong to the service's account and be readable by it only"},
      {"readable by everyone", good, 0644, "(mode 0600)"},
      {"no inner password", "[packet]\nouterPassword = \"Secret-Outer\"\n", 0600, "must give outerPassword"},
      {"a password of the wrong kind", "[packet]\nouterPassword = \"Secret-Outer\"\ninnerPassword = 7\n", 0600,
       "cabinet packet settings file"},
      {"a broken line", "[packet]\nouterPassword = \"Secret-Outer\ninnerPassword = \"Secret-Inner\"\n", 0600,
       "cabinet packet settings file"},
      {"a cap of 0", good + "maxEntries = 0\n", 0600, "must be above 0"},
      {"an XML cap of 0", good + "maxXmlBytes = 0\n", 0600, "must be above 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto settings = LoadPacketSettings(WriteSettings(dir, c.text, c.mode));
    ASSERT_FALSE(settings.ok());
    const std::string& text = settings.error().Text();
    EXPECT_NE(text.find(c.error), std::string::npos) << text;
    EXPECT_EQ(text.find("Secret-"), std::string::npos) << text;
  }
  EXPECT_FALSE(LoadPacketSettings(dir / "missing.toml").ok());
  fs::create_symlink(WriteSettings(dir, good), dir / "link.toml");
  EXPECT_FALSE(LoadPacketSettings(dir / "link.toml").ok());
}

TEST(PacketSettingsTest, TheShippedFileGivesBothPasswords) {
  testsupport::TempDir dir;
  std::string path =
      WriteSettings(dir, testsupport::ReadText(fs::path(PYLORA_SOURCE_DIR) / "config/server/cabinetpacket.toml"));
  auto settings = LoadPacketSettings(path);
  ASSERT_TRUE(settings.ok()) << settings.error().Text();
  EXPECT_EQ(settings.value().outerPassword.View().size(), 12u);
  EXPECT_EQ(settings.value().innerPassword.View().size(), 12u);
  EXPECT_NE(settings.value().outerPassword.View(), settings.value().innerPassword.View());
  EXPECT_EQ(settings.value().limits.maxTotalBytes, 1ull << 30);
}

TEST(PacketSettingsTest, SecretsAreEmptiedWhenMovedAway) {
  Secret a(std::string("value"));
  Secret b(std::move(a));
  EXPECT_TRUE(a.Empty());  // NOLINT: checking the moved-from state on purpose
  EXPECT_EQ(b.View(), "value");
  Secret c;
  c = b;
  EXPECT_EQ(c.View(), "value");
}

}  // namespace
}  // namespace pylora::cabinetpacket
