// A run from a CSV table writes the tiles a run from the text list of the
// same discs writes, byte for byte, through every path a list takes: the
// fast walk, the reference walk (verify --against), shards and their merge,
// a disc store; the manifest says the table was CSV.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "output/discstore.h"
#include "output/engine.h"
#include "output/manifest.h"
#include "output/shard.h"
#include "output/verify.h"
#include "support/testfiles.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;
using test::ReadBytes;
using test::TempDir;
using test::WriteText;

class CsvInputTest : public ::testing::Test {
 protected:
  CsvInputTest() {
    std::mt19937 rng(77);
    std::uniform_real_distribution<double> ux(0, 450), uy(0, 350), ur(0.3, 6);
    std::string text, csv = "id;\"r (um)\";X;y\n", bare;
    for (int i = 0; i < 800; ++i) {
      char x[32], y[32], r[32];
      std::snprintf(x, sizeof x, "%.4f", ux(rng));
      std::snprintf(y, sizeof y, "%.4f", uy(rng));
      std::snprintf(r, sizeof r, "%.4f", ur(rng));
      text += std::string(x) + " " + y + " " + r + "\n";
      csv += std::to_string(i) + ";" + r + ";" + x + ";" + y + "\n";
      bare += std::string(x) + "," + y + "," + r + "\n";
    }
    WriteText(dir / "c.txt", text);
    WriteText(dir / "c.csv", csv);
    WriteText(dir / "bare.csv", bare);
    WriteText(dir / "s.txt", "450 350 2 1 0 0\n100 4 2 2\n");
  }

  RunReport Run(const std::string& circles, const std::string& folder, int k = 0, int n = 0) {
    TileJob job;
    job.sCircleListPath = circles;
    job.sSettingsPath = dir / "s.txt";
    job.sFolder = dir / folder;
    job.nJobs = 2;
    job.nShard = k;
    job.nShards = n;
    RunObserver quiet;
    return RunTiles(job, quiet);
  }

  // The tiles of two folders, file for file.
  void ExpectSameTiles(const std::string& a, const std::string& b, const RunReport& r) {
    ASSERT_GT(r.nTilesWritten, 10);
    EXPECT_EQ(test::FilesIn(dir / a).size(), test::FilesIn(dir / b).size());
    for (long long n = 1; n <= r.nTilesTotal; ++n) {
      const std::string name = std::string("/").append(std::to_string(n)).append(".bmp");
      ASSERT_EQ(fs::exists(dir / (a + name)), fs::exists(dir / (b + name))) << n;
      if (r.Wrote(n)) {
        EXPECT_EQ(ReadBytes(dir / (a + name)), ReadBytes(dir / (b + name))) << n;
      }
    }
  }

  TempDir dir;
};

TEST_F(CsvInputTest, ATableWritesTheTextListsTilesOnEveryPath) {
  const RunReport text = Run(dir / "c.txt", "text");
  ASSERT_TRUE(text.Succeeded());
  for (const char* table : {"c.csv", "bare.csv"}) {
    SCOPED_TRACE(table);
    const std::string folder = std::string("from-") + table;
    const RunReport r = Run(dir / table, folder);
    ASSERT_TRUE(r.Succeeded()) << r.error.sPath;
    EXPECT_EQ(r.nDiscs, 800);
    EXPECT_EQ(r.skipped.nCount, 0);
    ExpectSameTiles("text", folder, text);
    Folder f;
    ASSERT_FALSE(f.Open(dir / folder));
    Manifest m;
    ASSERT_FALSE(ReadManifest(f, kManifestName, m, std::size_t{64} << 20));
    EXPECT_EQ(m.circleList.sFormat, "csv");

    // The reference walk reads the table too.
    VerifyJob v;
    v.sFolder = dir / folder;
    v.sCircleListPath = dir / table;
    v.sSettingsPath = dir / "s.txt";
    const VerifyReport checked = VerifyFolder(v);
    EXPECT_TRUE(checked.Ok());
    EXPECT_EQ(checked.nTilesRendered, text.nTilesTotal);
  }

  // Shards of the table, merged.
  for (int k = 1; k <= 3; ++k) ASSERT_TRUE(Run(dir / "c.csv", "shards", k, 3).Succeeded()) << k;
  ASSERT_TRUE(MergeShards(dir / "shards").bMerged);
  ExpectSameTiles("text", "shards", text);

  // A disc store made of the table.
  OutputSettings settings;
  SettingsText settingsText;
  ASSERT_FALSE(LoadOutputSettings(dir / "s.txt", settings, &settingsText));
  StoreReport made;
  const std::unique_ptr<DiscSource> source = OpenDiscSource(dir / "c.csv", {});
  ASSERT_FALSE(MakeDiscStore(*source, settings, settingsText, dir / "c.store", std::size_t{64} << 20, made,
                             [](double) { return true; }));
  ASSERT_TRUE(Run(dir / "c.store", "store").Succeeded());
  ExpectSameTiles("text", "store", text);
}

TEST_F(CsvInputTest, TheFormatIsToldByTheNameOrAsked) {
  EXPECT_EQ(InputFormatOf("a/b.csv", {}), InputFormat::Csv);
  EXPECT_EQ(InputFormatOf("a/b.CSV", {}), InputFormat::Csv);
  EXPECT_EQ(InputFormatOf("a/b.txt", {}), InputFormat::Text);
  EXPECT_EQ(InputFormatOf("a.csv/b", {}), InputFormat::Text);
  InputOptions asked;
  asked.format = InputFormat::Csv;
  EXPECT_EQ(InputFormatOf("a/b.txt", asked), InputFormat::Csv);
  // A table read as the text list gives no disc: its lines hold commas.
  TileJob job;
  job.sCircleListPath = dir / "bare.csv";
  job.sSettingsPath = dir / "s.txt";
  job.sFolder = dir / "as-text";
  job.input.format = InputFormat::Text;
  RunObserver quiet;
  EXPECT_EQ(RunTiles(job, quiet).error.code, ErrorCode::CircleListNoDiscs);
}

}  // namespace
}  // namespace halvex
