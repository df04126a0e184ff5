// Version texts, the newer-version rule and the update state rules.
#include "plugin/servicehandler/updatecheck/version_rules.h"

#include <gtest/gtest.h>

namespace pylora::updatecheck {
namespace {

struct StateCase {
  const char* installed;
  const char* cloud;
  const char* minimum;
  model::UpdateState state;
};

TEST(VersionRulesTest, UpdateStatesFollowTheRulesInOrder) {
  const StateCase cases[] = {
      {"V1.2.3", "V1.2.4", "", model::NotNewestCanUpdateDirectly},
      {"V1.2.4", "V1.2.3", "", model::Newest},
      {"V1.3.0", "V1.2.9", "", model::Newest},
      {"V1.2.3", "V2.0.0", "", model::NotNewestCanUpdateDirectly},
      {"V1.2.3", "V1.2.3", "", model::Newest},
      // a labelled build against the release of its version, both ways (rules 3 and 4)
      {"V1.2.3.T5", "V1.2.3", "", model::NotNewestCanUpdateDirectly},
      {"V1.2.3", "V1.2.3.T5", "", model::Newest},
      // builds compare within one label letter only
      {"V1.2.3.T5", "V1.2.3.T6", "", model::NotNewestCanUpdateDirectly},
      {"V1.2.3.T5", "V1.2.3.D6", "", model::Newest},
      {"V1.2.3.T5", "V1.2.3.T5", "", model::Newest},
      {"V1.2.3.T6", "V1.2.3.T5", "", model::Newest},
      // "CTM" anywhere in the installed version: newest whatever is offered
      {"V1.2.3.CTM", "V9.0.0", "V5.0.0", model::Newest},
      {"CTM-V1", "V9.0.0", "", model::Newest},
      // below the minimum
      {"V1.2.3", "V1.4.0", "V1.3.0", model::NotNewestCannotUpdateDirectly},
      {"V1.3.0", "V1.4.0", "V1.3.0", model::NotNewestCanUpdateDirectly},
      // versions compare as numbers, so 1.10 is above 1.9 (text order would say 2)
      {"V1.10.0", "V1.11.0", "V1.9.0", model::NotNewestCanUpdateDirectly},
      {"V1.9.0", "V1.11.0", "V1.10.0", model::NotNewestCannotUpdateDirectly},
      // a labelled build lies below the release named as minimum
      {"V1.2.3.T5", "V1.2.4", "V1.2.3", model::NotNewestCannotUpdateDirectly},
      // a minimum that does not parse is compared as text: "V1.2.0" < "V2" ...
      {"V1.2.0", "V1.3.0", "V2", model::NotNewestCannotUpdateDirectly},
      // ... and "V1.2.0" > "1.9.0", so it does not apply
      {"V1.2.0", "V1.3.0", "1.9.0", model::NotNewestCanUpdateDirectly},
      // an installed version that does not parse: only rules 2 to 4 can say more than newest
      {"1.2.3", "V1.2.4", "", model::Newest},
      {"", "V1.2.4", "", model::Newest},
      {"V1.2", "V1.2.4", "", model::Newest},
      {"1.2.3", "V1.2.4", "V1.0.0", model::NotNewestCannotUpdateDirectly},  // text: "1" < "V"
      // rule 3 needs more than the cloud version and a dot, found anywhere
      {"V1.2.4.", "V1.2.4", "", model::Newest},
      {"xV1.2.4.9", "V1.2.4", "", model::NotNewestCanUpdateDirectly},
      // a cloud version that does not parse offers nothing
      {"V1.2.3", "latest", "", model::Newest},
  };
  for (const StateCase& c : cases) {
    EXPECT_EQ(CompareVersion(c.installed, c.cloud, c.minimum), c.state)
        << c.installed << " / " << c.cloud << " / min " << c.minimum;
  }
}

TEST(VersionRulesTest, OnlyTheWholePatternParses) {
  EXPECT_EQ(ParseVersion("V1.2.3").value(), (Version{1, 2, 3, "", 0}));
  EXPECT_EQ(ParseVersion("V10.0.7.T12").value(), (Version{10, 0, 7, "T", 12}));
  EXPECT_EQ(ParseVersion("V0.0.0.D0").value(), (Version{0, 0, 0, "D", 0}));
  for (const char* bad : {"", "v1.2.3", "V1.2", "V1.2.3.", "V1.2.3.X1", "V1.2.3.T", "V1.2.3 ", " V1.2.3", "V1.2.3.T1.2",
                          "V1..3", "V-1.2.3", "V1.2.3\n"}) {
    vyx::Result<Version> v = ParseVersion(bad);
    ASSERT_FALSE(v.ok()) << bad;
    EXPECT_EQ(v.error().Text(), std::string("invalid version: ") + bad);
  }
  EXPECT_EQ(ParseVersion("V99999999999999999999.0.0").error().Text(),
            "parse major verison error: strconv.ParseInt: parsing \"99999999999999999999\": value out of range");
  EXPECT_EQ(ParseVersion("V1.2.3.T99999999999999999999").error().Text(),
            "parse label err: strconv.ParseInt: parsing \"99999999999999999999\": value out of range");
}

TEST(VersionRulesTest, NewerNeedsBothVersionsToParse) {
  EXPECT_TRUE(IsNeedUpdate("V1.2.3", "V1.2.4"));
  EXPECT_FALSE(IsNeedUpdate("V1.2.3", "1.2.4"));
  EXPECT_FALSE(IsNeedUpdate("1.2.3", "V1.2.4"));
  EXPECT_TRUE(IsNeedUpdate("V1.2.3.D9", "V1.2.3"));
}

TEST(VersionRulesTest, ModelsMapToTheirProductKeys) {
  const std::pair<uint16_t, const char*> cases[] = {{4626, "4626"}, {5136, "5136"}, {5137, "5137"},
                                                    {5138, "5138"}, {5141, "5141"}, {5377, "5377_5378"},
                                                    {5378, "5377_5378"}, {4097, "Unknown"}, {0, "Unknown"}};
  for (const auto& [model, key] : cases) EXPECT_EQ(ModelKey(model), key) << model;
}

TEST(VersionRulesTest, AddressesFollowTheProductOrderOnTheStaticHost) {
  std::vector<std::string> urls = DescriptionAddresses("http://static.example:8080/", "test");
  ASSERT_EQ(urls.size(), 8u);
  EXPECT_EQ(urls[0],
            "http://static.example:8080/test/glemt_system/product_upgrade/upgrade_description/"
            "8E41D7B2-C63A-4F05-9D1E-72B5A08C3F69/ProductUpgradeDescription.json");
  const char* keys[] = {"8E41D7B2-C63A-4F05-9D1E-72B5A08C3F69", "com.quorvane.zqk", "5377_5378", "5141", "5138",
                        "5137", "5136", "4626"};
  for (size_t i = 0; i < 8; ++i) EXPECT_NE(urls[i].find(std::string("/") + keys[i] + "/"), std::string::npos) << i;
}

TEST(VersionRulesTest, APackageIsNamedByTheAddresssLastElementWhenThatStaysInTheFolder) {
  EXPECT_EQ(PackageName("http://dl.example/pkg/Quenby_V1.2.0.bin"), "Quenby_V1.2.0.bin");
  EXPECT_EQ(PackageName("Tirv ZQK V1_Windows.zip"), "Tirv ZQK V1_Windows.zip");
  for (const char* none : {"http://dl.example/pkg/", "http://h/..", "http://h/.", "http://h/a\\b", "http://h/c:d", ""}) {
    EXPECT_FALSE(PackageName(none).has_value()) << none;
  }
  EXPECT_FALSE(PackageName(std::string_view("http://h/a\0b", 12)).has_value());
}

TEST(VersionRulesTest, APackageNameLeavesOutQueryAndFragmentAndIsNeverTheRecordsFile) {
  struct Row {
    const char* address;
    std::optional<std::string> name;
  } rows[] = {
      {"http://h/pkg/Quenby.bin?sig=1/2", "Quenby.bin"},
      {"http://h/pkg/Quenby.bin#part/x", "Quenby.bin"},
      {"http://h/get?file=x/cloudVersion.json", "get"},
      {"http://h/get#x/cloudVersion.json", "get"},
      {"http://h/pkg/cloudVersion.json", std::nullopt},
      {"http://h/pkg/cloudVersion.json?v=2", std::nullopt},
      {"http://h/pkg/.cloudVersion.json.tmp-1", std::nullopt},
      {"http://h/pkg/?file=Quenby.bin", std::nullopt},
      {"http://h/pkg/..?x", std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(PackageName(row.address), row.name) << row.address;
}

}  // namespace
}  // namespace pylora::updatecheck
