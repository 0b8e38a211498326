// The texts of the errors in English: the command line's, the designer's,
// and the manifest's "message".
#include <cerrno>
#include <cmath>
#include <cstring>

#include "messages/messages.h"
#include "messages/numbers.h"

namespace halvex {

namespace {

using namespace messages;

// The subject and verb of the MemoryBoundIndex sentence: the verb is part of each phrase, since
// records "need" while an index "needs". The numbers 0 to 4 mean what they mean in
// WhatNeedsChinese, and whatever else comes takes the last phrase.
const char* WhatNeedsEnglish(long long kind) {
  return kind == 0   ? "the records of the tiles need"
         : kind == 1 ? "the index of the discs needs"
         : kind == 2 ? "the overview needs"
         : kind == 3 ? "the fidelity report needs"
         : kind == 4 ? "reading the manifest needs"
                     : "painting the largest render block's discs needs";
}

// Each text is a clause that follows the colon of StoreInvalid, hence the small first letter and
// no full stop. Where making the store again helps, the clause says so itself, as the sentence
// around it gives no advice. The enumerators are those of StoreFaultChinese; a new one needs a
// text in both.
const char* StoreFaultEnglish(long long fault) {
  switch (static_cast<Error::StoreFault>(fault)) {
    case Error::StoreFault::NotAStore: return "it is not a disc store";
    case Error::StoreFault::OtherVersion: return "it is of a format version this build does not read";
    case Error::StoreFault::OtherSettings: return "it was made for other settings (prepare it again)";
    case Error::StoreFault::OtherGrid: return "its render blocks are not those of the settings";
    case Error::StoreFault::BadHeader: return "its header gives counts that cannot be";
    case Error::StoreFault::Truncated: return "it ends before its discs do (cut short)";
    case Error::StoreFault::SizeMismatch: return "it is longer than its discs";
    case Error::StoreFault::BadIndex: return "its index of blocks is out of order or reaches past its discs";
    case Error::StoreFault::BadEntries: return "a block's discs are out of order or not of the list";
    case Error::StoreFault::OtherLayoutUnit:
      return "its discs are in another layout unit than the run's (give the run prepare's --layout-unit)";
    case Error::StoreFault::EarlierVersion:
      return "it was made by an earlier version, without the digests its discs are checked by (prepare it again "
             "from the circle list)";
    case Error::StoreFault::HeaderDigest:
      return "its header or index of blocks is not what its digest records (damaged or changed since it was made: "
             "prepare it again)";
    case Error::StoreFault::BlockDigest:
      return "a block's discs are not what their digest records (damaged, or changed since it was made or while it "
             "was read: prepare it again)";
    case Error::StoreFault::BadDisc:
      return "a block holds a disc whose centre or radius is not a finite number, or whose radius is zero";
  }
  // Only a number that is no enumerator comes here: the cast above accepts it without a check.
  return "it is damaged";
}

// Builds the English sentence for an error's code. The texts end without a full stop, so one can
// be set inside another, as the shard cases do with their cause. A slot means what it means in
// chinese.cpp, but some cases here read more: ListNotRegular also looks at sText and
// LayoutTooManyDiscs at n[0]. Option names such as --max-memory are written out in the texts and
// have to follow a renamed option.
std::string Text(const Error& e) {
  const char* path = e.sPath.c_str();
  const char* field = e.sField.c_str();
  // The system's text for nErrno, without a table of its own as ChineseReason has. strerror may
  // reuse its buffer at the next call; the cases that call Text again do not print reason, so the
  // inner call cannot change a text still in use.
  const char* reason = std::strerror(e.nErrno);
  switch (e.code) {
    case ErrorCode::None: return {};
    case ErrorCode::OutputPathTooShort:
      return Format("output path \"%s\" is too short: it needs at least %lld characters", path, e.n[0]);
    case ErrorCode::OutputPathTooLong:
      return Format("output path is too long (%lld characters, at most %lld): %s", e.n[0], e.n[1], path);
    case ErrorCode::TileNameTooLong:
      return Format("output path is too long: the tile file name \"%s\" exceeds %lld characters", path, e.n[0]);
    case ErrorCode::SettingsUnreadable:
      return Format("cannot read the settings file \"%s\": %s", path, reason);
    case ErrorCode::CircleListUnreadable:
      return Format("cannot read the circle list \"%s\": %s", path, reason);
    case ErrorCode::TileSizeNotPositive:
      return Format("invalid output settings: tile size %s = %lld, must be greater than 0", field, e.n[0]);
    case ErrorCode::BlockTilesNotPositive:
      return Format("invalid output settings: tiles per block %s = %lld, must be greater than 0", field, e.n[0]);
    case ErrorCode::MarginNegative:
      return Format("invalid output settings: margin %s = %lld, must not be negative", field, e.n[0]);
    case ErrorCode::ScaleNotPositive:
      return Format("invalid output settings: scale dScale = %g (fRefPixels = %g, fRefLength = %g), must be a "
                    "positive finite number",
                    e.d[0], e.d[1], e.d[2]);
    case ErrorCode::ExtentNotFinite:
      return Format("invalid output settings: %s = %g is not a finite number", field, e.d[0]);
    case ErrorCode::NoTiles:
      return Format("invalid output settings: %s = %g gives no tiles along %s", field, e.d[0], Axis(e.n[0]));
    case ErrorCode::TooManyTiles:
      // d[1] is the count, a double since it lies beyond a 32-bit integer and may be far larger;
      // n[0] is the axis. The Chinese text takes these two in the other order, so its argument
      // list cannot be copied.
      return Format("invalid output settings: %s = %g gives %.0f tiles along %s, beyond a 32-bit integer", field,
                    e.d[0], e.d[1], Axis(e.n[0]));
    case ErrorCode::TileNumbersOverflow:
      return Format("invalid output settings: %lld x %lld tiles, tile numbers beyond a 32-bit integer", e.n[0], e.n[1]);
    case ErrorCode::RasterTooLarge:
      return Format("invalid output settings: raster %lld x %lld px (block %lld x %lld, tile edge %lld) beyond a "
                    "32-bit integer",
                    e.n[0], e.n[1], e.n[2], e.n[3], e.n[4]);
    case ErrorCode::TileFileTooLarge:
      return Format("invalid output settings: tile edge %lld px, the bitmap file would exceed 4 GB", e.n[0]);
    case ErrorCode::MemoryBound:
      // n[4] names the surface: non-zero the block's, 0 the tile window's. n[0] and n[1] are its
      // size in pixels, n[2] what it needs and n[3] the bound. This text does not open with
      // "invalid output settings", as a higher --max-memory helps as well as other settings.
      return Format("the %s of %lld x %lld px needs %.0f MiB, more than the memory bound of %.0f MiB (raise it with "
                    "--max-memory, or lower the tile size or the tiles painted in one pass, on line 2 of the settings file)",
                    e.n[4] ? "block surface" : "tile window", e.n[0], e.n[1], MiB(e.n[2]), MiB(e.n[3]));
    case ErrorCode::FolderFailed:
      return Format("cannot create the output folder \"%s\": %s", path, reason);
    case ErrorCode::StaleNotRemoved:
      return Format("cannot remove the earlier tiles in the output folder \"%s\": %s", path, reason);
    case ErrorCode::NoMemory:
      // No width means that no surface was being made: the shortage arose elsewhere, and the
      // advice is about the bound and the jobs instead of a size.
      if (e.n[0] == 0) return "out of memory (lower --max-memory to what the machine has, or --jobs)";
      return Format("out of memory: cannot create a surface of %lld x %lld px", e.n[0], e.n[1]);
    case ErrorCode::DiskFull:
      return Format("disk full, output stopped: %s (%s)", path, reason);
    case ErrorCode::TileWriteFailed:
      return Format("cannot write the tile file %s (%s)", path, reason);
    case ErrorCode::FolderUnreadable:
      return Format("cannot read the folder \"%s\": %s", path, reason);
    case ErrorCode::ReportWriteFailed:
      return Format("cannot write %s (%s)", path, reason);
    case ErrorCode::ManifestUnreadable:
      return Format("cannot read the run manifest %s (%s)", path, reason);
    case ErrorCode::ManifestInvalid:
      // One sentence with two endings: n[0] of 1 is the manifest of a shard, to be merged before
      // the folder is verified; otherwise sField gives the reason, not a field's name.
      return Format("the run manifest %s is not valid: %s", path,
                    e.n[0] == 1 ? "it is the manifest of a shard: merge the shards (halvex-tiles merge) and verify the "
                                  "folder then"
                                : field);
    case ErrorCode::CircleListTooLarge:
      return Format("the circle list %s holds more than the %lld discs the memory bound of %.0f MiB allows (raise it "
                    "with --max-memory)",
                    path, e.n[0], MiB(e.n[1]));
    case ErrorCode::CircleListStopped:
      return Format("stopped while reading the circle list %s", path);
    case ErrorCode::CircleListNoDiscs:
      // The order of these tests matters. Both counts above 0 come first, because the next two
      // texts say "every shape": with n[2] = 5 on unread layers and n[3] = 2 that are no discs,
      // either of them would be untrue. What the file looks like, n[1], is asked only when neither
      // count is above 0, and the bad lines, n[0], come last.
      if (e.n[2] > 0 && e.n[3] > 0) {
        return Format("the layout %s gives no disc: %lld shapes are on layers that --layer %s does not read and the "
                      "other %lld shapes are not discs (skipped)",
                      path, e.n[2], field, e.n[3]);
      }
      if (e.n[2] > 0) {
        return Format("the layout %s gives no disc: every shape is on layers that --layer %s does not read (%lld "
                      "shapes left out)",
                      path, field, e.n[2]);
      }
      if (e.n[3] > 0) {
        return Format("the layout %s gives no disc: every shape is one that is not a disc (%lld shapes skipped)",
                      path, e.n[3]);
      }
      if (e.n[1] == static_cast<long long>(Error::ListLook::Layout)) {
        return Format("the circle list %s gives no disc: it looks like a layout (%s), not a circle list (read it "
                      "as one with --input-format %s)",
                      path, e.sText.c_str(), field);
      }
      if (e.n[1] == static_cast<long long>(Error::ListLook::Binary)) {
        return Format("the circle list %s gives no disc: it does not read as text (it holds NUL bytes), it looks "
                      "like a binary file",
                      path);
      }
      if (e.n[0] == 0) return Format("the circle list %s gives no disc (it is empty)", path);
      // Layout and Binary have returned above, so a non-zero n[1] is taken for UTF-16 here. A new
      // ListLook value without its own test would get that hint too.
      return Format("the circle list %s gives no disc (%lld lines are not three finite numbers)%s", path, e.n[0],
                    e.n[1] ? "; the file looks like UTF-16: save it as ASCII or UTF-8" : "");
    case ErrorCode::ListNotRegular:
      // A non-empty sText replaces the first half of the sentence, which otherwise names the
      // reference walk; it has to be a clause that "and ... is not a regular file" can follow.
      if (!e.sText.empty()) return Format("%s, and %s is not a regular file", e.sText.c_str(), path);
      return Format("the reference walk reads the circle list once per block, and %s is not a regular file", path);
    case ErrorCode::OffsetNotFinite:
      return Format("invalid output settings: offset %s = %g is not a finite number", field, e.d[0]);
    case ErrorCode::SettingsLineShort:
      return Format("line %lld of the settings file %s gives %lld of the %lld numbers it needs: \"%s\"", e.n[0], path,
                    e.n[1], e.n[2], field);
    case ErrorCode::SettingsValueOutOfRange:
      return Format("invalid output settings: %s = %s is beyond a 32-bit integer", field, e.sText.c_str());
    case ErrorCode::OutputFolderUnsound:
      return Format("the output path \"%s\" does not name an output folder (it gives \"%s\"): choose a name ending "
                    "in .bmp",
                    path, field);
    case ErrorCode::FolderBusy:
      // sText is tested, not printed: non-empty means that shards of a different run hold the
      // folder, empty that some other run does.
      if (!e.sText.empty()) {
        return Format("the shards of another run (other inputs, settings or shard count) are writing into the folder "
                      "\"%s\": wait for them, or give another folder",
                      path);
      }
      return Format("another run is writing into the folder \"%s\"", path);
    case ErrorCode::MemoryBoundIndex:
      return Format("%s %.0f MiB, more than the memory bound of %.0f MiB (raise it with --max-memory)",
                    WhatNeedsEnglish(e.n[2]), MiB(e.n[0]), MiB(e.n[1]));
    case ErrorCode::SieveParamsInvalid:
      return Format("%s = %g: %s", field, e.d[0], e.sText.c_str());
    case ErrorCode::ShardInvalid:
      return Format("shard %lld/%lld is not a shard: K/N needs 1 <= K <= N", e.n[0], e.n[1]);
    case ErrorCode::NoShardManifests:
      return Format("the folder \"%s\" holds no shard manifest (halvex-shard-K-of-N.json)", path);
    case ErrorCode::ShardsMixed:
      return Format("the shard manifests of the folder \"%s\" belong to different shard counts (N = %s); remove "
                    "those of the runs given up",
                    path, e.sText.c_str());
    case ErrorCode::WorkerFailed:
      return Format("internal error, the work stopped: %s", e.sText.c_str());
    case ErrorCode::DigestFailed:
      return Format("cannot compute the SHA-256 of %s (the library failed: out of memory?)", path);
    case ErrorCode::InputIsDevice:
      return Format("%s is a device, not a file or a pipe (its text may never end)", path);
    case ErrorCode::NotRegularFile:
      return Format("%s is not a regular file (a pipe, a device, a link or a folder): not read", path);
    case ErrorCode::TooManyShards:
      return Format("%lld shards are more than the %lld render blocks of the plan: give N from 1 to %lld", e.n[0],
                    e.n[1], e.n[1]);
    case ErrorCode::SieveTooLarge:
      // isfinite fails for infinity and for NaN, so Count below gets a number it can write. n[2]
      // then tells whose need it is: a zone's number, or 0 for the design as a whole. The advice
      // follows it, fewer pinholes a zone or fewer in all.
      if (!std::isfinite(e.d[0])) {
        return Format("the design asks for more pinholes than can be counted (pinholes too small to measure), far "
                      "beyond the memory bound of %.0f MiB",
                      MiB(e.n[1]));
      }
      if (e.n[2] > 0) {
        return Format("zone %lld and the zones held beside it for the gap test ask for up to %s pinholes, which need "
                      "%s of memory, more than the bound of %.0f MiB (raise it with --max-memory, or ask for fewer "
                      "pinholes a zone: a lower --density, a larger --ratio)",
                      e.n[2], Count(e.d[0]).c_str(), Bytes(e.n[0]).c_str(), MiB(e.n[1]));
      }
      return Format("the design asks for up to %s pinholes, which need %s of memory, more than the bound of %.0f MiB "
                    "(raise it with --max-memory, or ask for fewer pinholes: fewer zones, a lower --density, a "
                    "larger --ratio)",
                    Count(e.d[0]).c_str(), Bytes(e.n[0]).c_str(), MiB(e.n[1]));
    case ErrorCode::SieveNoPinholes:
      // n[0] counts the zones whose pinholes are below the smallest diameter, n[1] those whose
      // open area comes to less than half a pinhole. The remedies differ, so each cause alone has
      // its own text and a mix falls to the third: n = 4, 0 names the diameter, 0, 7 the open
      // area, and 4, 7 both.
      if (e.n[1] == 0) {
        return Format("the design places no pinhole: the pinholes of all %lld zones that would carry them are below "
                      "the smallest diameter (--min-diameter, --min-diameter-px; --below-limit clamp makes them that "
                      "size instead)",
                      e.n[0]);
      }
      if (e.n[0] == 0) {
        return Format("the design places no pinhole: in each of the %lld zones that would carry them, the open area "
                      "asked (--density, weighted by the apodisation) is less than half a pinhole of --ratio times "
                      "the zone's width",
                      e.n[1]);
      }
      return Format("the design places no pinhole: the pinholes of %lld zones are below the smallest diameter, and "
                    "in the other %lld the open area asked (--density, weighted by the apodisation) is less than "
                    "half a pinhole",
                    e.n[0], e.n[1]);
    case ErrorCode::FocusTableTooLarge:
      return Format("the focus sum's table needs %s of memory, more than the %.0f MiB the memory bound leaves for "
                    "it (the pinholes reach %g um from the axis and the nearest distance is %g um; raise "
                    "--max-memory, or narrow --range)",
                    Bytes(e.n[0]).c_str(), MiB(e.n[1]), e.d[0], e.d[1]);
    case ErrorCode::CircleListNoPinholes:
      return Format("the circle list %s gives no pinhole: of its %lld discs, %lld are not finite numbers and %lld "
                    "have no size",
                    path, e.n[0], e.n[1], e.n[2]);
    case ErrorCode::FidelityReportUnreadable:
      return Format("cannot read the fidelity report %s (%s)", path, reason);
    case ErrorCode::FidelityReportInvalid:
      if (e.n[0] == 0) return Format("the fidelity report %s is not one of this list: it %s", path, e.sText.c_str());
      return Format("%s line %lld is not a line of a fidelity report of this list: it %s", path, e.n[0],
                    e.sText.c_str());
    case ErrorCode::PngEncodeFailed:
      return Format("cannot encode the PNG picture for %s (the encoder failed)", path);
    case ErrorCode::WorkStopped:
      return "stopped as asked; nothing was written";
    case ErrorCode::ShardManifestBad:
      // The nested error goes through this same function, so its text is in English too; without a
      // cause nothing follows the colon. Text returns a temporary string that lives to the end of
      // the return expression, long enough for Format to read it.
      return Format("shard %lld: %s", e.n[0], e.cause ? Text(*e.cause).c_str() : "");
    case ErrorCode::ShardManifestNamesOther:
      // n = 2, 3, 5 gives "shard 2: its manifest names shard 3 of 5"; the Chinese text puts the 5
      // before the 3.
      return Format("shard %lld: its manifest names shard %lld of %lld", e.n[0], e.n[1], e.n[2]);
    case ErrorCode::ShardOtherSettings:
      return Format("shard %lld was run with other settings than shard %lld", e.n[0], e.n[1]);
    case ErrorCode::ShardOtherList:
      // sText is the digest of shard n[0] and sField that of shard n[1], so the pairs have to stay
      // in step. ShardOtherTool pairs its two tools with the shards the same way.
      return Format("shard %lld was run on another circle list, or read it otherwise, than shard %lld (SHA-256 %s, "
                    "not %s)", e.n[0], e.n[1],
                    e.sText.c_str(), field);
    case ErrorCode::ShardOtherTool:
      return Format("shard %lld was run by %s, shard %lld by %s", e.n[0], e.sText.c_str(), e.n[1], field);
    case ErrorCode::ShardsOverBlocks:
      return Format("the shard manifests are of %lld shards, more than the %lld render blocks of their plan", e.n[0],
                    e.n[1]);
    case ErrorCode::ShardIncomplete:
      // A shard can fail without a count of unwritten tiles; then the count is dropped instead of
      // printing 0 tiles.
      if (e.n[1] > 0) {
        return Format("shard %lld did not complete (%s, %lld tiles not written): run it again", e.n[0], e.sText.c_str(),
                      e.n[1]);
      }
      return Format("shard %lld did not complete (%s): run it again", e.n[0], e.sText.c_str());
    case ErrorCode::BlockClaimedTwice:
      // The block stands in n[2] and n[3], and the shards are printed n[1] first, then n[0].
      // BlockInNoShard has its block in the same two slots and ignores n[0] and n[1].
      return Format("block (%lld, %lld) is claimed by shards %lld and %lld", e.n[2], e.n[3], e.n[1], e.n[0]);
    case ErrorCode::BlockInNoShard:
      return Format("block (%lld, %lld) is in no shard", e.n[2], e.n[3]);
    case ErrorCode::ShardTileWrongSize:
      // The tile, n[1], is named before its shard, n[0]. A non-zero n[4] makes n[3] an upper
      // limit: 3000 reads as "a tile has 1 to 3000", otherwise as "a tile has 3000".
      return Format("tile %lld of shard %lld: its manifest gives %lld bytes, a tile has %s%lld", e.n[1], e.n[0], e.n[2],
                    e.n[4] ? "1 to " : "", e.n[3]);
    case ErrorCode::ShardTileUnreadable:
      return Format("tile %lld of shard %lld: %s", e.n[1], e.n[0], e.cause ? Text(*e.cause).c_str() : "");
    case ErrorCode::ShardTileChanged:
      return Format("tile %lld of shard %lld: the file is not the tile the shard wrote (replaced or changed since): run "
                    "shard %lld again",
                    e.n[1], e.n[0], e.n[0]);
    case ErrorCode::PinholesTooClose:
      return Format("the design fails its gap check: pinholes %lld and %lld come closer than the gap of %g um (the "
                    "least gap is %.4f um)",
                    e.n[0], e.n[1], e.d[0], e.d[1]);
    case ErrorCode::RunIncomplete:
      return Format("the run did not complete: %s", e.sText.c_str());
    case ErrorCode::RunUnfinished:
      return Format("the run did not complete: it began at %s and did not finish (it was stopped by force, or it is "
                    "still running); run it again",
                    e.sText.c_str());
    case ErrorCode::TileMissing:
      return Format("tile %lld: missing", e.n[0]);
    case ErrorCode::TileNotRegular:
      return Format("tile %lld: cannot be read (not a regular file: a pipe, a device, a link or a folder)", e.n[0]);
    case ErrorCode::TileUnreadable:
      return Format("tile %lld: cannot be read (%s)", e.n[0], reason);
    case ErrorCode::TileDigestUnmade:
      return Format("tile %lld: cannot be read (its SHA-256 could not be computed)", e.n[0]);
    // n[1] is the size a tile should have here, but in TileWrongSize it is the size the file has;
    // n[2] is the manifest's figure in both.
    case ErrorCode::TileOversize:
      return Format("tile %lld: larger than the %lld bytes of a tile, the manifest says %lld", e.n[0], e.n[1], e.n[2]);
    case ErrorCode::TileWrongSize:
      return Format("tile %lld: %lld bytes, the manifest says %lld", e.n[0], e.n[1], e.n[2]);
    case ErrorCode::TileBadHeader:
      // With sText the tile is of a named file format and had to decode as a whole; without it
      // only the header is spoken of. n[1] is the tile's edge in pixels in both.
      if (!e.sText.empty()) {
        return Format("tile %lld: its %s file does not decode as a %lld px tile (damaged, or not a tile of this run)",
                      e.n[0], e.sText.c_str(), e.n[1]);
      }
      return Format("tile %lld: its header is not that of a %lld px tile", e.n[0], e.n[1]);
    case ErrorCode::TileWrongDigest:
      return Format("tile %lld: its SHA-256 differs from the manifest's (replaced or changed since)", e.n[0]);
    case ErrorCode::TileNotWritten:
      return Format("tile %lld: the run could not write it", e.n[0]);
    case ErrorCode::TileStray:
      return Format("tile %lld: not written by this run%s", e.n[0], e.n[1] ? " (left from an earlier run)" : "");
    case ErrorCode::TileNeverWalked:
      return Format("tile %lld: the manifest says the run completed, but it never walked this tile", e.n[0]);
    case ErrorCode::MarginMismatch:
      // Each render block places a disc with its own offset, and PlaceCentre rounds the result to
      // float. Under the classic rule a centre at 8388608.5 px with radius 10 becomes 8388608 and
      // gets left = 8388598; in a block with xOffset -8388508 it is 100.5 and left = R(90.5) = 91,
      // which is 8388599 on the raster. So pixels at a disc's edge may differ across a block
      // border. n[3] counts those at no edge, which this cannot explain.
      if (e.n[3] > 0) {
        return Format("tiles %lld and %lld differ on %lld pixels of the margin they share, across a render-block "
                      "border; %lld of them lie at no disc's edge, where no block's rounding of the placement moves "
                      "a pixel",
                      e.n[0], e.n[1], e.n[2], e.n[3]);
      }
      return Format("tiles %lld and %lld differ on %lld pixels of the margin they share", e.n[0], e.n[1], e.n[2]);
    case ErrorCode::RenderDiffers:
      return Format("tile %lld: %lld pixels differ from a fresh render", e.n[0], e.n[1]);
    case ErrorCode::PlanMismatch:
      return Format("the inputs given do not give the manifest's tiles: %lld x %lld tiles of %lld + %lld px, the "
                    "manifest's %lld x %lld of %lld + %lld",
                    e.n[0], e.n[1], e.n[2], e.n[3], e.n[4], e.n[5], e.n[6], e.n[7]);
    case ErrorCode::StoreUnreadable:
      return Format("cannot read the disc store \"%s\": %s", path, reason);
    case ErrorCode::StoreInvalid:
      return Format("\"%s\" is not a sound disc store for these settings: %s", path, StoreFaultEnglish(e.n[0]));
    case ErrorCode::StoreWriteFailed:
      return Format("cannot write the disc store \"%s\": %s", path, reason);
    case ErrorCode::StoreCannotServe:
      return Format("%s reads the circle list itself, not a disc store (\"%s\"): give the list", e.sText.c_str(), path);
    case ErrorCode::FolderOtherFormat:
      // sText is the format found in the folder, sField the one that belongs there; swapped, the
      // sentence would send the user the wrong way.
      return Format("the folder \"%s\" holds %lld %s tiles where %s tiles go: a folder holds tiles of one format "
                    "(give another folder, or remove those tiles)",
                    path, e.n[0], e.sText.c_str(), e.sField.c_str());
    case ErrorCode::TileEncodeFailed:
      return Format("cannot encode the tile %s as %s (%s)", path, e.sText.c_str(), e.sField.c_str());
    case ErrorCode::CsvHeaderInvalid:
      return Format("the CSV table \"%s\" has a header that names its columns, but %s", path, e.sText.c_str());
    case ErrorCode::LayoutInvalid:
      // n[1] gives the unit of n[0]: 0 a byte offset, 1 a line. Other values have no place to
      // name, and n[0] is left out.
      if (e.n[1] == 0) return Format("the layout %s cannot be read: %s (at byte %lld)", path, e.sText.c_str(), e.n[0]);
      if (e.n[1] == 1) return Format("the layout %s cannot be read: %s (line %lld)", path, e.sText.c_str(), e.n[0]);
      return Format("the layout %s cannot be read: %s", path, e.sText.c_str());
    case ErrorCode::LayoutTooManyDiscs:
      // An infinite count is caught first. n[0] above 0 is the memory bound behind the limit d[1],
      // and raising it helps; otherwise the limit is what a run can take and no option is offered.
      // %.15g prints whole counts in full up to 15 digits, where %g would show 1234567 as
      // 1.23457e+06.
      if (!std::isfinite(e.d[0])) {
        return Format("the layout %s places its cells into more discs than can be counted (more than the %.15g a "
                      "run can take)", path, e.d[1]);
      }
      if (e.n[0] > 0) {
        return Format("the layout %s flattens to %.15g discs, more than the %.15g the memory bound of %.0f MiB allows "
                      "(raise it with --max-memory)",
                      path, e.d[0], e.d[1], MiB(e.n[0]));
      }
      return Format("the layout %s flattens to %.15g discs, more than the %.15g a run can take", path, e.d[0], e.d[1]);
    case ErrorCode::LayoutNotCircles:
      return Format("the layout %s holds %lld shapes that are not discs: %s (--skip-non-circles leaves them out)",
                    path, e.n[0], e.sText.c_str());
    case ErrorCode::LayoutUnwritable:
      return Format("cannot write the layout %s: %s", path, e.sText.c_str());
    case ErrorCode::ShardMissing:
      return Format("shard %lld of %lld is missing (no %s): run it", e.n[0], e.n[1], path);
    case ErrorCode::FocusNotAtFocal:
      // The argument order is d[0], d[2], d[1]: the peak, the depth of focus, then the focal
      // length, which the Chinese text names before the depth. A non-zero n[0] tells that the peak
      // sits at an end of the distances checked, so a higher one may lie outside them.
      return Format("the on-axis peak is at %.3f um, not within a depth of focus (%.3g um) of the focal length %g um%s",
                    e.d[0], e.d[2], e.d[1],
                    e.n[0] ? " (at an end of the distances checked: the curve rises beyond them)" : "");
    case ErrorCode::SyncFailed:
      return Format("cannot make what was written in %s durable: the system reports that data did not reach the "
                    "disk (%s)", path, reason);
    case ErrorCode::OutputOverwrites:
      // n[0] picks the conflict. A value that matches none of the three tests gets the last text,
      // in which sText is the other name of the same file.
      if (e.n[0] == static_cast<long long>(Error::Overwrites::Input)) {
        return Format("%s %s names the input %s: an output never replaces an input (give another path)", field,
                      path, e.sText.c_str());
      }
      if (e.n[0] == static_cast<long long>(Error::Overwrites::FolderFile)) {
        return Format("%s %s names a file of the output folder %s that the run writes or records (a tile, a "
                      "manifest or the stage job file): give a path outside it or another name",
                      field, path, e.sText.c_str());
      }
      // Here the input is what has to move: sText is the input, sPath the folder holding it, and
      // sField stands in brackets, while the other texts of this code open with sField and sPath
      // as the output.
      if (e.n[0] == static_cast<long long>(Error::Overwrites::InputInFolder)) {
        return Format("the input %s lies in the folder %s (%s) under a name a run writes or removes (a tile, a "
                      "manifest): move it or give another folder",
                      e.sText.c_str(), path, field);
      }
      return Format("%s %s names the same file as %s: give each output its own path", field, path,
                    e.sText.c_str());
    case ErrorCode::OutputNotRegular:
      return Format("%s exists and is not a regular file (a device, a pipe, a socket or a folder): the %s is not "
                    "written there", path, field);
    case ErrorCode::NoDiscOnRaster:
      // n[1] of 0 leaves the discs' own bounds, d[0] to d[3], unprinted; the raster's, d[4] to
      // d[7], are given in both texts.
      if (e.n[1] == 0) {
        return Format("no disc of %s lands on the raster (x %g to %g, y %g to %g in layout units): %lld discs, all "
                      "outside; check the layout's unit and the settings' offsets",
                      path, e.d[4], e.d[5], e.d[6], e.d[7], e.n[0]);
      }
      return Format("no disc of %s lands on the raster: its %lld discs lie within x %g to %g, y %g to %g and the "
                    "raster spans x %g to %g, y %g to %g (layout units); check the layout's unit and the settings' "
                    "offsets",
                    path, e.n[0], e.d[0], e.d[1], e.d[2], e.d[3], e.d[4], e.d[5], e.d[6], e.d[7]);
    case ErrorCode::ScratchTooSmall:
      // 1 << 30 is the number of bytes in a GiB and still fits a 32-bit int. The casts make the
      // division one of doubles: 1610612736 bytes print as 1.5, where an integer division would
      // give 1.
      return Format("the layout places %.15g discs: sorting them into a disc store needs about %.1f GiB of scratch "
                    "space in %s, which has %.1f GiB free (give a place with room through TMPDIR, or fewer discs)",
                    e.d[0], static_cast<double>(e.n[0]) / (1 << 30), path, static_cast<double>(e.n[1]) / (1 << 30));
    case ErrorCode::TilesOfOtherList:
      return Format("\"%s\" is not the circle list these tiles were made from: its SHA-256 is %s, the run's manifest "
                    "records %s",
                    path, e.sText.c_str(), field);
  }
  // A code without a case gives the empty string, the same as None, so a caller cannot tell the
  // two apart by the text.
  return {};
}


}  // namespace

std::string EnglishText(const Error& error) { return Text(error); }

}  // namespace halvex
