/*
 * Checks how LoadOutputSettings turns a text file into a record and how DeriveScale works from
 * that record. The table cases load a small file over a record prefilled with marker values, so a
 * field the scan did not reach still shows its marker. Further tests cover the derived scale, a
 * missing file, a pipe and an endless device.
 */
#include "layout/outputsettings.h"

#include <gtest/gtest.h>
#include <thread>
#include <sys/stat.h>

#include <cerrno>

#include "support/testfiles.h"

namespace halvex {
namespace {

using test::TempDir;
using test::WriteText;

// The values differ from one another and from zero, so a field that was cleared or swapped cannot
// pass for one left alone.
OutputSettings Previous() {
  OutputSettings s;
  s.fLayoutWidth = 11;
  s.fLayoutHeight = 12;
  s.fRefPixels = 13;
  s.fRefLength = 14;
  s.fOffsetX = 15;
  s.fOffsetY = 16;
  s.nTileSize = 21;
  s.nMargin = 22;
  s.nBlockTilesX = 23;
  s.nBlockTilesY = 24;
  return s;
}

struct SettingsCase {
  // Becomes the test name's suffix, so it must be unique and hold just letters, digits and
  // underscores.
  const char* name;
  std::string text;
  float f[6];
  int n[4];
};

class LoadSettingsTest : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(LoadSettingsTest, FieldsAsScanned) {
  const SettingsCase& c = GetParam();
  TempDir dir;
  WriteText(dir / "s.txt", c.text);
  OutputSettings s = Previous();
  // Error tests true on failure; too few values, or none, still count as success.
  ASSERT_FALSE(LoadOutputSettings(dir / "s.txt", s));
  EXPECT_EQ(s.fLayoutWidth, c.f[0]);
  EXPECT_EQ(s.fLayoutHeight, c.f[1]);
  EXPECT_EQ(s.fRefPixels, c.f[2]);
  EXPECT_EQ(s.fRefLength, c.f[3]);
  EXPECT_EQ(s.fOffsetX, c.f[4]);
  EXPECT_EQ(s.fOffsetY, c.f[5]);
  EXPECT_EQ(s.nTileSize, c.n[0]);
  EXPECT_EQ(s.nMargin, c.n[1]);
  EXPECT_EQ(s.nBlockTilesX, c.n[2]);
  EXPECT_EQ(s.nBlockTilesY, c.n[3]);
}

// A scan keeps what it read before it stopped: in Commas, 3000 is taken, the comma ends line one
// and 12 to 16 stay, yet line two is read in full. A blank first line still counts as line one, so
// BlankFirstLine takes its integers 1 to 4 from the second line.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoadSettingsTest,
    ::testing::Values(
        SettingsCase{"Example", "3000 2000 1 0.5 1500 1000\n1000 8 4 3\n",
                     {3000, 2000, 1, 0.5f, 1500, 1000}, {1000, 8, 4, 3}},
        SettingsCase{"CrLfAndThirdLine", "3000 2000 1 0.5 1500 1000\r\n1000 8 4 3\r\n9 9 9 9\r\n",
                     {3000, 2000, 1, 0.5f, 1500, 1000}, {1000, 8, 4, 3}},
        SettingsCase{"Line2TwoInts", "1 2 3 4 5 6\n500 7\n", {1, 2, 3, 4, 5, 6}, {500, 7, 23, 24}},
        SettingsCase{"Commas", "3000,2000,1,0.5,1500,1000\n1000 8 4 3",
                     {3000, 12, 13, 14, 15, 16}, {1000, 8, 4, 3}},
        SettingsCase{"OneLine", "1 2 3 4 5 6", {1, 2, 3, 4, 5, 6}, {21, 22, 23, 24}},
        SettingsCase{"Exponents", "1.5e3 -2E1 +1 7e-1 0 -0.25\n1 2 3 4",
                     {1500, -20, 1, 0.7f, 0, -0.25f}, {1, 2, 3, 4}},
        SettingsCase{"FractionOnLine2", "1 2 3 4 5 6\n1000.5 8 4 3", {1, 2, 3, 4, 5, 6},
                     {1000, 22, 23, 24}},
        SettingsCase{"EmptyFile", "", {11, 12, 13, 14, 15, 16}, {21, 22, 23, 24}},
        SettingsCase{"NotNumeric", "width height\nabc", {11, 12, 13, 14, 15, 16}, {21, 22, 23, 24}},
        SettingsCase{"LoneCarriageReturns", "1 2 3 4 5 6\r500 7 8 9\r", {1, 2, 3, 4, 5, 6}, {500, 7, 8, 9}},
        SettingsCase{"BlankFirstLine", "\n1 2 3 4 5 6\n500 7 8 9\n", {11, 12, 13, 14, 15, 16}, {1, 2, 3, 4}}),
    [](const auto& info) { return info.param.name; });

TEST(DeriveScaleTest, ExampleAndSinglePrecisionRatio) {
  OutputSettings s;
  s.fRefPixels = 1;
  s.fRefLength = 0.5f;
  DeriveScale(s);
  EXPECT_EQ(s.dPixelSize, 0.5);
  EXPECT_EQ(s.dScale, 2.0);
  s.fRefLength = 0.7f;
  DeriveScale(s);
  // 0.7f widened to double is 0.699999988079071, and dScale is the reciprocal of that, not of 0.7.
  EXPECT_EQ(s.dPixelSize, 0.699999988079071);
  EXPECT_EQ(s.dScale, 1.4285714528998554);
}

TEST(LoadSettingsTest, MissingFileLeavesRecordAndSaysWhy) {
  TempDir dir;
  OutputSettings s = Previous();
  const Error e = LoadOutputSettings(dir / "missing.txt", s);
  EXPECT_EQ(e.code, ErrorCode::SettingsUnreadable);
  EXPECT_EQ(e.sPath, dir / "missing.txt");
  EXPECT_EQ(e.nErrno, ENOENT);
  EXPECT_EQ(s.nTileSize, 21);
  EXPECT_EQ(s.dScale, 0);
}

// The file is read once, whole, for its lines and its digest: a pipe serves as
// a file does, and a device that never ends is not read on and on.
TEST(LoadSettingsTest, ReadOnceWithItsDigestAndBounded) {
  TempDir dir;
  const std::string text = "3000 2000 1 0.5 1500 1000\n1000 8 4 3\nnotes\n";
  WriteText(dir / "s.txt", text);
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  // Opening a pipe blocks until its other end is opened too, so the writer needs its own thread
  // while this one loads.
  std::thread writer([&] { WriteText(dir / "pipe", text); });
  OutputSettings fromFile, fromPipe;
  SettingsText file, pipe;
  ASSERT_FALSE(LoadOutputSettings(dir / "s.txt", fromFile, &file));
  ASSERT_FALSE(LoadOutputSettings(dir / "pipe", fromPipe, &pipe));
  writer.join();
  EXPECT_EQ(fromPipe, fromFile);
  // 26 + 11 + 6 = 43 bytes: the third line sets no field but counts in the size and the digest.
  EXPECT_EQ(pipe.nBytes, static_cast<long long>(text.size()));
  EXPECT_EQ(file.nBytes, pipe.nBytes);
  EXPECT_EQ(pipe.sha256, file.sha256);
  Sha256Digest whole;
  ASSERT_TRUE(Sha256(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), whole));
  EXPECT_EQ(file.sha256, whole);

  OutputSettings s = Previous();
  const Error e = LoadOutputSettings("/dev/zero", s);
  EXPECT_EQ(e.code, ErrorCode::SettingsUnreadable);
  EXPECT_EQ(e.nErrno, EFBIG);
  EXPECT_EQ(s.nTileSize, 21);
}

}  // namespace
}  // namespace halvex
