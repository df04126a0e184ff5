// Reading device reports and writing their data as handlers and web clients get it.
#include "plugin/servicehandler/websocket/report_codec.h"

#include <gtest/gtest.h>

namespace pylora {
namespace {

TEST(ReportCodecTest, ReportsDecodeFromTheFirstValueOfAFrame) {
  struct Case {
    const char* frame;
    const char* sender;
    const char* type;
    const char* data;  // eventData as re-encoded
  };
  const Case cases[] = {
      {R"({"eventSender":"device","eventType":"x","eventData":{"b":1.50,"a":[1,2]}})", "device", "x",
       R"({"a":[1,2],"b":1.50})"},
      {R"({"eventType":"x"})", "", "x", "null"},
      {R"({"eventSender":"s","eventData":7,"other":{"y":1}})", "s", "", "7"},
      {R"(  {"EVENTTYPE":"case","eventData":"<&>"} trailing bytes [ not read)", "", "case", R"("\u003c\u0026\u003e")"},
      {R"({"eventType":"big","eventData":{"n":12345678901234567890123,"z":null}})", "", "big",
       R"({"n":12345678901234567890123,"z":null})"},
  };
  for (const Case& c : cases) {
    vyx::Result<model::ReportMsg> r = DecodeReport(c.frame);
    ASSERT_TRUE(r.ok()) << c.frame << ": " << r.error().Text();
    EXPECT_EQ(r->EventSender, c.sender) << c.frame;
    EXPECT_EQ(r->EventType, c.type) << c.frame;
    vyx::Result<std::string> data = ReencodeEventData(r->Data);
    ASSERT_TRUE(data.ok());
    EXPECT_EQ(data.value(), c.data) << c.frame;
  }
}

TEST(ReportCodecTest, FramesThatAreNoReportAreRefused) {
  for (const char* frame : {"[1,2]", "not json", "", "null", "7", R"({"eventType":5})", R"({"eventSender":[]})",
                            R"({"eventType":"x")"}) {
    EXPECT_FALSE(DecodeReport(frame).ok()) << frame;
  }
}

TEST(ReportCodecTest, ForwardedReportsKeepSenderTypeAndNumberTexts) {
  vyx::Result<model::ReportMsg> r =
      DecodeReport(R"({"eventData":{"z":{"d":2,"c":1},"a":1.0e3},"eventType":"t","eventSender":"s"})");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(ForwardedReport(r.value()).value(),
            R"({"eventSender":"s","eventType":"t","eventData":{"a":1.0e3,"z":{"c":1,"d":2}}})");
}

}  // namespace
}  // namespace pylora
