// coefvaultV4 stand-in, through its C interface only.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "coefvaultV2.h"
#include "coefvaultV4.h"
#include "outside/coefvault_helpers.h"

namespace coefvault_test {
namespace {

using coefvault::fixture::Plan;

struct AreaRead {
  int rc = -1;
  std::string bytes;
  int xSize = 0, ySize = 0, zSize = 0, coefWidth = 0;
};

AreaRead ReadArea(const Db& db, int type, const char* id, int x1, int y1, int x2, int y2) {
  AreaRead r;
  Bytes b;
  r.rc = readSingleCoefZoneCoef(&db.h, type, id, x1, y1, x2, y2, &r.xSize, &r.ySize, &r.zSize, &b.p, &r.coefWidth,
                                &b.n);
  if (r.rc != 0) {
    EXPECT_EQ(b.p, nullptr) << "a failed read hands out no buffer";
  }
  r.bytes = b.Str();
  return r;
}

struct Cut {
  int rc = -1;
  std::string bytes;
};

Cut CutArea(const std::string& src, int srcLength, int x1, int y1, int x2, int y2, int layers, int w, int h,
            int type) {
  Cut c;
  Bytes b;
  c.rc = cutZoneInfoCoefData(src.data(), srcLength, x1, y1, x2, y2, layers, w, h, type, &b.p, &b.n);
  if (c.rc != 0) {
    EXPECT_EQ(b.p, nullptr);
  }
  c.bytes = b.Str();
  return c;
}

struct Info {
  int rc = -1;
  int index = 0, dbIndex = 0, type = 0, height = 0, width = 0, layers = 0, colourMode = 0;
  std::string layerText;
  std::vector<int> iv, selfIv;
};

Info ReadInfo(const Db& db, const char* id) {
  Info i;
  char text[COEFVAULT_TEXT_LEN] = {};
  Lib<int> iv, self;
  i.rc = readScreenInfor(&db.h, id, &i.index, &i.dbIndex, &i.type, &i.height, &i.width, &i.layers, text, &iv.p,
                         &iv.n, &self.p, &self.n, &i.colourMode);
  i.layerText = text;
  if (iv.p) i.iv.assign(iv.p, iv.p + iv.n);
  if (self.p) i.selfIv.assign(self.p, self.p + self.n);
  return i;
}

std::string ScreenList(const Db& db) {
  Bytes list;
  EXPECT_EQ(getScreenList(&db.h, &list.p), 0);
  return list.p ? std::string(list.p) : std::string("<null>");
}

std::vector<int> CoefTypes(const Db& db) {
  Lib<int> types;
  EXPECT_EQ(getCoefTypes(&db.h, &types.p, &types.n), 0);
  return types.p ? std::vector<int>(types.p, types.p + types.n) : std::vector<int>{};
}

int WriteScreen(const Db& db, const char* id, int width, int height, std::vector<int> iv = {}) {
  return writeScreenInfor(&db.h, id, 0, 1, height, width, static_cast<int>(iv.size()), "", iv.data(),
                          static_cast<int>(iv.size()), nullptr, 0, 3);
}

Plan BigChromaScreen() {
  Plan plan;
  plan.screen = coefvault::fixture::Screen{"big", 3840, 2160, {}};
  plan.types = {1};
  plan.seed = 77;
  return plan;
}

class CoefvaultV4Test : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_ / name; }
  testsupport::TempDir dir_;
};

TEST_F(CoefvaultV4Test, EmptyOrMissingFileOpensAsNewV4Database) {
  WriteFile(Path("empty.db"), "");
  for (const std::string& path : {Path("empty.db"), Path("missing.db")}) {
    {
      Db db(path);
      ASSERT_NE(db.h, nullptr);
      EXPECT_EQ(ScreenList(db), "");
      EXPECT_EQ(CoefTypes(db), std::vector<int>{});
      EXPECT_EQ(closeDB(&db.h), 0);
      EXPECT_EQ(db.h, nullptr);
    }
    EXPECT_TRUE(isV4DB(path.c_str())) << path;
    EXPECT_FALSE(isV2DB(path.c_str())) << path;
  }
}

TEST_F(CoefvaultV4Test, ProbesAnswerOnlyForTheirOwnVersion) {
  Plan v2;
  v2.version = 2;
  v2.password = kPassword;
  v2.screen = coefvault::fixture::Screen{"s", 8, 4, {}};
  Plan v3;
  v3.version = 3;
  v3.screen = v2.screen;
  v3.types = {1};
  Plan v4 = v3;
  v4.version = 4;
  std::string sqliteHeader = std::string("SQLite format 3") + '\0' + std::string(4080, '\x5a');
  WriteFile(Path("empty.db"), "");
  WriteFile(Path("text.db"), "not a database at all\n");
  WriteFile(Path("broken.db"), sqliteHeader);
  struct Case {
    std::string path;
    bool v4, v2;
  } cases[] = {
      {Path("empty.db"), false, false},
      {Path("missing.db"), false, false},
      {Path("text.db"), false, false},
      {Path("broken.db"), false, false},
      {MakeFixture(v2, Path("v2.db")), false, true},
      {MakeFixture(v3, Path("v3.db")), false, false},
      {MakeFixture(v4, Path("v4.db")), true, false},
  };
  for (const Case& c : cases) {
    std::string before = ReadFile(c.path);
    EXPECT_EQ(isV4DB(c.path.c_str()), c.v4) << c.path;
    EXPECT_EQ(isV2DB(c.path.c_str()), c.v2) << c.path;
    EXPECT_EQ(ReadFile(c.path), before) << "a probe changes no file: " << c.path;
  }
  EXPECT_FALSE(std::filesystem::exists(Path("missing.db")));
  EXPECT_FALSE(isV4DB(nullptr));

  // coefvaultV4 opens V4 only; other files stay as they were.
  for (const char* name : {"v2.db", "v3.db", "text.db", "broken.db"}) {
    std::string before = ReadFile(Path(name));
    DBHandle h = nullptr;
    EXPECT_EQ(openDB(Path(name).c_str(), "", &h), COEFVAULT_EOPEN) << name;
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(ReadFile(Path(name)), before) << name;
  }
}

// Each area writer with the type code that reads it back; the argument
// orders differ (length before data, or data before length).
TEST_F(CoefvaultV4Test, AreaReadOfTheWrittenCornersGivesTheBytesWritten) {
  using Writer = int (*)(const DBHandle*, const std::string&);
  struct Case {
    const char* name;
    Writer write;
    int readType;
    int bpp;
    int zSize;
  } cases[] = {
      {"chroma", [](const DBHandle* h, const std::string& d) {
         return writeLumChromaCoefByArea(h, "S", "", 5, 6, 44, 35, static_cast<int>(d.size()), d.data());
       }, 1, 18, 1},
      {"low-gray", [](const DBHandle* h, const std::string& d) {
         return writeLowGrayCoefByArea(h, "S", "", 5, 6, 44, 35, static_cast<int>(d.size()), d.data());
       }, 7, 18, 1},
      {"receiving-card low-gray", [](const DBHandle* h, const std::string& d) {
         return writeRecvCardLowGrayCoefByArea(h, "S", "1", 5, 6, 44, 35, static_cast<int>(d.size()), d.data());
       }, 20, 18, 1},
      {"multilayer", [](const DBHandle* h, const std::string& d) {
         return writeMulitylayerLumCoefByarea(h, "S", "1", 5, 6, 44, 35, d.data(), static_cast<int>(d.size()));
       }, 3, 32, 4},
      {"replace as area chroma", [](const DBHandle* h, const std::string& d) {
         return replaceAreaCoef(h, "S", 5, 6, 44, 35, d.data(), static_cast<int>(d.size()), 2);
       }, 1, 18, 1},
      {"replace as multilayer zip", [](const DBHandle* h, const std::string& d) {
         return replaceAreaCoef(h, "S", 5, 6, 44, 35, d.data(), static_cast<int>(d.size()), 6);
       }, 3, 16, 2},
  };
  int seed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Db db(Path(std::string(c.name) + ".db"));
    ASSERT_EQ(WriteScreen(db, "S", 100, 50), 0);
    std::string data = TestBytes(40 * 30 * c.bpp, ++seed);
    ASSERT_EQ(c.write(&db.h, data), 0);
    AreaRead r = ReadArea(db, c.readType, "S", 5, 6, 44, 35);
    ASSERT_EQ(r.rc, 0);
    EXPECT_TRUE(r.bytes == data);
    EXPECT_EQ(r.xSize, 40);
    EXPECT_EQ(r.ySize, 30);
    EXPECT_EQ(r.coefWidth, c.bpp);
    EXPECT_EQ(r.zSize, c.zSize);
  }
}

TEST_F(CoefvaultV4Test, SubRectangleReadEqualsTheCutOfTheWholeArea) {
  Db db(Path("cut.db"));
  ASSERT_EQ(WriteScreen(db, "S", 200, 100), 0);
  std::string chroma = TestBytes(64 * 48 * 18, 1);
  std::string multi = TestBytes(64 * 48 * 16, 2);
  ASSERT_EQ(writeLumChromaCoefByArea(&db.h, "S", "", 10, 20, 73, 67, static_cast<int>(chroma.size()), chroma.data()),
            0);
  ASSERT_EQ(writeMulitylayerLumCoefByarea(&db.h, "S", "", 10, 20, 73, 67, multi.data(), static_cast<int>(multi.size())),
            0);
  struct Region {
    int x1, y1, x2, y2;
  } regions[] = {{0, 0, 63, 47}, {0, 0, 0, 0}, {63, 47, 63, 47}, {5, 7, 40, 30}, {0, 10, 63, 10}, {12, 0, 12, 47}};
  for (const Region& g : regions) {
    SCOPED_TRACE(::testing::Message() << g.x1 << "," << g.y1 << "-" << g.x2 << "," << g.y2);
    AreaRead direct = ReadArea(db, 1, "S", 10 + g.x1, 20 + g.y1, 10 + g.x2, 20 + g.y2);
    ASSERT_EQ(direct.rc, 0);
    // The caller may count a trailing zero byte after the area.
    std::string padded = chroma + '\0';
    Cut cut = CutArea(padded, static_cast<int>(padded.size()), g.x1, g.y1, g.x2, g.y2, 1, 64, 48, 1);
    ASSERT_EQ(cut.rc, 0);
    EXPECT_TRUE(cut.bytes == direct.bytes);
    EXPECT_TRUE(cut.bytes == coefvault_test::Region(chroma, 64, 18, g.x1, g.y1, g.x2, g.y2));

    AreaRead directMulti = ReadArea(db, 3, "S", 10 + g.x1, 20 + g.y1, 10 + g.x2, 20 + g.y2);
    Cut cutMulti = CutArea(multi, static_cast<int>(multi.size()), g.x1, g.y1, g.x2, g.y2, 2, 64, 48, 0);
    ASSERT_EQ(cutMulti.rc, 0);
    EXPECT_TRUE(cutMulti.bytes == directMulti.bytes);
  }

  // Cuts that do not fit their area are refused before anything is handed out.
  EXPECT_EQ(CutArea(chroma, static_cast<int>(chroma.size()), 0, 0, 64, 47, 1, 64, 48, 1).rc, COEFVAULT_EARGUMENT);
  EXPECT_EQ(CutArea(chroma, static_cast<int>(chroma.size()) - 18, 0, 0, 1, 1, 1, 64, 48, 1).rc, COEFVAULT_ELAYOUT);
  EXPECT_EQ(CutArea(chroma, static_cast<int>(chroma.size()), 0, 0, 1, 1, 1, 64, 48, 1).rc, COEFVAULT_OK);
  EXPECT_EQ(CutArea(chroma, static_cast<int>(chroma.size()), 0, 0, 1, 1, 1, 64, 48, 3).rc, COEFVAULT_EARGUMENT);
  EXPECT_EQ(CutArea(multi, static_cast<int>(multi.size()), 0, 0, 1, 1, 0, 64, 48, 0).rc, COEFVAULT_EARGUMENT);
}

TEST_F(CoefvaultV4Test, ReadsComposeAreasAndTheNewestWriteWins) {
  Db db(Path("compose.db"));
  ASSERT_EQ(WriteScreen(db, "S", 40, 20), 0);
  std::string screen(40 * 10 * 18, '\0');  // what the screen rows 0..9 should hold
  auto write = [&](int x1, int y1, int x2, int y2, uint64_t seed) {
    int w = x2 - x1 + 1, h = y2 - y1 + 1;
    std::string d = TestBytes(static_cast<size_t>(w) * h * 18, seed);
    for (int y = 0; y < h; ++y) std::memcpy(&screen[((y1 + y) * 40 + x1) * 18], &d[y * w * 18], w * 18);
    return writeLumChromaCoefByArea(&db.h, "S", "", x1, y1, x2, y2, static_cast<int>(d.size()), d.data());
  };
  ASSERT_EQ(write(0, 0, 19, 9, 1), 0);
  ASSERT_EQ(write(20, 0, 39, 9, 2), 0);
  ASSERT_EQ(write(15, 3, 24, 6, 3), 0);  // over the seam, newer than both
  AreaRead all = ReadArea(db, 1, "S", 0, 0, 39, 9);
  ASSERT_EQ(all.rc, 0);
  EXPECT_TRUE(all.bytes == screen);
  AreaRead middle = ReadArea(db, 1, "S", 10, 2, 29, 8);
  ASSERT_EQ(middle.rc, 0);
  EXPECT_TRUE(middle.bytes == Region(screen, 40, 18, 10, 2, 29, 8));

  // A pixel that no area holds fails the whole read; so does another type.
  EXPECT_EQ(ReadArea(db, 1, "S", 0, 0, 39, 10).rc, COEFVAULT_ENODATA);
  EXPECT_EQ(ReadArea(db, 7, "S", 0, 0, 3, 3).rc, COEFVAULT_ENODATA);

  // A write over everything hides what was there.
  ASSERT_EQ(write(0, 0, 39, 9, 4), 0);
  EXPECT_TRUE(ReadArea(db, 1, "S", 0, 0, 39, 9).bytes == screen);

  // Areas of one type with different bytes per pixel cannot be composed.
  std::string a = TestBytes(4 * 4 * 16, 5), b = TestBytes(4 * 4 * 24, 6);
  ASSERT_EQ(writeMulitylayerLumCoefByarea(&db.h, "S", "", 0, 10, 3, 13, a.data(), static_cast<int>(a.size())), 0);
  ASSERT_EQ(writeMulitylayerLumCoefByarea(&db.h, "S", "", 4, 10, 7, 13, b.data(), static_cast<int>(b.size())), 0);
  EXPECT_EQ(ReadArea(db, 3, "S", 0, 10, 7, 13).rc, COEFVAULT_ELAYOUT);
  EXPECT_TRUE(ReadArea(db, 3, "S", 4, 10, 7, 13).bytes == b);
}

TEST_F(CoefvaultV4Test, BigSyntheticScreenNeedsNoBigFileAndReadsConsistently) {
  std::string path = MakeFixture(BigChromaScreen(), Path("big.db"));
  EXPECT_LT(std::filesystem::file_size(path), 1u << 20);
  Db db(path);
  Info info = ReadInfo(db, "big");
  ASSERT_EQ(info.rc, 0);
  EXPECT_EQ(info.width, 3840);
  EXPECT_EQ(info.height, 2160);
  AreaRead whole = ReadArea(db, 1, "big", 0, 0, 3839, 2159);
  ASSERT_EQ(whole.rc, 0);
  ASSERT_EQ(whole.bytes.size(), 149299200u);
  AreaRead tile = ReadArea(db, 1, "big", 1920, 1080, 3839, 2159);
  ASSERT_EQ(tile.rc, 0);
  EXPECT_TRUE(tile.bytes == Region(whole.bytes, 3840, 18, 1920, 1080, 3839, 2159));
  EXPECT_NE(Region(whole.bytes, 3840, 18, 0, 0, 0, 0), Region(whole.bytes, 3840, 18, 1, 0, 1, 0));
}

TEST_F(CoefvaultV4Test, EightThreadsCutOneTileAtOnce) {
  Db db(MakeFixture(BigChromaScreen(), Path("big.db")));
  AreaRead tile = ReadArea(db, 1, "big", 0, 0, 1919, 1079);
  ASSERT_EQ(tile.rc, 0);
  struct Target {
    int x1, y1, x2, y2;
    std::string expected;
  };
  std::vector<Target> regions;
  for (int i = 0; i < 8; ++i) {
    Target p{i * 200, i * 120, i * 200 + 255, i * 120 + 127, {}};
    p.expected = ReadArea(db, 1, "big", p.x1, p.y1, p.x2, p.y2).bytes;
    regions.push_back(p);
  }
  std::atomic<int> mismatches{0};
  std::latch start(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int round = 0; round < 8; ++round) {
        const Target& p = regions[(t + round) % 8];
        Bytes out;
        int rc = cutZoneInfoCoefData(tile.bytes.data(), static_cast<int>(tile.bytes.size()), p.x1, p.y1, p.x2, p.y2,
                                     1, 1920, 1080, 1, &out.p, &out.n);
        if (rc != 0 || out.Str() != p.expected) ++mismatches;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0);
}

TEST_F(CoefvaultV4Test, ParallelHandlesReadOneFileAtOnce) {
  std::string path = MakeFixture(BigChromaScreen(), Path("big.db"));
  std::vector<std::string> expected;
  {
    Db db(path);
    for (int t = 0; t < 8; ++t) expected.push_back(ReadArea(db, 1, "big", t * 400, 0, t * 400 + 399, 299).bytes);
  }
  std::atomic<int> failures{0};
  std::latch start(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      if (!isV4DB(path.c_str())) ++failures;
      DBHandle h = nullptr;
      if (openDB(path.c_str(), "", &h) != 0) {
        ++failures;
        return;
      }
      Bytes b;
      int xs, ys, zs, cw;
      int rc = readSingleCoefZoneCoef(&h, 1, "big", t * 400, 0, t * 400 + 399, 299, &xs, &ys, &zs, &b.p, &cw, &b.n);
      if (rc != 0 || b.Str() != expected[t]) ++failures;
      if (closeDB(&h) != 0) ++failures;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST_F(CoefvaultV4Test, ObjectsReadBackBySerialWithTheirRecords) {
  Db db(Path("objects.db"));
  std::string chroma = TestBytes(16 * 8 * 18, 1), lowGray = TestBytes(16 * 8 * 18, 2);
  std::string multi = TestBytes(16 * 8 * 24, 3);
  std::vector<int> iv = {0, 16, 48};
  ASSERT_EQ(writeLumChromaCoef(&db.h, "CAB-1", 2, 8, 16, static_cast<int>(chroma.size()), chroma.data()), 0);
  ASSERT_EQ(writeLowGrayCoef(&db.h, "CAB-1", 2, 8, 16, static_cast<int>(lowGray.size()), lowGray.data()), 0);
  ASSERT_EQ(writeScreenInfor(&db.h, "CAB-2", 1, 2, 8, 16, 3, "", iv.data(), 3, nullptr, 0, 3), 0);
  ASSERT_EQ(writeMulitylayerLumCoef(&db.h, "CAB-2", multi.data(), static_cast<int>(multi.size()), iv.data(), 3), 0);

  struct Case {
    const char* serial;
    int (*read)(const DBHandle*, const char*, char**, int*, int*, int*, int*, int*);
    std::string expected;
  } cases[] = {{"CAB-1", readLumChromaCoef, chroma}, {"CAB-1", readLowGrayCoef, lowGray}};
  for (const Case& c : cases) {
    Bytes b;
    int xs = 0, ys = 0, zs = 0, cw = 0;
    ASSERT_EQ(c.read(&db.h, c.serial, &b.p, &xs, &ys, &zs, &cw, &b.n), 0);
    EXPECT_TRUE(b.Str() == c.expected);
    EXPECT_EQ(xs, 16);
    EXPECT_EQ(ys, 8);
    EXPECT_EQ(cw, 18);
  }
  {
    Bytes first, second;
    int xs = 0, ys = 0, zs = 0, cw = 0;
    ASSERT_EQ(readMulitylayerCoef(&db.h, "CAB-2", &first.p, &xs, &ys, &zs, &cw, &first.n, &second.p, &xs, &ys, &zs,
                                  &cw, &second.n),
              0);
    EXPECT_TRUE(first.Str() == multi);
    EXPECT_NE(second.p, nullptr) << "the second set is a buffer to release too";
    EXPECT_EQ(second.n, 0);
    EXPECT_EQ(zs, 3);
    EXPECT_EQ(cw, 24);
  }
  // Chroma objects get a record of their own; the multilayer one keeps its intervals.
  Info cab1 = ReadInfo(db, "CAB-1");
  EXPECT_EQ(cab1.rc, 0);
  EXPECT_EQ(cab1.type, 2);
  EXPECT_EQ(cab1.width, 16);
  EXPECT_EQ(cab1.height, 8);
  EXPECT_EQ(ReadInfo(db, "CAB-2").iv, iv);
  EXPECT_EQ(ScreenList(db), "CAB-1;CAB-2");
  EXPECT_EQ(CoefTypes(db), (std::vector<int>{1, 7, 3}));

  // A missing kind or serial, and a multilayer object without a record, are refused.
  Bytes none;
  int xs, ys, zs, cw;
  EXPECT_EQ(readMulitylayerCoef(&db.h, "CAB-1", &none.p, &xs, &ys, &zs, &cw, &none.n, &none.p, &xs, &ys, &zs, &cw,
                                &none.n),
            COEFVAULT_ENODATA);
  EXPECT_EQ(none.p, nullptr);
  EXPECT_EQ(readLumChromaCoef(&db.h, "nobody", &none.p, &xs, &ys, &zs, &cw, &none.n), COEFVAULT_EUNKNOWNID);
  EXPECT_EQ(writeMulitylayerLumCoef(&db.h, "CAB-9", multi.data(), 8, iv.data(), 3), COEFVAULT_EUNKNOWNID);
}

TEST_F(CoefvaultV4Test, FixtureObjectsAndRecordsReadAsThePlanNames) {
  Plan plan;
  plan.screen = coefvault::fixture::Screen{"SCR", 640, 360, {{0, 0, 320, 360}, {320, 0, 320, 360}}};
  plan.cabinets = {{"C1", 320, 180}, {"C2", 320, 180}};
  plan.modules = {{"C1/M1", 160, 90}};
  plan.types = {1, 3, 7, 8};
  plan.intervals = {0, 16, 48, 112};
  plan.dbType = 1;
  Db db(MakeFixture(plan, Path("fixture.db")));
  EXPECT_EQ(ScreenList(db), "SCR;C1;C2;C1/M1");
  EXPECT_EQ(CoefTypes(db), (std::vector<int>{1, 3, 7, 8}));
  Info screen = ReadInfo(db, "SCR");
  EXPECT_EQ(screen.type, 1);
  EXPECT_EQ(screen.dbIndex, 1);
  EXPECT_EQ(screen.iv, plan.intervals);
  EXPECT_EQ(ReadInfo(db, "C1/M1").type, 3);
  EXPECT_EQ(ReadInfo(db, "C2").dbIndex, 3);

  // Two areas of content meet without a seam.
  AreaRead across = ReadArea(db, 3, "SCR", 300, 10, 339, 19);
  ASSERT_EQ(across.rc, 0);
  EXPECT_EQ(across.bytes.size(), 40u * 10 * 32);
  EXPECT_TRUE(ReadArea(db, 3, "SCR", 320, 10, 339, 19).bytes == Region(across.bytes, 40, 32, 20, 0, 39, 9));

  Bytes b;
  int xs = 0, ys = 0, zs = 0, cw = 0;
  ASSERT_EQ(readLowGrayCoef(&db.h, "C1/M1", &b.p, &xs, &ys, &zs, &cw, &b.n), 0);
  EXPECT_EQ(b.n, 160 * 90 * 18);
  EXPECT_EQ(ReadArea(db, 8, "SCR", 0, 0, 1, 1).rc, COEFVAULT_EARGUMENT) << "type 8 holds no areas";
}

TEST_F(CoefvaultV4Test, IdentifierListsPutTheScreenFirstAndMayEndEveryIdentifier) {
  Plan plan;
  plan.cabinets = {{"A", 4, 4}, {"B", 4, 4}};
  plan.types = {1};
  EXPECT_EQ(ScreenList(Db(MakeFixture(plan, Path("plain.db")))), "A;B");
  plan.listSuffix = true;
  EXPECT_EQ(ScreenList(Db(MakeFixture(plan, Path("suffix.db")))), "A;B;");

  // A screen written after objects still comes first.
  Db db(Path("order.db"));
  std::string d = TestBytes(4 * 4 * 18, 1);
  ASSERT_EQ(writeLumChromaCoef(&db.h, "A", 2, 4, 4, static_cast<int>(d.size()), d.data()), 0);
  ASSERT_EQ(WriteScreen(db, "S", 8, 8), 0);
  EXPECT_EQ(ScreenList(db), "S;A");
  EXPECT_EQ(ReadInfo(db, "S").dbIndex, 1);
  EXPECT_EQ(ReadInfo(db, "A").dbIndex, 2);
}

TEST_F(CoefvaultV4Test, HeaderReadsBackAndOutTextsAreCutToTheirBuffers) {
  Db db(Path("header.db"));
  std::string longName(300, 'n');
  ASSERT_EQ(writeDBInfo(&db.h, longName.c_str(), 2, 5, "V4", "12.3"), 0);
  char name[COEFVAULT_TEXT_LEN], version[COEFVAULT_TEXT_LEN], software[COEFVAULT_TEXT_LEN];
  std::memset(name, 'x', sizeof name);
  int dbType = 0, correctType = 0;
  ASSERT_EQ(getDBInfo(&db.h, name, &dbType, &correctType, version, software), 0);
  EXPECT_EQ(std::string(name), std::string(127, 'n'));
  EXPECT_EQ(dbType, 2);
  EXPECT_EQ(correctType, 5);
  EXPECT_STREQ(version, "V4");
  EXPECT_STREQ(software, "12.3");
}

TEST_F(CoefvaultV4Test, BadCallsAreRefusedWithTheirCodes) {
  Db db(Path("bad.db"));
  ASSERT_EQ(WriteScreen(db, "S", 10, 10), 0);
  std::string d = TestBytes(4 * 18, 1);
  std::vector<int> many(101, 1);
  DBHandle closed = nullptr;
  ASSERT_EQ(openDB(Path("other.db").c_str(), "", &closed), 0);
  DBHandle stale = closed;
  ASSERT_EQ(closeDB(&closed), 0);
  Bytes b;
  int xs, ys, zs, cw;
  struct Case {
    const char* what;
    int rc;
    int expected;
  } cases[] = {
      {"101 intervals", writeScreenInfor(&db.h, "T", 0, 1, 5, 5, 1, "", many.data(), 101, nullptr, 0, 3),
       COEFVAULT_ETOOMANY},
      {"identifier with ;", WriteScreen(db, "A;B", 5, 5), COEFVAULT_EARGUMENT},
      {"area of an unknown screen",
       writeLumChromaCoefByArea(&db.h, "nope", "", 0, 0, 1, 1, static_cast<int>(d.size()), d.data()),
       COEFVAULT_EUNKNOWNID},
      {"inverted corners", writeLumChromaCoefByArea(&db.h, "S", "", 1, 1, 0, 0, static_cast<int>(d.size()), d.data()),
       COEFVAULT_EARGUMENT},
      {"no bytes", writeLumChromaCoefByArea(&db.h, "S", "", 0, 0, 1, 1, 0, d.data()), COEFVAULT_EARGUMENT},
      {"replace with type 8", replaceAreaCoef(&db.h, "S", 0, 0, 1, 1, d.data(), static_cast<int>(d.size()), 8),
       COEFVAULT_EARGUMENT},
      {"read of type 8", readSingleCoefZoneCoef(&db.h, 8, "S", 0, 0, 1, 1, &xs, &ys, &zs, &b.p, &cw, &b.n),
       COEFVAULT_EARGUMENT},
      {"read of an unknown screen",
       readSingleCoefZoneCoef(&db.h, 1, "test", 0, 0, 1, 1, &xs, &ys, &zs, &b.p, &cw, &b.n), COEFVAULT_EUNKNOWNID},
      {"read through a closed handle", getScreenList(&stale, &b.p), COEFVAULT_EHANDLE},
      {"second close", closeDB(&stale), COEFVAULT_EHANDLE},
      {"null handle", getScreenList(nullptr, &b.p), COEFVAULT_EHANDLE},
      {"missing folder", openDB(Path("no/such/dir.db").c_str(), "", &closed), COEFVAULT_EOPEN},
  };
  for (const Case& c : cases) EXPECT_EQ(c.rc, c.expected) << c.what;
  EXPECT_EQ(b.p, nullptr);
}

TEST_F(CoefvaultV4Test, FreeMemoryAcceptsNullCellsAndClearsTheCell) {
  char* none = nullptr;
  freeMemory(&none);
  freeMemory(nullptr);
  EXPECT_EQ(none, nullptr);
  Db db(Path("free.db"));
  char* list = nullptr;
  ASSERT_EQ(getScreenList(&db.h, &list), 0);
  ASSERT_NE(list, nullptr);
  freeMemory(&list);
  EXPECT_EQ(list, nullptr);
  // A failed call leaves its cell null whatever it held, so the caller's release is safe.
  int marker = 0;
  int* types = &marker;
  int count = 0;
  DBHandle gone = nullptr;
  EXPECT_EQ(getCoefTypes(&gone, &types, &count), COEFVAULT_EHANDLE);
  EXPECT_EQ(types, nullptr);
  freeMemory(&types);
}

// What the library self-check program relies on.
class CheckProgramCases : public CoefvaultV4Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(openDB(Path("1234324.db").c_str(), "123", &db_.h), 0);
    char name[50] = {};
    ASSERT_EQ(writeDBInfo(&db_.h, name, 0, 0, "V4", "12.3"), 0);
    ASSERT_EQ(WriteRecord(), 0);
  }
  int WriteRecord() {
    int iv[] = {12, 87, 88, 699}, self[] = {0, 0, 0, 0};
    return writeScreenInfor(&db_.h, "123", 0, 1, 5000, 5000, 1, "160", iv, 4, self, 4, 3);
  }
  int WriteRecvCard(int x1, int y1, int x2, int y2, const std::string& d) {
    return writeRecvCardLowGrayCoefByArea(&db_.h, "123", "1", x1, y1, x2, y2, static_cast<int>(d.size()), d.data());
  }
  Db db_;
};

TEST_F(CheckProgramCases, ReceivingCardLowGrayAreaOf45MillionBytesRoundTrips) {
  std::string coef = TestBytes(45834120, 1);
  ASSERT_EQ(WriteRecvCard(198, 199, 2057, 1567, coef), 0);
  AreaRead r = ReadArea(db_, 20, "123", 198, 199, 2057, 1567);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.bytes.size(), 45834120u);
  EXPECT_TRUE(r.bytes == coef);
  // It stays so across handles.
  ASSERT_EQ(closeDB(&db_.h), 0);
  ASSERT_EQ(openDB(Path("1234324.db").c_str(), "123", &db_.h), 0);
  EXPECT_TRUE(ReadArea(db_, 20, "123", 198, 199, 2057, 1567).bytes == coef);
}

TEST_F(CheckProgramCases, ReplaceOfPartOfAnAreaReadsBackAndKeepsTheRest) {
  std::string coef = TestBytes(45834120, 1);
  ASSERT_EQ(WriteRecvCard(198, 199, 2057, 1567, coef), 0);
  std::string replacement = TestBytes(24472800, 2);
  ASSERT_EQ(replaceAreaCoef(&db_.h, "123", 198, 199, 1845, 1023, replacement.data(),
                            static_cast<int>(replacement.size()), 20),
            0);
  AreaRead r = ReadArea(db_, 20, "123", 198, 199, 1845, 1023);
  ASSERT_EQ(r.rc, 0);
  EXPECT_TRUE(r.bytes == replacement);
  // Outside the replaced rectangle the first write still reads.
  AreaRead rest = ReadArea(db_, 20, "123", 1846, 199, 2057, 1567);
  ASSERT_EQ(rest.rc, 0);
  EXPECT_TRUE(rest.bytes == Region(coef, 1860, 18, 1846 - 198, 0, 2057 - 198, 1567 - 199));
}

TEST_F(CheckProgramCases, MultilayerAndReceivingCardLowGrayOfOneAreaStaySideBySide) {
  std::string multi = TestBytes(21753600, 3);
  ASSERT_EQ(writeMulitylayerLumCoefByarea(&db_.h, "123", "1", 198, 199, 1845, 1023, multi.data(),
                                          static_cast<int>(multi.size())),
            0);
  std::string coef = TestBytes(24472800, 4);
  ASSERT_EQ(WriteRecvCard(198, 199, 1845, 1023, coef), 0);
  AreaRead lowGray = ReadArea(db_, 20, "123", 198, 199, 1845, 1023);
  ASSERT_EQ(lowGray.rc, 0);
  EXPECT_TRUE(lowGray.bytes == coef);
  AreaRead layers = ReadArea(db_, 3, "123", 198, 199, 1845, 1023);
  ASSERT_EQ(layers.rc, 0);
  EXPECT_TRUE(layers.bytes == multi);
  EXPECT_EQ(ReadArea(db_, 7, "123", 198, 199, 1845, 1023).rc, COEFVAULT_ENODATA) << "20 is not plain low-gray";
}

TEST_F(CheckProgramCases, ScreenRecordRewritesAndAnUnknownIdIsRefused) {
  EXPECT_EQ(WriteRecord(), 0);
  Info info = ReadInfo(db_, "123");
  ASSERT_EQ(info.rc, 0);
  EXPECT_EQ(info.height, 5000);
  EXPECT_EQ(info.layers, 1);
  EXPECT_EQ(info.layerText, "160");
  EXPECT_EQ(info.iv, (std::vector<int>{12, 87, 88, 699}));
  EXPECT_EQ(info.selfIv, (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(info.colourMode, 3);
  EXPECT_EQ(ScreenList(db_), "123");
  EXPECT_NE(ReadInfo(db_, "test").rc, 0);
}

}  // namespace
}  // namespace coefvault_test
