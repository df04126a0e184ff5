// The check cases, in the order they run. Every check is non-fatal: a case
// goes on after a failed one.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "check_settings.h"
#include "coef_fill.h"
#include "coefvault_v4_api.h"

namespace {

const int gCoefHeight = 5000;
const int gCoefWidth = 5000;

// Type codes of the library.
const int kChromaType = 1;
const int kMultiLayerType = 3;
const int kRecvCardLowGrayType = 20;

const int kMultiLayerSize = 1;
const int kColourMode = 3;
const int kScreenObject = 1;

// Texts handed to the library are the caller's, writable and zero-terminated.
struct Text {
  explicit Text(const char* s) : value(s) {}
  char* get() { return value.data(); }
  std::string value;
};

// A zone read back: its bytes copied once out of the library's buffer, which
// goes back to the library at once.
struct ZoneRead {
  int result = -1;
  std::string bytes;
};

ZoneRead ReadZone(const DBHandle* handle, int type, const char* screenId, int x1, int y1, int x2, int y2) {
  Text id(screenId);
  int xSize = 0, ySize = 0, zSize = 0, coefWidth = 0, length = 0;
  char* data = nullptr;
  ZoneRead read;
  read.result =
      readSingleCoefZoneCoef(handle, type, id.get(), x1, y1, x2, y2, &xSize, &ySize, &zSize, &data, &coefWidth, &length);
  if (data != nullptr && length > 0) read.bytes.assign(data, static_cast<size_t>(length));
  freeMemory(&data);
  return read;
}

struct ScreenRead {
  int result = -1;
  int height = 0;
  int width = 0;
};

ScreenRead ReadScreen(const DBHandle* handle, const char* screenId) {
  Text id(screenId);
  int index = 0, dbIndex = 0, type = 0, height = 0, width = 0, layers = 0, ivCount = 0, selfCount = 0, colourMode = 0;
  char layerText[128] = {0};
  int* iv = nullptr;
  int* selfIv = nullptr;
  ScreenRead read;
  read.result = readScreenInfor(handle, id.get(), &index, &dbIndex, &type, &height, &width, &layers, layerText, &iv,
                                &ivCount, &selfIv, &selfCount, &colourMode);
  read.height = height;
  read.width = width;
  freeMemory(&iv);
  freeMemory(&selfIv);
  return read;
}

int WriteScreen(const DBHandle* handle) {
  Text id("123"), layerList("160");
  int layerIntervals[4] = {12, 87, 88, 699};
  int selfLayerIntervals[4] = {0, 0, 0, 0};
  return writeScreenInfor(handle, id.get(), 0, kScreenObject, gCoefHeight, gCoefWidth, kMultiLayerSize, layerList.get(),
                          layerIntervals, 4, selfLayerIntervals, 4, kColourMode);
}

class SdkV4ScreenTest : public ::testing::Test {
 protected:
  // Results are not examined here: a database that cannot be opened or
  // filled shows as failed expectations of the case.
  void SetUp() override {
    openDB(coefcheck::CheckSettings().checkDb.c_str(), coefcheck::CheckSettings().openText.c_str(), &handle_);
    char name[50] = {0};
    Text dbVersion("V4"), swVersion("12.3");
    writeDBInfo(&handle_, name, 0, 0, dbVersion.get(), swVersion.get());
    WriteScreen(&handle_);
  }
  void TearDown() override { closeDB(&handle_); }

  static DBHandle handle_;
};

DBHandle SdkV4ScreenTest::handle_ = nullptr;

TEST_F(SdkV4ScreenTest, recvCardLowGaryReadWirteTest) {
  std::string coef = coefcheck::FillCoef(45834120);
  Text id("123"), text("1");
  int writeRlt =
      writeRecvCardLowGrayCoefByArea(&handle_, id.get(), text.get(), 198, 199, 2057, 1567, 45834120, coef.data());
  EXPECT_EQ(writeRlt, 0);
  ZoneRead read = ReadZone(&handle_, kRecvCardLowGrayType, "123", 198, 199, 2057, 1567);
  EXPECT_EQ(read.result, 0);
  std::string readcoef = std::move(read.bytes);
  EXPECT_EQ(true, coef == readcoef);
}

TEST_F(SdkV4ScreenTest, recvCardLowGaryReplaceTest) {
  std::string coef = coefcheck::FillCoef(24472800);
  Text id("123");
  int writeRlt = replaceAreaCoef(&handle_, id.get(), 198, 199, 1845, 1023, coef.data(), 24472800, kRecvCardLowGrayType);
  EXPECT_EQ(writeRlt, 0);
  ZoneRead read = ReadZone(&handle_, kRecvCardLowGrayType, "123", 198, 199, 1845, 1023);
  EXPECT_EQ(read.result, 0);
  std::string readcoef = std::move(read.bytes);
  EXPECT_EQ(true, coef == readcoef);
}

TEST_F(SdkV4ScreenTest, MutiLayerReadWriteTest) {
  std::string muliLumCoef = coefcheck::FillCoef(21753600);
  Text id("123"), text("1");
  int writeRlt =
      writeMulitylayerLumCoefByarea(&handle_, id.get(), text.get(), 198, 199, 1845, 1023, muliLumCoef.data(), 21753600);
  EXPECT_EQ(writeRlt, 0);
  ZoneRead read = ReadZone(&handle_, kMultiLayerType, "123", 198, 199, 1845, 1023);
  EXPECT_EQ(read.result, 0);
  std::string readMuticoef = std::move(read.bytes);
  EXPECT_EQ(true, muliLumCoef == readMuticoef);
}

TEST_F(SdkV4ScreenTest, LowgrayAndMutiLayerReadWriteTest) {
  Text id("123"), text("1");
  std::string muliLumCoef = coefcheck::FillCoef(21753600);
  int writeRlt =
      writeMulitylayerLumCoefByarea(&handle_, id.get(), text.get(), 198, 199, 1845, 1023, muliLumCoef.data(), 21753600);
  EXPECT_EQ(writeRlt, 0);
  std::string coef = coefcheck::FillCoef(24472800);
  writeRlt = writeRecvCardLowGrayCoefByArea(&handle_, id.get(), text.get(), 198, 199, 1845, 1023, 24472800, coef.data());
  EXPECT_EQ(writeRlt, 0);

  ZoneRead lowGray = ReadZone(&handle_, kRecvCardLowGrayType, "123", 198, 199, 1845, 1023);
  EXPECT_EQ(lowGray.result, 0);
  std::string readcoef = std::move(lowGray.bytes);
  EXPECT_EQ(true, coef == readcoef);
  ZoneRead multi = ReadZone(&handle_, kMultiLayerType, "123", 198, 199, 1845, 1023);
  EXPECT_EQ(multi.result, 0);
  std::string readMuticoef = std::move(multi.bytes);
  EXPECT_EQ(true, muliLumCoef == readMuticoef);
}

TEST_F(SdkV4ScreenTest, ScreenInfoReadWriteTest) {
  int err = WriteScreen(&handle_);
  EXPECT_EQ(err, 0);
  ScreenRead screen = ReadScreen(&handle_, "123");
  EXPECT_EQ(screen.result, 0);
  EXPECT_EQ(screen.height, gCoefHeight);
  ScreenRead unknown = ReadScreen(&handle_, "test");
  EXPECT_NE(unknown.result, 0);
}

class SdkV4ScreenAAAAAAAAAAATest : public ::testing::Test {
 protected:
  void SetUp() override {}
  void TearDown() override {}
};

TEST_F(SdkV4ScreenAAAAAAAAAAATest, ScreenInfoReadWriteTest) {
  const std::string& path = coefcheck::CheckSettings().secondDb;
  // The database is delivered only to some machines.
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "no database at " << path;
  const char* screenId = "{90dfb781-ef93-4611-8a4e-0756a4d382d8}";
  DBHandle handle = nullptr;
  int err = openDB(path.c_str(), coefcheck::CheckSettings().openText.c_str(), &handle);
  EXPECT_EQ(err, 0);
  ScreenRead screen = ReadScreen(&handle, screenId);
  EXPECT_EQ(screen.result, 0);
  ZoneRead chroma = ReadZone(&handle, kChromaType, screenId, 0, 0, screen.width - 1, screen.height - 1);
  EXPECT_EQ(chroma.result, 0);
  closeDB(&handle);
}

}  // namespace
