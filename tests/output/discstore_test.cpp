// The disc store: each block holds the discs the index of a parsed list
// gives it, in list order, whether the entries fitted the memory or were
// spilled; a damaged or foreign store is refused for what is wrong with it,
// and a run from a store that is changed, before it or while it reads it,
// fails.
#include "output/discstore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "output/blockrender.h"
#include "messages/messages.h"
#include "output/engine.h"
#include "platform/sha256.h"
#include "support/testfiles.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::WriteText;

// 200 px tiles in blocks of 3 x 3: 10 x 7 blocks over the raster.
constexpr const char* kSettings = "3000 2000 1 0.5 1500 1000\n200 8 3 3\n";

// The store's file as its format is written down, read apart from the
// reader under test: where its parts begin, for a plan of `blocks` blocks.
struct StoreLayout {
  explicit StoreLayout(std::size_t blocks)
      : blocks(blocks), reachedAt(kStoreHeaderBytes + (blocks + 1) * 8), digestsAt(reachedAt + blocks * 8),
        entriesAt(digestsAt + blocks * 32) {}
  std::size_t blocks, reachedAt, digestsAt, entriesAt;
  static constexpr std::size_t kIndexAt = kStoreHeaderBytes, kHeaderDigestAt = 220;

  static std::uint64_t Get64(const std::vector<std::uint8_t>& b, std::size_t at) {
    std::uint64_t v = 0;
    for (int k = 0; k < 8; ++k) v |= static_cast<std::uint64_t>(b[at + k]) << (8 * k);
    return v;
  }
  // Block `slot`'s first entry, from the index.
  std::uint64_t First(const std::vector<std::uint8_t>& b, std::size_t slot) const { return Get64(b, kIndexAt + 8 * slot); }
  // The digests made again for the bytes as they now are: every block's
  // over its entries, then the header's over the header (its digest as
  // zeros) and the index area. What a store damaged on purpose needs to
  // pass its digests, so that the check behind them is reached.
  void Reseal(std::vector<std::uint8_t>& b) const {
    for (std::size_t slot = 0; slot < blocks; ++slot) {
      const std::uint64_t first = First(b, slot), end = First(b, slot + 1);
      if (first > end || entriesAt + end * 16 > b.size()) continue;  // an index damaged on purpose
      Sha256Digest d;
      ASSERT_TRUE(Sha256(b.data() + entriesAt + first * 16, (end - first) * 16, d));
      std::memcpy(b.data() + digestsAt + slot * 32, d.data(), 32);
    }
    std::vector<std::uint8_t> covered(b.begin(), b.begin() + static_cast<long>(entriesAt));
    std::memset(covered.data() + kHeaderDigestAt, 0, 32);
    Sha256Digest d;
    ASSERT_TRUE(Sha256(covered.data(), covered.size(), d));
    std::memcpy(b.data() + kHeaderDigestAt, d.data(), 32);
  }
  // The same store as the version before the digests wrote it: version 1,
  // no header digest, no block digests.
  std::vector<std::uint8_t> AsVersion1(const std::vector<std::uint8_t>& b) const {
    std::vector<std::uint8_t> old(b.begin(), b.begin() + static_cast<long>(digestsAt));
    old[8] = 1;
    std::memset(old.data() + kHeaderDigestAt, 0, 32);
    old.insert(old.end(), b.begin() + static_cast<long>(entriesAt), b.end());
    return old;
  }
};

void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Where the radius of the first stored entry of `disc` (its place in the
// list) lies in the store's bytes.
std::size_t RadiusOf(const std::vector<std::uint8_t>& b, const StoreLayout& at, std::uint32_t disc) {
  for (std::size_t e = at.entriesAt; e + 16 <= b.size(); e += 16) {
    std::uint32_t ordinal;
    std::memcpy(&ordinal, b.data() + e + 12, 4);
    if (ordinal == disc) return e + 8;
  }
  ADD_FAILURE() << "disc " << disc << " is in no block";
  return 0;
}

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
  const StoreLayout layout(blocks);
  const std::size_t reachedAt = layout.reachedAt, entriesAt = layout.entriesAt;
  using Fault = Error::StoreFault;
  // `resealed`: the digests made again after the damage, so that the check
  // behind them speaks (the damage a faulty maker would do).
  struct Case {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> damage;
    Fault fault;
    bool resealed = false;
  };
  auto put64 = [](std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v) {
    for (int k = 0; k < 8; ++k) b[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
  };
  const Case cases[] = {
      {"cut short", [&](auto& b) { b.resize(b.size() - 5); }, Fault::Truncated},
      {"a byte too many", [&](auto& b) { b.push_back(0); }, Fault::SizeMismatch},
      {"not a store", [&](auto& b) { b[0] = 'X'; }, Fault::NotAStore},
      {"another version", [&](auto& b) { b[8] = 9; }, Fault::OtherVersion},
      {"the earlier version's number", [&](auto& b) { b[8] = 1; }, Fault::EarlierVersion},
      {"other settings", [&](auto& b) { b[16] ^= 1; }, Fault::OtherSettings},
      {"index out of order", [&](auto& b) { put64(b, indexAt + 8 * 5, 1u << 30); }, Fault::BadIndex, true},
      {"index past the end", [&](auto& b) { put64(b, reachedAt - 8, 1u << 30); }, Fault::BadIndex, true},
      {"more tiles reached than the block has", [&](auto& b) { put64(b, reachedAt + 8 * 3, 10); }, Fault::BadIndex,
       true},
      {"header less only", [&](auto& b) { b.resize(100); }, Fault::NotAStore},
      // Their digest left as it was: each is found by it.
      {"the list's digest", [&](auto& b) { b[48] ^= 1; }, Fault::HeaderDigest},
      {"the layout unit", [&](auto& b) { b[212] ^= 1; }, Fault::HeaderDigest},
      {"the zeros after the header's digest", [&](auto& b) { b[kStoreHeaderBytes - 1] = 1; }, Fault::HeaderDigest},
      {"the header's digest", [&](auto& b) { b[StoreLayout::kHeaderDigestAt] ^= 1; }, Fault::HeaderDigest},
      {"tiles reached", [&](auto& b) { b[reachedAt + 8 * 3] ^= 1; }, Fault::HeaderDigest},
      {"a block's digest", [&](auto& b) { b[layout.digestsAt + 32 * 4 + 7] ^= 1; }, Fault::HeaderDigest},
      {"a block's first entry moved", [&](auto& b) { put64(b, indexAt + 8 * 5, layout.First(b, 5) + 1); },
       Fault::HeaderDigest},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> bytes = good;
    c.damage(bytes);
    if (c.resealed) layout.Reseal(bytes);
    std::ofstream(dir / "bad.store", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                              static_cast<std::streamsize>(bytes.size()));
    DiscStore store;
    const Error e = store.Open(dir / "bad.store", settingsText.sha256, plan);
    EXPECT_EQ(e.code, ErrorCode::StoreInvalid) << c.what;
    EXPECT_EQ(e.n[0], static_cast<long long>(c.fault)) << c.what;
  }

  // Two discs of a block swapped: found when the block is read, by its
  // digest, and with the digests made again by the order of the list.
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
  for (const bool resealed : {false, true}) {
    if (resealed) layout.Reseal(swapped);
    WriteBytes(dir / "swapped.store", swapped);
    DiscStore store;
    ASSERT_FALSE(store.Open(dir / "swapped.store", settingsText.sha256, plan));
    std::vector<StoredDisc> discs;
    const Error e = store.ReadBlock(bx, by, discs);
    EXPECT_EQ(e.code, ErrorCode::StoreInvalid);
    EXPECT_EQ(e.n[0], static_cast<long long>(resealed ? Fault::BadEntries : Fault::BlockDigest));
    EXPECT_TRUE(discs.empty());
  }

  // Another grid of blocks; a pipe; nothing there.
  TilePlan other = plan;
  other.nBlocksX += 1;
  EXPECT_EQ(DiscStore().Open(dir / "d.store", settingsText.sha256, other).n[0], static_cast<long long>(Fault::OtherGrid));
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(DiscStore().Open(dir / "fifo", settingsText.sha256, plan).code, ErrorCode::NotRegularFile);
  EXPECT_EQ(DiscStore().Open(dir / "none", settingsText.sha256, plan).code, ErrorCode::StoreUnreadable);
}

// A disc of the store that its maker would not have entered (numbers that
// are not finite, a radius of zero) is refused when its block is read, even
// with the digests made for it; a negative radius is the list's own (the
// list draws it, and so does the store). The block's other discs read.
TEST_F(DiscStoreTest, DiscsItsMakerWouldNotEnterAreRefusedWhenTheirBlockIsRead) {
  StoreReport made;
  ASSERT_FALSE(Make("d.store", std::size_t{64} << 20, made));
  const std::vector<std::uint8_t> good = test::ReadBytes(dir / "d.store");
  const StoreLayout layout(static_cast<std::size_t>(BlockCount(plan)));
  // Disc 3 of the list (x, y, r at offsets 0, 4, 8 of its entry): where
  // its first entry is, and which block that is in.
  const std::size_t radius = RadiusOf(good, layout, 3);
  const std::uint64_t entry = (radius - 8 - layout.entriesAt) / 16;
  int slot = 0;
  while (layout.First(good, static_cast<std::size_t>(slot) + 1) <= entry) ++slot;
  const BlockPosition block = BlockAtSlot(plan, slot);
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    const char* what;
    std::size_t at;  // of the float changed
    float value;
    bool refused;
  } cases[] = {
      {"a radius that is not a number", radius, nan, true},
      {"an infinite radius", radius, inf, true},
      {"a radius of minus infinity", radius, -inf, true},
      {"a radius of zero", radius, 0.0f, true},
      {"a radius of minus zero", radius, -0.0f, true},
      {"an x that is not a number", radius - 8, nan, true},
      {"an infinite y", radius - 4, -inf, true},
      {"a negative radius", radius, -3.5f, false},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> bytes = good;
    std::memcpy(bytes.data() + c.at, &c.value, sizeof(float));
    layout.Reseal(bytes);
    WriteBytes(dir / "bad.store", bytes);
    DiscStore store;
    ASSERT_FALSE(store.Open(dir / "bad.store", settingsText.sha256, plan)) << c.what;
    std::vector<StoredDisc> discs;
    const Error e = store.ReadBlock(block.bx, block.by, discs);
    if (c.refused) {
      EXPECT_EQ(e.code, ErrorCode::StoreInvalid) << c.what;
      EXPECT_EQ(e.n[0], static_cast<long long>(Error::StoreFault::BadDisc)) << c.what;
    } else {
      EXPECT_FALSE(e) << c.what;
      EXPECT_EQ(static_cast<long long>(discs.size()), store.Count(block.bx, block.by)) << c.what;
    }
    // Another block of the store reads as it did.
    const BlockPosition other = BlockAtSlot(plan, (slot + 1) % BlockCount(plan));
    EXPECT_FALSE(store.ReadBlock(other.bx, other.by, discs)) << c.what;
  }
}

// A store made by the version before the digests is refused as such, by the
// reader and by a run, which tells the user to prepare it again.
TEST_F(DiscStoreTest, AStoreOfTheEarlierVersionIsRefusedToBePreparedAgain) {
  StoreReport made;
  ASSERT_FALSE(Make("d.store", std::size_t{64} << 20, made));
  const StoreLayout layout(static_cast<std::size_t>(BlockCount(plan)));
  WriteBytes(dir / "old.store", layout.AsVersion1(test::ReadBytes(dir / "d.store")));
  EXPECT_TRUE(LooksLikeDiscStore(dir / "old.store"));
  const Error e = DiscStore().Open(dir / "old.store", settingsText.sha256, plan);
  EXPECT_EQ(e.code, ErrorCode::StoreInvalid);
  EXPECT_EQ(e.n[0], static_cast<long long>(Error::StoreFault::EarlierVersion));

  TileJob job;
  ASSERT_FALSE(MakeTileJob(dir / "old.store", dir / "s.txt", dir / "p.bmp", job));
  RunObserver quiet;
  const RunReport r = RunTiles(job, quiet);
  EXPECT_EQ(r.outcome, RunReport::Outcome::Failed);
  EXPECT_EQ(r.error.n[0], static_cast<long long>(Error::StoreFault::EarlierVersion));
  EXPECT_NE(ErrorText(r.error, Language::English).find("prepare it again"), std::string::npos)
      << ErrorText(r.error, Language::English);
}

// The manifest's outcome, as its folder holds it.
std::string ManifestOutcome(const std::string& folder) {
  std::ifstream in(folder + "/halvex-run.json");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t at = text.find("\"result\": \"");
  return at == std::string::npos ? std::string() : text.substr(at + 11, text.find('"', at + 11) - at - 11);
}

// One radius of the store changed, its digests left: the run fails when it
// reads that block, says so in its manifest, and writes no tile of the block.
TEST_F(DiscStoreTest, ARunFromAStoreWithAChangedRadiusFails) {
  StoreReport made;
  ASSERT_FALSE(Make("d.store", std::size_t{64} << 20, made));
  std::vector<std::uint8_t> bytes = test::ReadBytes(dir / "d.store");
  const StoreLayout layout(static_cast<std::size_t>(BlockCount(plan)));
  const std::size_t radius = RadiusOf(bytes, layout, 3);
  float r;
  std::memcpy(&r, bytes.data() + radius, sizeof r);
  r /= 2;
  std::memcpy(bytes.data() + radius, &r, sizeof r);
  WriteBytes(dir / "d.store", bytes);

  for (const int jobs : {1, 2}) {
    std::string output = "p";
    output += std::to_string(jobs);
    output += ".bmp";
    TileJob job;
    ASSERT_FALSE(MakeTileJob(dir / "d.store", dir / "s.txt", dir / output, job));
    job.nJobs = jobs;
    RunObserver quiet;
    const RunReport run = RunTiles(job, quiet);
    EXPECT_EQ(run.outcome, RunReport::Outcome::Failed) << jobs;
    EXPECT_EQ(run.error.code, ErrorCode::StoreInvalid) << ErrorText(run.error, Language::English);
    EXPECT_EQ(run.error.n[0], static_cast<long long>(Error::StoreFault::BlockDigest));
    EXPECT_EQ(ManifestOutcome(job.sFolder), "failed");
  }
}

// The store is written over in place while a run reads it, between its
// first and second blocks: by a store of the same blocks (the same entries
// in each, the file the same size) whose every radius is halved, as another
// prepare of another list would. The run fails at the next block it reads:
// it does not complete with tiles of two stores.
TEST_F(DiscStoreTest, AStoreRewrittenInPlaceDuringARunFailsTheRun) {
  // One disc or two a tile, each well inside its render block (a block is
  // 300 x 300 layout units; none reaches within 50 of a border), so that
  // halving the radii leaves every block its entries.
  std::string a, b;
  char line[96];
  for (int bx = 0; bx < plan.nBlocksX; ++bx) {
    for (int by = 0; by < plan.nBlocksY; ++by) {
      for (int k = 0; k < 3; ++k) {
        const float x = -1500.0f + 300.0f * static_cast<float>(bx) + 100.0f + 50.0f * static_cast<float>(k);
        const float y = -1000.0f + 300.0f * static_cast<float>(by) + 80.0f + 60.0f * static_cast<float>(k);
        const float r = 12.0f + 9.0f * static_cast<float>(k);
        std::snprintf(line, sizeof line, "%.9g %.9g %.9g\n", x, y, r);
        a += line;
        std::snprintf(line, sizeof line, "%.9g %.9g %.9g\n", x, y, r / 2);
        b += line;
      }
    }
  }
  WriteText(dir / "a.txt", a);
  WriteText(dir / "b.txt", b);
  StoreReport made;
  ASSERT_FALSE(MakeDiscStore(TextDiscSource(dir / "a.txt"), settings, settingsText, dir / "a.store", 64 << 20, made));
  ASSERT_FALSE(MakeDiscStore(TextDiscSource(dir / "b.txt"), settings, settingsText, dir / "b.store", 64 << 20, made));
  const std::vector<std::uint8_t> other = test::ReadBytes(dir / "b.store");
  ASSERT_EQ(other.size(), fs::file_size(dir / "a.store"));

  // On one thread the blocks are read in walk order, each just before its
  // first tile row: the store is rewritten when the first row begins.
  struct Rewriter : RunObserver {
    std::function<void()> rewrite;
    int rows = 0;
    void TileRowBegun(const TilePlan&, const TileRowPosition&) override {
      if (rows++ == 0) rewrite();
    }
  } observer;
  observer.rewrite = [&] {
    std::fstream f(dir / "a.store", std::ios::binary | std::ios::in | std::ios::out);
    f.write(reinterpret_cast<const char*>(other.data()), static_cast<std::streamsize>(other.size()));
  };
  TileJob job;
  ASSERT_FALSE(MakeTileJob(dir / "a.store", dir / "s.txt", dir / "p.bmp", job));
  job.nJobs = 1;
  const RunReport run = RunTiles(job, observer);
  EXPECT_GT(observer.rows, 0);
  EXPECT_EQ(run.outcome, RunReport::Outcome::Failed);
  EXPECT_EQ(run.error.code, ErrorCode::StoreInvalid) << ErrorText(run.error, Language::English);
  EXPECT_EQ(run.error.n[0], static_cast<long long>(Error::StoreFault::BlockDigest));
  EXPECT_EQ(ManifestOutcome(job.sFolder), "failed");
  // The first block was read before the store changed; no other was walked.
  EXPECT_EQ(run.nTilesWalked, TilesOfBlock(plan, 1, 1).Count());
}

}  // namespace
}  // namespace halvex
