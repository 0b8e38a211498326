// Micro-benchmarks of the hot pieces: parsing a circle-list line, painting
// discs, the 24-bit to 1-bit pass with the blank test, and writing a tile.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "layout/scan.h"
#include "output/bitmapwriter.h"
#include "platform/fileio.h"
#include "platform/monopack.h"
#include "platform/sha256.h"
#include "platform/surface.h"

namespace halvex {
namespace {

// The seed is fixed, so both parse benchmarks read the same text and their times can be compared.
std::vector<std::string> Lines(int n) {
  std::mt19937 rng(1);
  std::uniform_real_distribution<double> pos(0, 20000), rad(3.8, 320);
  std::vector<std::string> lines;
  for (int i = 0; i < n; ++i) {
    // The longest line, "20000.0000 20000.0000 320.0000", takes 30 characters, so the buffer never
    // cuts one short.
    char buf[96];
    std::snprintf(buf, sizeof buf, "%.4f %.4f %.4f", pos(rng), pos(rng), rad(rng));
    lines.emplace_back(buf);
  }
  return lines;
}

void BM_ParseLine(benchmark::State& state) {
  const auto lines = Lines(4096);
  std::size_t i = 0;
  float x, y, r;
  for (auto _ : state) {
    // The mask wraps the index without a division and works only because the count is a power of
    // two: 4096 & 4095 is 0 again. Change both numbers together.
    benchmark::DoNotOptimize(ScanFloat3(lines[i++ & 4095].c_str(), x, y, r));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseLine);

// The baseline for BM_ParseLine: same lines, same loop, with the C library doing the parsing.
void BM_ParseLineSscanf(benchmark::State& state) {
  const auto lines = Lines(4096);
  std::size_t i = 0;
  float x, y, r;
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::sscanf(lines[i++ & 4095].c_str(), "%f %f %f", &x, &y, &r));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseLineSscanf);

// Discs of the given diameter at random places of a 1016 x 1016 surface.
void BM_PaintDisc(benchmark::State& state) {
  const int d = static_cast<int>(state.range(0));
  CSurface s;
  if (!s.Create(1016, 1016)) state.SkipWithError("no memory");
  CDC dc(&s);
  CPen pen(PS_SOLID, 0, RGB(255, 255, 255));
  dc.SelectObject(&pen);
  std::mt19937 rng(2);
  std::vector<std::pair<int, int>> at(1024);
  // The places are drawn before the timed loop. Corners run from 0 to 999, so large discs often
  // reach past the surface: at 999 a disc of 1000 would end at 1999.
  for (auto& p : at) p = {static_cast<int>(rng() % 1000), static_cast<int>(rng() % 1000)};
  std::size_t i = 0;
  for (auto _ : state) {
    const auto [x, y] = at[i++ & 1023];
    dc.Ellipse(x, y, x + d, y + d);
  }
  state.SetItemsProcessed(state.iterations());
  // Counts d rows for each disc, including rows beyond the surface's edge: at y = 500 a disc of
  // 1000 has only 516 rows inside.
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * d, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PaintDisc)->Arg(18)->Arg(100)->Arg(1000);

// Paints the tile on the first call and hands the same surface to each later caller. Treat it as
// read-only: drawing on it would change what the benchmarks after it measure.
CSurface& TileWithDiscs() {
  static CSurface s;
  if (s.IsEmpty()) {
    (void)s.Create(1016, 1016);
    CDC dc(&s);
    CPen pen(PS_SOLID, 0, RGB(255, 255, 255));
    dc.SelectObject(&pen);
    std::mt19937 rng(3);
    for (int k = 0; k < 700; ++k) {
      const int x = static_cast<int>(rng() % 1000), y = static_cast<int>(rng() % 1000);
      dc.Ellipse(x, y, x + 18, y + 18);
    }
  }
  return s;
}

// The 24-bit to 1-bit pass with the blank test, row by row.
void BM_PackTile(benchmark::State& state) {
  CSurface& src = TileWithDiscs();
  const std::size_t rowBytes = MonoRowBytes(1016);
  std::vector<std::uint8_t> bits(rowBytes * 1016);
  for (auto _ : state) {
    std::uint8_t any = 0;
    // The rows' results are ORed together, so one non-zero row is enough to make the whole tile's
    // result non-zero.
    for (int r = 0; r < 1016; ++r) any |= PackPixels(src.Row(r), 1016, &bits[rowBytes * r]);
    benchmark::DoNotOptimize(any);
  }
  // Counts the 24-bit source, 3,096,768 bytes a tile, not the packed output, as BM_ReadBackTile
  // does, so the two rates compare directly.
  state.SetBytesProcessed(state.iterations() * 1016LL * 1016 * 3);
}
BENCHMARK(BM_PackTile);

// The whole read-back (bottom-up rows, padding) over the same tile.
void BM_ReadBackTile(benchmark::State& state) {
  CSurface& src = TileWithDiscs();
  std::vector<std::uint8_t> bits(MonoRowBytes(1016) * 1016);
  for (auto _ : state) benchmark::DoNotOptimize(ReadBackMono(src, bits.data()));
  state.SetBytesProcessed(state.iterations() * 1016LL * 1016 * 3);
}
BENCHMARK(BM_ReadBackTile);

// The digest a run takes of every tile it writes, for the manifest.
void BM_Sha256Tile(benchmark::State& state) {
  std::vector<std::uint8_t> file;
  // Encoded once, outside the loop, so that only the hashing is timed.
  EncodeMonoBmp(TileWithDiscs(), file);
  Sha256Digest digest;
  for (auto _ : state) benchmark::DoNotOptimize(Sha256(file.data(), file.size(), digest));
  state.SetBytesProcessed(state.iterations() * static_cast<long long>(file.size()));
}
BENCHMARK(BM_Sha256Tile);

void BM_WriteTile(benchmark::State& state) {
  // mkdtemp overwrites the six X's in place, so the path has to be a writable string, and it holds
  // the real name afterwards.
  std::string dir = (std::filesystem::temp_directory_path() / "halvex-micro-XXXXXX").string();
  if (!::mkdtemp(dir.data())) state.SkipWithError("mkdtemp");
  std::vector<std::uint8_t> file;
  EncodeMonoBmp(TileWithDiscs(), file);
  const std::span<const std::uint8_t> whole(file);
  // Both parts are views into the encoded file, which must stay alive and unresized while the loop
  // runs.
  const std::array<std::span<const std::uint8_t>, 2> parts{whole.first(14), whole.subspan(14)};
  int n = 0;
  for (auto _ : state) {
    // Names cycle from 1.bmp to 64.bmp: n = 64 gives 1.bmp again. This bounds the disk space, and
    // later rounds write over existing files.
    benchmark::DoNotOptimize(WriteFileReplacing(dir + "/" + std::to_string(n++ % 64 + 1) + ".bmp", parts));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<long long>(file.size()));
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_WriteTile);

}  // namespace
}  // namespace halvex

// Defines main, so it must stand outside the namespaces.
BENCHMARK_MAIN();
