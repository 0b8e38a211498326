// The tile formats: the same layout written as BMP, PNG and TIFF decodes to
// the same bits (PNG read back by stb_image, TIFF by libtiff's own file
// reader, BMP by stb_image), each file carries the pixel size, the manifest
// records what was written, and verify, --against, the merge and the folder
// check work on every format.
#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "messages/messages.h"
#include "output/bitmapwriter.h"
#include "output/engine.h"
#include "output/manifest.h"
#include "output/shard.h"
#include "output/tilesink.h"
#include "output/verify.h"
#include "platform/png.h"
#include "platform/sha256.h"
#include "platform/surface.h"
#include "platform/tiffg4.h"
#include "support/testfiles.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::MonoImage;
using test::ReadBytes;
using test::TempDir;
using test::WriteText;

// A seeded layout of 9 x 7 tiles of 100 px with a margin of 4 (an edge of
// 108 px, not a whole number of bytes), at 2 px a layout unit.
class TileFormatTest : public ::testing::Test {
 protected:
  // At 2 px a unit the 450 x 350 units make a raster of 900 x 700 px. A circle reaches at most 300
  // + 6 = 306 units, or 612 px, while the window of column 8 starts at 700 - 4 = 696 px, so
  // columns 8 and 9 stay blank whatever is drawn. The tests need blank tiles as well as written
  // ones.
  TileFormatTest() {
    // The standard fixes the engine's sequence, but neither how a distribution uses it nor the
    // order in which the snprintf arguments below draw from it. Another toolchain may get other
    // circles, so the tests compare runs with one another and not with stored pictures.
    std::mt19937 rng(23);
    std::uniform_real_distribution<double> ux(0, 300), uy(0, 350), ur(0.3, 6);  // the right third blank
    std::string text;
    for (int i = 0; i < 1200; ++i) {
      char line[96];
      std::snprintf(line, sizeof line, "%.4f %.4f %.4f\n", ux(rng), uy(rng), ur(rng));
      text += line;
    }
    WriteText(dir / "c.txt", text);
    WriteText(dir / "s.txt", "450 350 2 1 0 0\n100 4 2 2\n");
  }

  // Renders the fixture's layout into a folder under the temporary directory. With k and n left at
  // 0 the run covers the whole plan; k of n makes it one shard, k counting from 1. The stage order
  // is serpentine in every run made here, so a merge has to be given the same order before its
  // stage files can equal a whole run's.
  RunReport Run(const std::string& folder, TileFormat format, int k = 0, int n = 0, double unitUm = 1,
                const std::string& stageCsv = {}) {
    TileJob job;
    job.sStageCsv = stageCsv;
    job.stage.order = StageOrder::Serpentine;
    job.sCircleListPath = dir / "c.txt";
    job.sSettingsPath = dir / "s.txt";
    job.sFolder = dir / folder;
    job.nJobs = 2;
    job.format = format;
    job.dLayoutUnitUm = unitUm;
    job.nShard = k;
    job.nShards = n;
    RunObserver quiet;
    return RunTiles(job, quiet);
  }

  // Without the two input paths the folder is checked against its own manifest alone; with them
  // the layout is rendered again and compared, which is what finds a wrong tile whose manifest
  // entry agrees with it.
  VerifyReport Verify(const std::string& folder, bool against = false) {
    VerifyJob job;
    job.sFolder = dir / folder;
    if (against) {
      job.sCircleListPath = dir / "c.txt";
      job.sSettingsPath = dir / "s.txt";
    }
    return VerifyFolder(job);
  }

  // Members are constructed before the constructor's body runs, so the directory exists by the
  // time the body writes the two input files into it. GoogleTest makes a new fixture object for
  // each test, so no test sees another's folders.
  TempDir dir;
};

// A TIFF file decoded by libtiff's own file reader: 1 bit a sample, a set
// bit white under MinIsBlack.
bool DecodeTiffFile(const std::string& path, MonoImage& out) {
  // The result is true only if the photometric tag is MinIsBlack and every scanline was read. A
  // failure ends the loops through ok and still reaches TIFFClose; out then has its full size but
  // only part of its pixels.
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return false;
  std::uint32_t w = 0, h = 0;
  std::uint16_t photometric = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(TIFFScanlineSize(tif)));
  out.width = static_cast<int>(w);
  out.height = static_cast<int>(h);
  out.pixels.assign(h, std::vector<bool>(w));
  bool ok = photometric == PHOTOMETRIC_MINISBLACK;
  for (std::uint32_t y = 0; ok && y < h; ++y) {
    ok = TIFFReadScanline(tif, row.data(), y, 0) == 1;
    // The leftmost pixel is the highest bit of its byte: x = 10 is in byte 1, shifted down by 7 -
    // 2 = 5.
    for (std::uint32_t x = 0; ok && x < w; ++x) out.pixels[y][x] = (row[x / 8] >> (7 - x % 8)) & 1;
  }
  TIFFClose(tif);
  return ok;
}

bool Decode(TileFormat format, const std::string& path, MonoImage& out) {
  return format == TileFormat::Tiff ? DecodeTiffFile(path, out) : test::DecodeWithStb(path, out);
}

// The extension comes without its dot, which callers put in themselves.
std::string Extension(TileFormat format) { return TileSinkOf(format).Extension(); }

TEST_F(TileFormatTest, EveryFormatHoldsTheSameBitsAndTheManifestWhatWasWritten) {
  // The default run, and BMP asked for by name: the same files, byte for byte.
  TileJob plain;
  // The format is left unset here, so the byte comparison below ties the job's default to BMP. The
  // job count is left at its default too, while Run asks for 2, so the files must not depend on
  // it.
  plain.sCircleListPath = dir / "c.txt";
  plain.sSettingsPath = dir / "s.txt";
  plain.sFolder = dir / "default";
  RunObserver quiet;
  ASSERT_TRUE(RunTiles(plain, quiet).Succeeded());
  const RunReport bmp = Run("bmp", TileFormat::Bmp);
  ASSERT_TRUE(bmp.Succeeded());
  // Without a fair number of written tiles and at least one blank one, the loops below could pass
  // while comparing next to nothing.
  ASSERT_GT(bmp.nTilesWritten, 20);
  ASSERT_GT(bmp.nTilesBlank, 0);
  for (long long n = 1; n <= bmp.nTilesTotal; ++n) {
    if (!bmp.Wrote(n)) continue;
    EXPECT_EQ(ReadBytes(dir / ("default/" + std::to_string(n) + ".bmp")),
              ReadBytes(dir / ("bmp/" + std::to_string(n) + ".bmp")));
  }

  for (const TileFormat format : {TileFormat::Png, TileFormat::Tiff}) {
    SCOPED_TRACE(TileFormatName(format));
    const std::string folder = TileFormatName(format);
    const RunReport r = Run(folder, format);
    ASSERT_TRUE(r.Succeeded()) << r.error.sPath;
    EXPECT_EQ(r.nTilesWritten, bmp.nTilesWritten);
    Manifest m;
    Folder f;
    ASSERT_FALSE(f.Open(dir / folder));
    ASSERT_FALSE(ReadManifest(f, kManifestName, m, std::size_t{64} << 20));
    EXPECT_EQ(m.format, format);
    long long smaller = 0;
    for (long long n = 1; n <= r.nTilesTotal; ++n) {
      const std::string number = std::to_string(n);
      const std::string path = dir / (folder + "/" + number + "." + Extension(format));
      // A blank tile must have no file, and a written one must have it, whichever format is used.
      // Which tiles are blank is taken from the BMP run.
      ASSERT_EQ(fs::exists(path), bmp.Wrote(n)) << number;
      if (!bmp.Wrote(n)) continue;
      // The manifest's bytes and digest are the file's as written.
      const std::vector<std::uint8_t> bytes = ReadBytes(path);
      Sha256Digest digest{};
      ASSERT_TRUE(Sha256(bytes.data(), bytes.size(), digest));
      // Tile numbers start at 1 and the vectors at 0, hence n - 1.
      const ManifestTile& t = m.tiles[static_cast<std::size_t>(n) - 1];
      EXPECT_EQ(t.nBytes, static_cast<long long>(bytes.size())) << number;
      EXPECT_EQ(t.sha256, digest) << number;
      EXPECT_EQ(t.nWhite, bmp.tiles[static_cast<std::size_t>(n) - 1].nWhite) << number;
      // Counts the files smaller than their BMP, which takes 62 + 16 * 108 = 1790 bytes at this
      // edge. The check after the loop wants the count to equal the number of written tiles, so a
      // single tile that fails to shrink fails the test.
      smaller += bytes.size() < ReadBytes(dir / ("bmp/" + number + ".bmp")).size();
      // And its pixels are the BMP's.
      MonoImage mine, reference;
      ASSERT_TRUE(Decode(format, path, mine)) << path;
      ASSERT_TRUE(test::DecodeWithStb(dir / ("bmp/" + number + ".bmp"), reference));
      ASSERT_EQ(mine.width, 108);
      ASSERT_EQ(mine.height, 108);
      EXPECT_EQ(mine.pixels, reference.pixels) << number;
    }
    EXPECT_EQ(smaller, bmp.nTilesWritten);
    EXPECT_TRUE(Verify(folder).Ok());
    EXPECT_TRUE(Verify(folder, true).Ok());
  }
}

// The pictures that cost a coder most stay within what their format's file
// may take (what verify and the merge read at most): a grid of single dots,
// a checkerboard, noise, columns of single pixels, all white.
TEST(TileFormatBounds, TheWorstPicturesStayWithinTheirFormatsBound) {
  // One unit a pixel and 1000 units a side give a plan of a single tile, with an edge of 1000 + 2
  // * 8 = 1016 px.
  OutputSettings s;
  s.nTileSize = 1000;
  s.nMargin = 8;
  s.nBlockTilesX = s.nBlockTilesY = 1;
  s.fLayoutWidth = s.fLayoutHeight = 1000;
  s.fRefPixels = s.fRefLength = 1;
  DeriveScale(s);
  const TilePlan plan = ComputeTilePlan(s);
  const int edge = static_cast<int>(plan.nTileEdge);
  // BMP rows are padded to a multiple of 4 bytes: 1016 px fill 127 bytes, so a row takes 128.
  const std::size_t stride = MonoRowBytes(edge);
  std::mt19937 rng(3);
  const std::vector<std::pair<const char*, std::function<bool(int, int)>>> pictures = {
      {"dot grid", [](int x, int y) { return x % 2 == 0 && y % 2 == 0; }},
      {"checkerboard", [](int x, int y) { return (x + y) % 2 == 0; }},
      {"noise", [&rng](int, int) { return rng() % 2 == 0; }},
      {"columns", [](int x, int) { return x % 2 == 0; }},
      {"white", [](int, int) { return true; }},
  };
  for (const auto& [name, white] : pictures) {
    // The buffer starts at zero, so the pixels are all black and the padding is clear; the loops
    // only set white bits. Clear padding matters because the decoded tile is compared whole,
    // header and padding included.
    std::vector<std::uint8_t> tile(TileFileBytes(plan), 0);
    FillMonoBmpHeader(edge, edge, tile.data());
    for (int y = 0; y < edge; ++y) {
      for (int x = 0; x < edge; ++x) {
        // The pixels start at byte 62, after the headers and the two-colour palette, with the
        // leftmost pixel in the highest bit. For x = 10 that is byte 1 of the row and the mask
        // 0x80 >> 2 = 0x20.
        if (white(x, y)) tile[62 + stride * y + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
      }
    }
    for (const TileFormat format : kTileFormats) {
      SCOPED_TRACE(std::string(name) + " as " + TileFormatName(format));
      const TileSink& sink = TileSinkOf(format);
      std::vector<std::uint8_t> scratch, decoded;
      std::string why;
      // The sink takes the tile as a complete BMP whatever format it writes, and returns null on
      // failure with the reason in why. The pixel size is in metres, so 1e-6 stands for 1 um.
      const std::vector<std::uint8_t>* file = sink.Encode(tile, edge, 1e-6, scratch, why);
      ASSERT_TRUE(file) << why;
      // The bound comes from the plan alone, before any picture is known, so it has to cover the
      // worst picture and not just a typical one.
      EXPECT_LE(file->size(), sink.FileBytes(plan));
      const std::vector<std::uint8_t>* back = sink.Decode(*file, plan, decoded);
      ASSERT_TRUE(back);
      EXPECT_EQ(*back, tile);
    }
  }
}

TEST_F(TileFormatTest, ThePixelSizeReadsBackFromEveryFile) {
  // 0.5 layout units a pixel: 0.5 um, 0.5 mm, 0.5 nm.
  struct Case {
    double unitUm;
    std::uint32_t perMetre;
    double perCentimetre;
  };
  // The counts follow from the pixel size: 0.5 um gives 1 / 0.5e-6 = 2,000,000 pixels a metre, or
  // 20,000 a centimetre. The 0.5 nm case gives 2,000,000,000, just under 2,147,483,647, the
  // largest value a PNG integer may hold.
  const Case cases[] = {{1, 2000000, 20000}, {1000, 2000, 20}, {1e-3, 2000000000, 2e7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unitUm);
    ASSERT_TRUE(Run("png", TileFormat::Png, 0, 0, c.unitUm).Succeeded());
    ASSERT_TRUE(Run("tiff", TileFormat::Tiff, 0, 0, c.unitUm).Succeeded());
    // Tile 1 has to be a written one, since a blank tile leaves no file to read.
    const std::vector<std::uint8_t> png = ReadBytes(dir / "png/1.png");
    // PNG rows are packed to whole bytes without BMP's padding to 4: 108 px need 13.5 bytes, so
    // the stride is 14 and not 16.
    std::vector<std::uint8_t> rows(108 * 14);
    MonoPngInfo info;
    ASSERT_TRUE(DecodeMonoPng(png.data(), png.size(), MonoCanvas{108, 108, rows.data(), 14}, &info));
    EXPECT_TRUE(info.bPhysical);
    EXPECT_EQ(info.nPixelsPerMetreX, c.perMetre);
    EXPECT_EQ(info.nPixelsPerMetreY, c.perMetre);

    TIFF* tif = TIFFOpen((dir / "tiff/1.tif").c_str(), "r");
    ASSERT_TRUE(tif);
    float x = 0, y = 0;
    std::uint16_t unit = 0;
    // EXPECT and not ASSERT from here to TIFFClose, because an ASSERT that fails returns at once
    // and would leave the file open.
    EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x));
    EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_YRESOLUTION, &y));
    EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &unit));
    TIFFClose(tif);
    EXPECT_EQ(unit, RESUNIT_CENTIMETER);
    // TIFF keeps a resolution as a fraction and libtiff hands it back as a float, so the match is
    // within one part in a million and not exact.
    EXPECT_NEAR(x, c.perCentimetre, c.perCentimetre * 1e-6);
    EXPECT_NEAR(y, c.perCentimetre, c.perCentimetre * 1e-6);
    // The next case runs into the same two names, so the folders go first and each case reads only
    // files written with its own pixel size.
    fs::remove_all(dir / "png");
    fs::remove_all(dir / "tiff");
  }
}

// The first written tile's number.
long long FirstWritten(const RunReport& r) {
  // Returns 0 when nothing was written; tile numbers start at 1, so 0 is never a tile.
  for (long long n = 1; n <= r.nTilesTotal; ++n) {
    if (r.Wrote(n)) return n;
  }
  return 0;
}

TEST_F(TileFormatTest, VerifyCatchesAFlippedBitInEveryCompressedFormat) {
  for (const TileFormat format : {TileFormat::Png, TileFormat::Tiff}) {
    SCOPED_TRACE(TileFormatName(format));
    const std::string folder = TileFormatName(format);
    const RunReport r = Run(folder, format);
    ASSERT_TRUE(r.Succeeded());
    const long long n = FirstWritten(r);
    const std::string path = dir / (folder + "/" + std::to_string(n) + "." + Extension(format));
    const std::vector<std::uint8_t> original = ReadBytes(path);

    // A bit flipped in the file: its digest no longer holds.
    std::vector<std::uint8_t> flipped = original;
    // One bit changes and the length does not, so the file still has the size its manifest entry
    // gives and the digest is what tells.
    flipped[flipped.size() / 2] ^= 0x10;
    // The stream is a temporary: it is flushed and closed at the end of this statement, before
    // Verify opens the file. Opening it for output also cuts off the old content, which matters
    // below where the new file may be shorter.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(flipped.data()),
                                                static_cast<std::streamsize>(flipped.size()));
    VerifyReport v = Verify(folder);
    ASSERT_EQ(v.problems.size(), 1u);
    EXPECT_EQ(v.problems[0].code, ErrorCode::TileWrongDigest);

    // A pixel flipped and the tile encoded afresh, its manifest entry made
    // to match: only the render tells.
    const TileSink& sink = TileSinkOf(format);
    Manifest m;
    Folder f;
    ASSERT_FALSE(f.Open(dir / folder));
    ASSERT_FALSE(ReadManifest(f, kManifestName, m, std::size_t{64} << 20));
    std::vector<std::uint8_t> decoded, encoded;
    // Decodes the bytes kept in memory, since the file on disk now has the flipped bit. The result
    // is the tile as a BMP, so the offsets below are those of a BMP.
    const std::vector<std::uint8_t>* tile = sink.Decode(original, m.plan, decoded);
    ASSERT_TRUE(tile);
    std::vector<std::uint8_t> changed = *tile;
    const std::size_t rowBytes = 16;  // 108 px padded to 4 bytes
    // The offset is 62 + 16 * 54 + 6 = 932, and the lowest bit of byte 6 is pixel 6 * 8 + 7 = 55.
    // With a margin of 4 the tile's own square runs from pixel 4 to 103 both ways.
    changed[62 + rowBytes * 54 + 6] ^= 0x01;  // row 54 from the bottom, pixel 55: inside the tile's own square
    std::string why;
    const std::vector<std::uint8_t>* file = sink.Encode(changed, 108, 0.5e-6, encoded, why);
    ASSERT_TRUE(file) << why;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file->data()),
                                                static_cast<std::streamsize>(file->size()));
    Sha256Digest digest{};
    ASSERT_TRUE(Sha256(file->data(), file->size(), digest));
    json j;
    {
      // The inner scope closes the manifest before WriteText replaces it. The parsed copy j stays
      // alive and is changed again for the junk file further down.
      std::ifstream in(dir / (folder + "/" + kManifestName));
      j = json::parse(in);
    }
    j["tiles"][n - 1]["bytes"] = file->size();
    j["tiles"][n - 1]["sha256"] = HexOf(digest);
    WriteText(dir / (folder + "/" + kManifestName), j.dump());
    // With size and digest brought into line, the folder agrees with itself, and only the check
    // against the inputs can find the changed pixel.
    EXPECT_TRUE(Verify(folder).Ok());
    v = Verify(folder, true);
    ASSERT_EQ(v.problems.size(), 1u);
    EXPECT_EQ(v.problems[0].code, ErrorCode::RenderDiffers);
    // The problem names the tile first; the second number is expected to be 1 after exactly one
    // pixel was changed.
    EXPECT_EQ(v.problems[0].n[0], n);
    EXPECT_EQ(v.problems[0].n[1], 1);

    // A file that is no picture of its format, its entry made to match: it
    // does not decode, which is what verify says (not a wrong header).
    const std::string junk = "damaged: half a file";
    std::ofstream(path, std::ios::binary).write(junk.data(), static_cast<std::streamsize>(junk.size()));
    ASSERT_TRUE(Sha256(reinterpret_cast<const std::uint8_t*>(junk.data()), junk.size(), digest));
    // Size and digest must match the junk as well, or the check would stop at them and never try
    // to decode the file.
    j["tiles"][n - 1]["bytes"] = junk.size();
    j["tiles"][n - 1]["sha256"] = HexOf(digest);
    WriteText(dir / (folder + "/" + kManifestName), j.dump());
    v = Verify(folder);
    ASSERT_EQ(v.problems.size(), 1u);
    EXPECT_EQ(v.problems[0].code, ErrorCode::TileBadHeader);
    // The error code speaks of a header, so the wording is checked too: it has to say that the
    // file does not decode, give the edge, and name the format.
    const std::string said = ErrorText(v.problems[0], Language::English);
    EXPECT_NE(said.find("file does not decode as a 108 px tile"), std::string::npos) << said;
    EXPECT_NE(said.find(TileFormatName(format)), std::string::npos) << said;
  }
}

TEST_F(TileFormatTest, ShardsInPngMergeIntoTheWholeRunWithItsStageFile) {
  const RunReport whole = Run("whole", TileFormat::Png, 0, 0, 1, dir / "whole.csv");
  ASSERT_TRUE(whole.Succeeded());
  // The three shards run one after another into one folder, each leaving its tiles beside those
  // already there, and the merge then works on that folder.
  for (int k = 1; k <= 3; ++k) ASSERT_TRUE(Run("shards", TileFormat::Png, k, 3).Succeeded()) << k;
  StageOptions stage;
  // These options must repeat what Run sets. In row order the rows that serpentine walks from the
  // right would come out reversed, and neither stage file would equal the whole run's.
  stage.order = StageOrder::Serpentine;
  const MergeReport merged = MergeShards(dir / "shards", "halvex-tiles", kDefaultMemoryCap, dir / "merged.csv", stage);
  ASSERT_TRUE(merged.bMerged);
  ASSERT_TRUE(merged.problems.empty());
  ASSERT_TRUE(merged.run.reportErrors.empty());
  EXPECT_EQ(ReadBytes(dir / "merged.csv"), ReadBytes(dir / "whole.csv"));
  EXPECT_EQ(ReadBytes(dir / "shards/halvex-stage.json"), ReadBytes(dir / "whole/halvex-stage.json"));
  EXPECT_EQ(merged.run.format, TileFormat::Png);
  // Checked against the inputs, so the merged folder has to pass as a whole run's folder would,
  // and not merely agree with its own manifest.
  EXPECT_TRUE(Verify("shards", true).Ok());
  for (long long n = 1; n <= whole.nTilesTotal; ++n) {
    const std::string name = std::string("/").append(std::to_string(n)).append(".png");
    ASSERT_EQ(fs::exists(dir / ("shards" + name)), whole.Wrote(n));
    if (whole.Wrote(n)) {
      EXPECT_EQ(ReadBytes(dir / ("shards" + name)), ReadBytes(dir / ("whole" + name)));
    }
  }
}

TEST_F(TileFormatTest, AShardOfAnotherFormatIsRefused) {
  // The two runs take different shards of the same split, so the format is the only thing that
  // sets them at odds.
  ASSERT_TRUE(Run("p", TileFormat::Png, 1, 2).Succeeded());
  // A TIFF shard into a folder of PNG shards' tiles is refused before it
  // writes (and its lock would not be theirs either).
  const RunReport tiff = Run("p", TileFormat::Tiff, 2, 2);
  EXPECT_FALSE(tiff.Succeeded());
  EXPECT_EQ(tiff.error.code, ErrorCode::FolderOtherFormat);
}

TEST_F(TileFormatTest, ARunIntoAFolderOfAnotherFormatIsRefusedAndTouchesNothing) {
  ASSERT_TRUE(Run("p", TileFormat::Bmp).Succeeded());
  // The file list and the manifest's bytes are taken before the refused runs and compared after
  // each one, so a stray file or a rewritten manifest shows up.
  const auto before = test::FilesIn(dir / "p");
  const std::vector<std::uint8_t> manifest = ReadBytes(dir / "p/halvex-run.json");
  for (const TileFormat format : {TileFormat::Png, TileFormat::Tiff}) {
    const RunReport r = Run("p", format);
    EXPECT_EQ(r.error.code, ErrorCode::FolderOtherFormat);
    EXPECT_EQ(r.error.sText, "bmp");
    // The error gives the format found in the folder and how many tiles it has there. The expected
    // count comes from a fresh BMP run; on the second pass that run goes into a folder it has
    // already filled, which the same format allows.
    EXPECT_EQ(r.error.n[0], Run("q", TileFormat::Bmp).nTilesWritten);
    EXPECT_EQ(test::FilesIn(dir / "p"), before);
    EXPECT_EQ(ReadBytes(dir / "p/halvex-run.json"), manifest);
  }
  EXPECT_TRUE(Verify("p").Ok());
}

TEST_F(TileFormatTest, VerifyNamesTilesOfAnotherFormatInTheFolder) {
  ASSERT_TRUE(Run("png", TileFormat::Png).Succeeded());
  ASSERT_TRUE(Verify("png").Ok());
  // Two bytes are far short of a BMP header, so the file is reported without having to be a
  // readable picture.
  WriteText(dir / "png/3.bmp", "BM");
  const VerifyReport v = Verify("png");
  ASSERT_EQ(v.problems.size(), 1u);
  EXPECT_EQ(v.problems[0].code, ErrorCode::FolderOtherFormat);
  EXPECT_EQ(v.problems[0].sText, "bmp");
  EXPECT_EQ(v.problems[0].n[0], 1);
}

TEST_F(TileFormatTest, TheOverviewOfEveryFormatIsTheSame) {
  std::vector<std::uint8_t> first;
  for (const TileFormat format : kTileFormats) {
    const std::string folder = TileFormatName(format);
    ASSERT_TRUE(Run(folder, format).Succeeded());
    VerifyJob job;
    job.sFolder = dir / folder;
    job.sOverviewPath = dir / (folder + ".png");
    // The overview goes beside the tile folder and not into it, so it cannot be taken for one of
    // the folder's own PNG files.
    job.nOverviewSize = 300;
    ASSERT_TRUE(VerifyFolder(job).Ok());
    const std::vector<std::uint8_t> picture = ReadBytes(job.sOverviewPath);
    // The first format's picture becomes the reference for the later ones; its own comparison is
    // trivially true.
    if (first.empty()) first = picture;
    EXPECT_EQ(picture, first) << folder;
  }
}

}  // namespace
}  // namespace halvex
