#include <gtest/gtest.h>

#include <cmath>

#include "common/json/json.h"
#include "common/json/toml.h"

namespace pylora::json {
namespace {

struct Ports {
  int32_t httpPort = 0;
  int32_t wsPort = 0;
  bool operator==(const Ports&) const = default;
  static constexpr auto JsonFields() { return Fields(Field("HttpPort", &Ports::httpPort), Field("WsPort", &Ports::wsPort)); }
};

struct Sink {
  std::string path;
  bool operator==(const Sink&) const = default;
  static constexpr auto JsonFields() { return Fields(Field("Path", &Sink::path)); }
};

struct Log {
  std::string level;
  Sink file;
  std::vector<Sink> extra;
  bool operator==(const Log&) const = default;
  static constexpr auto JsonFields() {
    return Fields(Field("Level", &Log::level), Field("File", &Log::file), Field("Extra", &Log::extra));
  }
};

struct Config {
  std::string name;
  Ports serverPort;
  double ratio = 0;
  float scale = 0;
  std::vector<std::string> tags;
  std::optional<int32_t> unset;
  Log log;
  std::map<std::string, int32_t> limits;
  bool operator==(const Config&) const = default;
  static constexpr auto JsonFields() {
    return Fields(Field("Name", &Config::name), Field("ServerPort", &Config::serverPort), Field("Ratio", &Config::ratio),
                  Field("Scale", &Config::scale), Field("Tags", &Config::tags), Field("Unset", &Config::unset),
                  Field("Log", &Config::log), Field("Limits", &Config::limits));
  }
};

struct WithRaw {
  RawMessage extra;
  static constexpr auto JsonFields() { return Fields(Field("Extra", &WithRaw::extra)); }
};

Config SampleConfig() {
  Config c;
  c.name = "pylora \"main\"";
  c.serverPort = {19000, 19001};
  c.ratio = 2;
  c.scale = 59.94f;
  c.tags = {"a", "b c"};
  c.log.level = "info";
  c.log.file.path = "C:\\logs\\%Y.log";
  c.log.extra = {{"x"}, {"y"}};
  c.limits = {{"max conn", 5}, {"b", 2}};
  return c;
}

TEST(TomlTest, PlainKeysFirstThenOneTablePerRecord) {
  EXPECT_EQ(EncodeToml(SampleConfig()),
            "Name = \"pylora \\\"main\\\"\"\n"
            "Ratio = 2.0\n"
            "Scale = 59.94\n"
            "Tags = [\"a\", \"b c\"]\n"
            "\n"
            "[ServerPort]\n"
            "  HttpPort = 19000\n"
            "  WsPort = 19001\n"
            "\n"
            "[Log]\n"
            "  Level = \"info\"\n"
            "  [Log.File]\n"
            "    Path = \"C:\\\\logs\\\\%Y.log\"\n"
            "\n"
            "  [[Log.Extra]]\n"
            "    Path = \"x\"\n"
            "\n"
            "  [[Log.Extra]]\n"
            "    Path = \"y\"\n"
            "\n"
            "[Limits]\n"
            "  b = 2\n"
            "  \"max conn\" = 5\n");
}

TEST(TomlTest, EncodedConfigurationReadsBackEqual) {
  Config back;
  ASSERT_FALSE(DecodeToml(EncodeToml(SampleConfig()), &back));
  EXPECT_EQ(back, SampleConfig());
}

TEST(TomlTest, ReadsHandWrittenFileByTheJsonRules) {
  Config c;
  c.name = "kept";
  const char* text = R"(# runtime settings
ratio = 3          # integer into a float field
unknown = { a = 1 }

[serverport]
  HttpPort = 19000
)";
  ASSERT_FALSE(DecodeToml(text, &c));
  EXPECT_EQ(c.name, "kept");
  EXPECT_EQ(c.ratio, 3.0);
  EXPECT_EQ(c.serverPort.httpPort, 19000);
}

TEST(TomlTest, ValuesWithoutTomlFormAreReportedByTryEncodeToml) {
  Config nan = SampleConfig();
  nan.ratio = std::nan("");
  EXPECT_EQ(TryEncodeToml(nan).error().Text(), "json: unsupported value: NaN");
  EXPECT_EQ(EncodeToml(nan).find("Ratio"), std::string::npos);  // left out, as null is
  EXPECT_NE(EncodeToml(nan).find("Scale = 59.94"), std::string::npos);

  WithRaw raw;
  raw.extra.text = R"({"a":1e400})";
  EXPECT_EQ(TryEncodeToml(raw).error().Text(), "json: cannot unmarshal number 1e400 into value of type float64");
  EXPECT_EQ(EncodeToml(raw), "");
  raw.extra.text = R"({"a":1.5})";
  EXPECT_EQ(TryEncodeToml(raw).value(), "[Extra]\n  a = 1.5\n");
}

TEST(TomlTest, BadDocumentsFailWithTheReason) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"[ServerPort]\nHttpPort = \"x\"\n", "toml: cannot unmarshal string into field ServerPort.HttpPort of type int32"},
      {"Ratio = 1.5\n[ServerPort]\nHttpPort = 1.5\n",
       "toml: cannot unmarshal number 1.5 into field ServerPort.HttpPort of type int32"},
      {"Name = \n", "toml: "},
  };
  for (const auto& c : cases) {
    Config cfg;
    vyx::Error err = DecodeToml(c.text, &cfg);
    ASSERT_TRUE(err) << c.text;
    EXPECT_EQ(err.Text().rfind(c.error, 0), 0u) << err.Text();
  }
  Config cfg;
  EXPECT_NE(DecodeToml("Name = \n", &cfg).Text().find("line 1"), std::string::npos);
}

}  // namespace
}  // namespace pylora::json
