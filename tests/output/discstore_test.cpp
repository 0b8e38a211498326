// The disc store: each block holds the discs the index of a parsed list
// gives it, in list order, whether the entries fitted the memory or were
// spilled; a damaged or foreign store is refused for what is wrong with it.
#include "output/discstore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "output/blockrender.h"
#include "support/testfiles.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::WriteText;

// 200 px tiles in blocks of 3 x 3: 10 x 7 blocks over the raster.
constexpr const char* kSettings = "3000 2000 1 0.5 1500 1000\n200 8 3 3\n";

class DiscStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Discs all over the raster and around it, many across block borders,
    // some that reach no block, some lines that are not discs.
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> ux(-1600, 1600), uy(-1100, 1100), ur(0.2f, 40);
    std::string text;
    char line[96];
    for (int i = 0; i < 12000; ++i) {
      if (i % 1000 == 7) text += "not a disc\n";
      const float r = i % 997 == 0 ? 0 : i % 89 == 0 ? 700 : ur(rng);
      std::snprintf(line, sizeof line, "%.9g %.9g %.9g\n", ux(rng), uy(rng), r);
      text += line;
    }
    text += "99999 99999 1\n";  // beyond the raster: in no block
    WriteText(dir / "c.txt", text);
    WriteText(dir / "s.txt", kSettings);
    ASSERT_FALSE(LoadOutputSettings(dir / "s.txt", settings, &settingsText));
    plan = ComputeTilePlan(settings);
  }

  Error Make(const std::string& name, std::size_t bound, StoreReport& report) {
    const TextDiscSource source(dir / "c.txt");
    return MakeDiscStore(source, settings, settingsText, dir / name, bound, report);
  }

  TempDir dir;
  OutputSettings settings;
  SettingsText settingsText;
  TilePlan plan;
};

TEST_F(DiscStoreTest, EachBlockHoldsTheDiscsTheIndexGivesItInListOrder) {
  StoreReport made;
  ASSERT_FALSE(Make("d.store", std::size_t{64} << 20, made));
  EXPECT_EQ(made.nSpillRuns, 0);

  TextDiscSource source(dir / "c.txt");
  std::shared_ptr<const DiscList> list;
  ASSERT_FALSE(source.ReadAll(list, ParseLimits{}));
  BlockIndex index;
  ASSERT_FALSE(index.Build(*list, settings, plan, std::size_t{256} << 20));

  DiscStore store;
  ASSERT_FALSE(store.Open(dir / "d.store", settingsText.sha256, plan));
  const StoreHeader& h = store.Header();
  EXPECT_EQ(h.nDiscs, static_cast<long long>(list->Size()));
  EXPECT_EQ(h.skipped.nCount, list->skipped.nCount);
  EXPECT_EQ(h.skipped.firstLines, list->skipped.firstLines);
  EXPECT_EQ(h.listSha256, list->sha256);
  EXPECT_EQ(h.nListBytes, list->nBytes);
  long long entries = 0;
  std::vector<StoredDisc> discs;
  for (int bx = 1; bx <= plan.nBlocksX; ++bx) {
    for (int by = 1; by <= plan.nBlocksY; ++by) {
      ASSERT_FALSE(store.ReadBlock(bx, by, discs));
      ASSERT_EQ(discs.size(), index.Count(bx, by)) << bx << "," << by;
      EXPECT_EQ(store.Count(bx, by), static_cast<long long>(discs.size()));
      for (std::size_t k = 0; k < discs.size(); ++k) {
        const std::uint32_t i = index.Begin(bx, by)[k];
        ASSERT_EQ(discs[k].nOrdinal, i);
        // The very numbers the parser gave: placement is bit for bit the same.
        EXPECT_EQ(std::memcmp(&discs[k].x, &list->x[i], sizeof(float)), 0);
        EXPECT_EQ(std::memcmp(&discs[k].y, &list->y[i], sizeof(float)), 0);
        EXPECT_EQ(std::memcmp(&discs[k].r, &list->r[i], sizeof(float)), 0);
      }
      entries += static_cast<long long>(discs.size());
    }
  }
  EXPECT_EQ(entries, h.nEntries);
  EXPECT_GT(entries, h.nDiscs);  // discs across borders are in every block they reach
}

// Under a bound far below the entries, they go to disk in sorted runs and
// are merged: the store is the same file, byte for byte.
TEST_F(DiscStoreTest, EntriesSpilledUnderATinyBoundMakeTheSameFile) {
  StoreReport whole, spilled;
  ASSERT_FALSE(Make("whole.store", std::size_t{64} << 20, whole));
  ASSERT_FALSE(Make("spilled.store", 1, spilled));
  EXPECT_GT(spilled.nSpillRuns, 2);
  EXPECT_EQ(test::ReadBytes(dir / "whole.store"), test::ReadBytes(dir / "spilled.store"));
  EXPECT_EQ(spilled.nBytesWritten, static_cast<long long>(fs::file_size(dir / "spilled.store")));
  // Nothing is left beside the store.
  int files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.Path())) ++files;
  EXPECT_EQ(files, 4);
}

TEST_F(DiscStoreTest, AListWithoutDiscsMakesNoStore) {
  WriteText(dir / "c.txt", "a\nb\n");
  StoreReport made;
  EXPECT_EQ(Make("d.store", std::size_t{1} << 20, made).code, ErrorCode::CircleListNoDiscs);
  EXPECT_FALSE(fs::exists(dir / "d.store"));
}

// A store damaged or not for these settings is refused for what is wrong,
// reading no more than its header and index.
TEST_F(DiscStoreTest, DamagedOrForeignStoresAreRefusedForWhatIsWrong) {
  StoreReport made;
  ASSERT_FALSE(Make("d.store", std::size_t{64} << 20, made));
  const std::vector<std::uint8_t> good = test::ReadBytes(dir / "d.store");
  const std::size_t indexAt = kStoreHeaderBytes;
  const std::size_t blocks = static_cast<std::size_t>(BlockCount(plan));
  const std::size_t reachedAt = indexAt + (blocks + 1) * 8, entriesAt = reachedAt + blocks * 8;
  using Fault = Error::StoreFault;
  struct Case {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> damage;
    Fault fault;
  };
  auto put64 = [](std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v) {
    for (int k = 0; k < 8; ++k) b[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
  };
  const Case cases[] = {
      {"cut short", [&](auto& b) { b.resize(b.size() - 5); }, Fault::Truncated},
      {"a byte too many", [&](auto& b) { b.push_back(0); }, Fault::SizeMismatch},
      {"not a store", [&](auto& b) { b[0] = 'X'; }, Fault::NotAStore},
      {"another version", [&](auto& b) { b[8] = 2; }, Fault::OtherVersion},
      {"other settings", [&](auto& b) { b[16] ^= 1; }, Fault::OtherSettings},
      {"index out of order", [&](auto& b) { put64(b, indexAt + 8 * 5, 1u << 30); }, Fault::BadIndex},
      {"index past the end", [&](auto& b) { put64(b, reachedAt - 8, 1u << 30); }, Fault::BadIndex},
      {"more tiles reached than the block has", [&](auto& b) { put64(b, reachedAt + 8 * 3, 10); }, Fault::BadIndex},
      {"header less only", [&](auto& b) { b.resize(100); }, Fault::NotAStore},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> bytes = good;
    c.damage(bytes);
    std::ofstream(dir / "bad.store", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                              static_cast<std::streamsize>(bytes.size()));
    DiscStore store;
    const Error e = store.Open(dir / "bad.store", settingsText.sha256, plan);
    EXPECT_EQ(e.code, ErrorCode::StoreInvalid) << c.what;
    EXPECT_EQ(e.n[0], static_cast<long long>(c.fault)) << c.what;
  }

  // Two discs of a block swapped: found when the block is read.
  std::vector<std::uint8_t> swapped = good;
  DiscStore probe;
  ASSERT_FALSE(probe.Open(dir / "d.store", settingsText.sha256, plan));
  int bx = 1, by = 1;
  while (probe.Count(bx, by) < 2) by < plan.nBlocksY ? ++by : (by = 1, ++bx);
  std::size_t first = 0;
  for (int x = 1; x <= plan.nBlocksX; ++x)
    for (int y = 1; y <= plan.nBlocksY; ++y)
      if (x < bx || (x == bx && y < by)) first += static_cast<std::size_t>(probe.Count(x, y));
  std::swap_ranges(swapped.begin() + static_cast<long>(entriesAt + first * kStoreEntryBytes),
                   swapped.begin() + static_cast<long>(entriesAt + (first + 1) * kStoreEntryBytes),
                   swapped.begin() + static_cast<long>(entriesAt + (first + 1) * kStoreEntryBytes));
  std::ofstream(dir / "swapped.store", std::ios::binary)
      .write(reinterpret_cast<const char*>(swapped.data()), static_cast<std::streamsize>(swapped.size()));
  DiscStore store;
  ASSERT_FALSE(store.Open(dir / "swapped.store", settingsText.sha256, plan));
  std::vector<StoredDisc> discs;
  const Error e = store.ReadBlock(bx, by, discs);
  EXPECT_EQ(e.code, ErrorCode::StoreInvalid);
  EXPECT_EQ(e.n[0], static_cast<long long>(Fault::BadEntries));

  // Another grid of blocks; a pipe; nothing there.
  TilePlan other = plan;
  other.nBlocksX += 1;
  EXPECT_EQ(DiscStore().Open(dir / "d.store", settingsText.sha256, other).n[0], static_cast<long long>(Fault::OtherGrid));
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(DiscStore().Open(dir / "fifo", settingsText.sha256, plan).code, ErrorCode::NotRegularFile);
  EXPECT_EQ(DiscStore().Open(dir / "none", settingsText.sha256, plan).code, ErrorCode::StoreUnreadable);
}

}  // namespace
}  // namespace halvex
