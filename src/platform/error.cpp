/*
 * Builds the Error values that the rest of the program reports, and gives each code a text name
 * for scripts. Each factory packs its arguments into one general record: whole numbers, flags and
 * enum values into n, measured values into d, and strings into sPath, sField and sText. A slot has
 * no meaning of its own: what n[0] or sText holds depends on the code, and sometimes on which
 * factory set that code. Whoever words or reads an Error therefore relies on the order of slots
 * chosen here, so a change of order has to be made on both sides together. Nothing here checks the
 * figures or decides whether something is an error; the callers have done that.
 */
#include "platform/error.h"

#include <initializer_list>

namespace halvex {

// Fills the record directly instead of going through Make, since a failed system call has no
// figures beyond its error number. The number is an argument, not read from errno here, so the
// caller has to save it before any other call, such as one that builds the path, can change it.
Error SystemError(ErrorCode code, std::string path, int error) {
  Error e;
  e.code = code;
  e.sPath = std::move(path);
  e.nErrno = error;
  return e;
}

// Returns a string literal, so the pointer stays valid for the whole run and must not be freed.
// Scripts may compare these names, and several are worded differently from their enumerator
// (WorkStopped gives "stopped", ListNotRegular gives "circle-list-not-a-file"), so renaming an
// enumerator should leave its text as it is.
const char* ErrorCodeName(ErrorCode code) {
  // The switch has no default label, which lets a compiler that warns about unhandled enumerators
  // point at a newly added code that has no name yet.
  switch (code) {
    case ErrorCode::None: return "none";
    case ErrorCode::OutputPathTooShort: return "output-path-too-short";
    case ErrorCode::OutputPathTooLong: return "output-path-too-long";
    case ErrorCode::TileNameTooLong: return "tile-name-too-long";
    case ErrorCode::SettingsUnreadable: return "settings-unreadable";
    case ErrorCode::CircleListUnreadable: return "circle-list-unreadable";
    case ErrorCode::TileSizeNotPositive: return "tile-size-not-positive";
    case ErrorCode::BlockTilesNotPositive: return "block-tiles-not-positive";
    case ErrorCode::MarginNegative: return "margin-negative";
    case ErrorCode::ScaleNotPositive: return "scale-not-positive";
    case ErrorCode::ExtentNotFinite: return "extent-not-finite";
    case ErrorCode::NoTiles: return "no-tiles";
    case ErrorCode::TooManyTiles: return "too-many-tiles";
    case ErrorCode::TileNumbersOverflow: return "tile-numbers-overflow";
    case ErrorCode::RasterTooLarge: return "raster-too-large";
    case ErrorCode::TileFileTooLarge: return "tile-file-too-large";
    case ErrorCode::MemoryBound: return "memory-bound";
    case ErrorCode::FolderFailed: return "folder-failed";
    case ErrorCode::StaleNotRemoved: return "stale-tiles-not-removed";
    case ErrorCode::NoMemory: return "no-memory";
    case ErrorCode::DiskFull: return "disk-full";
    case ErrorCode::TileWriteFailed: return "tile-write-failed";
    case ErrorCode::FolderUnreadable: return "folder-unreadable";
    case ErrorCode::ReportWriteFailed: return "report-write-failed";
    case ErrorCode::ManifestUnreadable: return "manifest-unreadable";
    case ErrorCode::ManifestInvalid: return "manifest-invalid";
    case ErrorCode::CircleListTooLarge: return "circle-list-too-large";
    case ErrorCode::CircleListStopped: return "circle-list-stopped";
    case ErrorCode::CircleListNoDiscs: return "circle-list-no-discs";
    case ErrorCode::ListNotRegular: return "circle-list-not-a-file";
    case ErrorCode::OffsetNotFinite: return "offset-not-finite";
    case ErrorCode::SettingsLineShort: return "settings-line-short";
    case ErrorCode::SettingsValueOutOfRange: return "settings-value-out-of-range";
    case ErrorCode::OutputFolderUnsound: return "output-folder-unsound";
    case ErrorCode::FolderBusy: return "folder-busy";
    // The same name as MemoryBound on purpose of the mapping: the two codes cannot be told apart
    // by name, and they keep need and bound in different slots (n[2] and n[3] there, n[0] and n[1]
    // here). Code that reads the figures has to look at the code itself.
    case ErrorCode::MemoryBoundIndex: return "memory-bound";
    case ErrorCode::SieveParamsInvalid: return "sieve-params-invalid";
    case ErrorCode::ShardInvalid: return "shard-invalid";
    case ErrorCode::NoShardManifests: return "no-shard-manifests";
    case ErrorCode::ShardsMixed: return "shards-mixed";
    case ErrorCode::WorkerFailed: return "worker-failed";
    case ErrorCode::DigestFailed: return "digest-failed";
    case ErrorCode::InputIsDevice: return "input-is-device";
    case ErrorCode::NotRegularFile: return "not-a-regular-file";
    case ErrorCode::TooManyShards: return "too-many-shards";
    case ErrorCode::SieveTooLarge: return "sieve-too-large";
    case ErrorCode::SieveNoPinholes: return "sieve-no-pinholes";
    case ErrorCode::FocusTableTooLarge: return "focus-table-too-large";
    case ErrorCode::CircleListNoPinholes: return "circle-list-no-pinholes";
    case ErrorCode::FidelityReportUnreadable: return "fidelity-report-unreadable";
    case ErrorCode::FidelityReportInvalid: return "fidelity-report-invalid";
    case ErrorCode::PngEncodeFailed: return "png-encode-failed";
    case ErrorCode::WorkStopped: return "stopped";
    case ErrorCode::PinholesTooClose: return "pinholes-too-close";
    case ErrorCode::ShardManifestBad: return "shard-manifest-bad";
    case ErrorCode::ShardManifestNamesOther: return "shard-manifest-names-other";
    case ErrorCode::ShardOtherSettings: return "shard-other-settings";
    case ErrorCode::ShardOtherList: return "shard-other-list";
    case ErrorCode::ShardOtherTool: return "shard-other-tool";
    case ErrorCode::ShardsOverBlocks: return "shards-over-blocks";
    case ErrorCode::ShardIncomplete: return "shard-incomplete";
    case ErrorCode::BlockClaimedTwice: return "block-claimed-twice";
    case ErrorCode::BlockInNoShard: return "block-in-no-shard";
    case ErrorCode::ShardTileWrongSize: return "shard-tile-wrong-size";
    case ErrorCode::ShardTileUnreadable: return "shard-tile-unreadable";
    case ErrorCode::ShardTileChanged: return "shard-tile-changed";
    case ErrorCode::RunIncomplete: return "run-incomplete";
    case ErrorCode::RunUnfinished: return "run-unfinished";
    case ErrorCode::TileMissing: return "tile-missing";
    case ErrorCode::TileNotRegular: return "tile-not-a-regular-file";
    case ErrorCode::TileUnreadable: return "tile-unreadable";
    case ErrorCode::TileDigestUnmade: return "tile-digest-failed";
    case ErrorCode::TileOversize: return "tile-oversize";
    case ErrorCode::TileWrongSize: return "tile-wrong-size";
    case ErrorCode::TileBadHeader: return "tile-bad-header";
    case ErrorCode::TileWrongDigest: return "tile-wrong-digest";
    case ErrorCode::TileNotWritten: return "tile-not-written";
    case ErrorCode::TileStray: return "tile-stray";
    case ErrorCode::TileNeverWalked: return "tile-never-walked";
    case ErrorCode::MarginMismatch: return "margin-mismatch";
    case ErrorCode::RenderDiffers: return "render-differs";
    case ErrorCode::PlanMismatch: return "plan-mismatch";
    case ErrorCode::StoreUnreadable: return "store-unreadable";
    case ErrorCode::StoreInvalid: return "store-invalid";
    case ErrorCode::StoreWriteFailed: return "store-write-failed";
    case ErrorCode::StoreCannotServe: return "store-cannot-serve";
    case ErrorCode::FolderOtherFormat: return "folder-other-format";
    case ErrorCode::TileEncodeFailed: return "tile-encode-failed";
    case ErrorCode::CsvHeaderInvalid: return "csv-header-invalid";
    case ErrorCode::LayoutInvalid: return "layout-invalid";
    case ErrorCode::LayoutTooManyDiscs: return "layout-too-many-discs";
    case ErrorCode::LayoutNotCircles: return "layout-not-circles";
    case ErrorCode::LayoutUnwritable: return "layout-unwritable";
    case ErrorCode::ShardMissing: return "shard-missing";
    case ErrorCode::FocusNotAtFocal: return "no-focus-at-focal-length";
    case ErrorCode::SyncFailed: return "sync-failed";
    case ErrorCode::OutputOverwrites: return "output-overwrites";
    case ErrorCode::OutputNotRegular: return "output-not-regular";
    case ErrorCode::NoDiscOnRaster: return "no-disc-on-raster";
    case ErrorCode::ScratchTooSmall: return "scratch-too-small";
    case ErrorCode::TilesOfOtherList: return "tiles-of-other-list";
  }
  // Reached for a value that matches no case, such as an integer cast to ErrorCode, so the caller
  // gets a printable string and never a null pointer.
  return "unknown";
}

namespace {

// Copies the lists into n and d from slot 0 upwards; slots beyond the end of a list keep what a
// default Error holds. The copy has no bounds check, so a list must not be longer than its array.
// PlanMismatch passes the longest one, eight whole numbers.
Error Make(ErrorCode code, std::initializer_list<long long> n = {}, std::initializer_list<double> d = {}) {
  Error e;
  e.code = code;
  std::size_t i = 0;
  for (const long long v : n) e.n[i++] = v;
  // Both arrays are filled from their own slot 0, so the counter starts again: {axis} with {value,
  // tiles} gives n[0], d[0] and d[1], not d[1] and d[2].
  i = 0;
  for (const double v : d) e.d[i++] = v;
  return e;
}

// Takes the Error by value and hands it back, so calls can be nested around Make in a single
// return statement; a temporary passed in is moved along, not copied.
Error WithPath(Error e, std::string path) {
  e.sPath = std::move(path);
  return e;
}

Error WithField(Error e, std::string field) {
  e.sField = std::move(field);
  return e;
}

}  // namespace

Error Error::OutputPathTooShort(std::string path, long long minimum) {
  return WithPath(Make(ErrorCode::OutputPathTooShort, {minimum}), std::move(path));
}
Error Error::OutputPathTooLong(std::string path, long long length, long long limit) {
  return WithPath(Make(ErrorCode::OutputPathTooLong, {length, limit}), std::move(path));
}
Error Error::TileNameTooLong(std::string path, long long limit) {
  return WithPath(Make(ErrorCode::TileNameTooLong, {limit}), std::move(path));
}
// Serves several codes that concern one whole-number setting, so the caller picks the code. The
// setting's name goes to sField and the rejected value to n[0].
Error Error::SettingsField(ErrorCode code, std::string field, long long value) {
  return WithField(Make(code, {value}), std::move(field));
}
// The empty first list matters: without it the three values would be taken as the list for n,
// which holds whole numbers, instead of going to d.
Error Error::ScaleNotPositive(double scale, double refPixels, double refLength) {
  return Make(ErrorCode::ScaleNotPositive, {}, {scale, refPixels, refLength});
}
Error Error::ExtentNotFinite(std::string field, double value) {
  return WithField(Make(ErrorCode::ExtentNotFinite, {}, {value}), std::move(field));
}
Error Error::NoTiles(std::string field, double value, int axis) {
  return WithField(Make(ErrorCode::NoTiles, {axis}, {value}), std::move(field));
}
// The tile count travels as a double in d[1], so a count too large for a long long can still be
// reported. The axis is a whole number and goes to n[0], although it is the last argument.
Error Error::TooManyTiles(std::string field, double value, double tiles, int axis) {
  return WithField(Make(ErrorCode::TooManyTiles, {axis}, {value, tiles}), std::move(field));
}
Error Error::TileNumbersOverflow(long long tilesX, long long tilesY) {
  return Make(ErrorCode::TileNumbersOverflow, {tilesX, tilesY});
}
Error Error::RasterTooLarge(long long rasterX, long long rasterY, long long blockWidth, long long blockHeight,
                            long long tileEdge) {
  return Make(ErrorCode::RasterTooLarge, {rasterX, rasterY, blockWidth, blockHeight, tileEdge});
}
Error Error::TileFileTooLarge(long long tileEdge) { return Make(ErrorCode::TileFileTooLarge, {tileEdge}); }
// The flag becomes 1 or 0 in n[4], after the size and the two byte figures, because the record has
// no slots for bools.
Error Error::MemoryBound(long long width, long long height, long long need, long long bound, bool wholeBlock) {
  return Make(ErrorCode::MemoryBound, {width, height, need, bound, wholeBlock ? 1 : 0});
}
Error Error::NoMemory(long long width, long long height) { return Make(ErrorCode::NoMemory, {width, height}); }
Error Error::CircleListTooLarge(std::string path, long long discs, long long bound) {
  return WithPath(Make(ErrorCode::CircleListTooLarge, {discs, bound}), std::move(path));
}
// One of three factories that set CircleListNoDiscs. Here n[1] is 0 or 1 for the UTF-16 flag,
// while CircleListNotText puts a ListLook value in the same slot, so the two numberings meet there
// and ListLook cannot be renumbered without looking at both.
Error Error::CircleListNoDiscs(std::string path, long long skipped, bool looksUtf16) {
  return WithPath(Make(ErrorCode::CircleListNoDiscs, {skipped, looksUtf16 ? 1 : 0}), std::move(path));
}
Error Error::CircleListNotText(std::string path, long long skipped, ListLook look, std::string format,
                               std::string formatOption) {
  // The strings are what sets this apart from a plain CircleListNoDiscs: sText holds the format
  // and sField the option that goes with it, so here sField is not the name of a setting.
  Error e = WithPath(Make(ErrorCode::CircleListNoDiscs, {skipped, static_cast<long long>(look)}), std::move(path));
  e.sText = std::move(format);
  e.sField = std::move(formatOption);
  return e;
}
Error Error::LayoutShapesLeftOut(std::string path, long long otherLayers, std::string layers, long long notDiscs) {
  // The two leading zeros fill the slots that the other CircleListNoDiscs factories use for the
  // skipped count and the look of the file, so the layout counts land in n[2] and n[3] and cannot
  // be mistaken for them.
  Error e = WithPath(Make(ErrorCode::CircleListNoDiscs, {0, 0, otherLayers, notDiscs}), std::move(path));
  e.sField = std::move(layers);
  return e;
}
Error Error::OffsetNotFinite(std::string field, double value) {
  return WithField(Make(ErrorCode::OffsetNotFinite, {}, {value}), std::move(field));
}
Error Error::SettingsLineShort(std::string path, int line, long long gave, long long needs, std::string text) {
  return WithField(WithPath(Make(ErrorCode::SettingsLineShort, {line, gave, needs}), std::move(path)), std::move(text));
}
Error Error::MemoryBoundIndex(long long need, long long bound, Needs what, long long count) {
  return Make(ErrorCode::MemoryBoundIndex, {need, bound, static_cast<long long>(what), count});
}
Error Error::SieveParamsInvalid(std::string option, std::string mustBe, double value) {
  Error e = WithField(Make(ErrorCode::SieveParamsInvalid, {}, {value}), std::move(option));
  e.sText = std::move(mustBe);
  return e;
}
Error Error::ShardInvalid(long long shard, long long count) { return Make(ErrorCode::ShardInvalid, {shard, count}); }
Error Error::TooManyShards(long long shards, long long blocks) {
  return Make(ErrorCode::TooManyShards, {shards, blocks});
}
// The slots do not follow the argument order: pinholes comes first but is a double and goes to
// d[0], while bytes, bound and zone become n[0], n[1] and n[2].
Error Error::SieveTooLarge(double pinholes, long long bytes, long long bound, long long zone) {
  return Make(ErrorCode::SieveTooLarge, {bytes, bound, zone}, {pinholes});
}
Error Error::SieveNoPinholes(long long zonesBelow, long long zonesTooSparse) {
  return Make(ErrorCode::SieveNoPinholes, {zonesBelow, zonesTooSparse});
}
Error Error::FocusTableTooLarge(long long bytes, long long bound, double reach, double nearest) {
  return Make(ErrorCode::FocusTableTooLarge, {bytes, bound}, {reach, nearest});
}
Error Error::CircleListNoPinholes(std::string path, long long discs, long long notFinite, long long noSize) {
  return WithPath(Make(ErrorCode::CircleListNoPinholes, {discs, notFinite, noSize}), std::move(path));
}
Error Error::FidelityReportInvalid(std::string path, long long line, std::string what) {
  Error e = WithPath(Make(ErrorCode::FidelityReportInvalid, {line}), std::move(path));
  e.sText = std::move(what);
  return e;
}
Error Error::PinholesTooClose(long long first, long long second, double gap, double least) {
  return Make(ErrorCode::PinholesTooClose, {first, second}, {gap, least});
}
// The reason the shard's manifest was refused is kept as a whole Error behind a shared pointer,
// since an Error cannot contain another by value. Copies of the outer error share that one cause,
// which is const and so cannot change under them. Any path or errno of the failure is in the
// cause, not in the outer record.
Error Error::ShardManifestBad(int shard, Error cause) {
  Error e = Make(ErrorCode::ShardManifestBad, {shard});
  e.cause = std::make_shared<const Error>(std::move(cause));
  return e;
}
Error Error::ShardManifestNamesOther(int shard, int named, int count) {
  return Make(ErrorCode::ShardManifestNamesOther, {shard, named, count});
}
Error Error::ShardOtherSettings(int shard, int other) { return Make(ErrorCode::ShardOtherSettings, {shard, other}); }
// The digest of the shard named in n[0] goes to sText and that of the shard in n[1] to sField.
// ShardOtherTool pairs its two strings in the same way, so swapping the shard numbers means
// swapping the strings too.
Error Error::ShardOtherList(int shard, int other, std::string sha256, std::string otherSha256) {
  Error e = WithField(Make(ErrorCode::ShardOtherList, {shard, other}), std::move(otherSha256));
  e.sText = std::move(sha256);
  return e;
}
Error Error::ShardOtherTool(int shard, int other, std::string tool, std::string otherTool) {
  Error e = WithField(Make(ErrorCode::ShardOtherTool, {shard, other}), std::move(otherTool));
  e.sText = std::move(tool);
  return e;
}
Error Error::ShardsOverBlocks(long long shards, long long blocks) {
  return Make(ErrorCode::ShardsOverBlocks, {shards, blocks});
}
Error Error::ShardIncomplete(int shard, std::string outcome, long long notWritten) {
  Error e = Make(ErrorCode::ShardIncomplete, {shard, notWritten});
  e.sText = std::move(outcome);
  return e;
}
Error Error::BlockClaimedTwice(int shard, int other, int bx, int by) {
  return Make(ErrorCode::BlockClaimedTwice, {shard, other, bx, by});
}
// No shard is involved, so the first two slots are zeros that only hold the place: bx and by stay
// in n[2] and n[3], where BlockClaimedTwice has them. The zeros must not be read as shard 0.
Error Error::BlockInNoShard(int bx, int by) { return Make(ErrorCode::BlockInNoShard, {0, 0, bx, by}); }
Error Error::ShardTileWrongSize(int shard, long long tile, long long bytes, long long tileBytes, bool most) {
  return Make(ErrorCode::ShardTileWrongSize, {shard, tile, bytes, tileBytes, most ? 1 : 0});
}
// For the shard tile errors the shard comes first and the tile is in n[1], unlike the plain tile
// errors further down, which have the tile in n[0].
Error Error::ShardTileUnreadable(int shard, long long tile, Error cause) {
  Error e = Make(ErrorCode::ShardTileUnreadable, {shard, tile});
  e.cause = std::make_shared<const Error>(std::move(cause));
  return e;
}
Error Error::ShardTileChanged(int shard, long long tile) { return Make(ErrorCode::ShardTileChanged, {shard, tile}); }

// For codes that need nothing but the tile. The tile is in n[0] here as in the other factories for
// tiles of a single folder, which lets one reader take it from there whatever the kind of problem.
Error Error::OfTile(ErrorCode code, long long tile) { return Make(code, {tile}); }
Error Error::TileUnreadable(long long tile, int error) {
  Error e = Make(ErrorCode::TileUnreadable, {tile});
  e.nErrno = error;
  return e;
}
// Shared by the codes that compare a tile's size with the manifest's, which is why the code is an
// argument. The size found is n[1] and the manifest's is n[2]; swapped, a message would blame the
// wrong side.
Error Error::TileSize(ErrorCode code, long long tile, long long bytes, long long manifestBytes) {
  return Make(code, {tile, bytes, manifestBytes});
}
Error Error::TileBadHeader(long long tile, long long edge, std::string undecoded) {
  Error e = Make(ErrorCode::TileBadHeader, {tile, edge});
  e.sText = std::move(undecoded);
  return e;
}
Error Error::TileStray(long long tile, bool leftEarlier) {
  return Make(ErrorCode::TileStray, {tile, leftEarlier ? 1 : 0});
}
// Has no code of its own: it is a ManifestInvalid with n[0] set to 1, so its name is still
// "manifest-invalid" and only that slot tells a shard's manifest apart.
Error Error::ManifestOfShard(std::string path) {
  return WithPath(Make(ErrorCode::ManifestInvalid, {1}), std::move(path));
}
Error Error::RunIncomplete(std::string outcome) {
  Error e = Make(ErrorCode::RunIncomplete);
  e.sText = std::move(outcome);
  return e;
}
// Uses sText like RunIncomplete, but for when the run started, not for its outcome, so the two
// codes cannot share the wording around that string.
Error Error::RunUnfinished(std::string started) {
  Error e = Make(ErrorCode::RunUnfinished);
  e.sText = std::move(started);
  return e;
}
// Tiles 12 and 13 that differ in 5 pixels, all of them at a disc's edge, give n = {12, 13, 5, 0}.
// The last figure counts the pixels at no disc's edge and is part of what decides whether the pair
// is a problem or only a block border difference; that choice is made by the caller, as the code
// is the same for both.
Error Error::MarginMismatch(long long tile, long long other, long long pixels, long long notAtEdge) {
  return Make(ErrorCode::MarginMismatch, {tile, other, pixels, notAtEdge});
}
// The pixel count is in n[1] here but in n[2] for MarginMismatch, where the second tile comes
// between, so a reader has to pick the slot by code.
Error Error::RenderDiffers(long long tile, long long pixels) { return Make(ErrorCode::RenderDiffers, {tile, pixels}); }
// Taking references to arrays of four makes the compiler refuse any other length. The plan from
// the inputs fills n[0] to n[3] and the manifest's n[4] to n[7], so figure k is compared with
// figure k + 4.
Error Error::PlanMismatch(const long long (&given)[4], const long long (&manifest)[4]) {
  return Make(ErrorCode::PlanMismatch, {given[0], given[1], given[2], given[3], manifest[0], manifest[1], manifest[2],
                                        manifest[3]});
}

Error Error::StoreInvalid(std::string path, StoreFault fault) {
  return WithPath(Make(ErrorCode::StoreInvalid, {static_cast<long long>(fault)}), std::move(path));
}

Error Error::StoreCannotServe(std::string path, std::string what) {
  Error e = WithPath(Make(ErrorCode::StoreCannotServe, {}), std::move(path));
  e.sText = std::move(what);
  return e;
}

// The format found in the folder goes to sText and the one asked for to sField; both are plain
// strings, so the compiler will not notice if they are swapped.
Error Error::FolderOtherFormat(std::string folder, std::string held, std::string wanted, long long tiles) {
  Error e = WithPath(Make(ErrorCode::FolderOtherFormat, {tiles}), std::move(folder));
  e.sText = std::move(held);
  e.sField = std::move(wanted);
  return e;
}

Error Error::CsvHeaderInvalid(std::string path, std::string what) {
  Error e = WithPath(Make(ErrorCode::CsvHeaderInvalid, {}), std::move(path));
  e.sText = std::move(what);
  return e;
}

Error Error::LayoutInvalid(std::string path, std::string what, long long at, Where where) {
  Error e = WithPath(Make(ErrorCode::LayoutInvalid, {at, static_cast<long long>(where)}), std::move(path));
  e.sText = std::move(what);
  return e;
}

Error Error::LayoutTooManyDiscs(std::string path, long double discs, long double most, long long bound) {
  Error e = WithPath(Make(ErrorCode::LayoutTooManyDiscs, {bound}), std::move(path));
  // The counts arrive as long double and are rounded to double to fit d, so above 2^53 they may no
  // longer be exact to the last disc. That leaves them fit for a message, not for further
  // counting.
  e.d[0] = static_cast<double>(discs);
  e.d[1] = static_cast<double>(most);
  return e;
}

Error Error::LayoutNotCircles(std::string path, long long count, std::string which) {
  Error e = WithPath(Make(ErrorCode::LayoutNotCircles, {count}), std::move(path));
  e.sText = std::move(which);
  return e;
}

Error Error::LayoutUnwritable(std::string path, std::string why) {
  Error e = WithPath(Make(ErrorCode::LayoutUnwritable, {}), std::move(path));
  e.sText = std::move(why);
  return e;
}

Error Error::ShardMissing(std::string manifest, long long shard, long long count) {
  return WithPath(Make(ErrorCode::ShardMissing, {shard, count}), std::move(manifest));
}

// The flag atEnd is the last argument but the only whole number, so it sits alone in n[0], while
// the three lengths keep their order in d.
Error Error::FocusNotAtFocal(double peak, double focal, double depthOfFocus, bool atEnd) {
  return Make(ErrorCode::FocusNotAtFocal, {atEnd ? 1 : 0}, {peak, focal, depthOfFocus});
}

// The digest of the list given goes to sText and the one the run recorded to sField, with the
// list's path in sPath.
Error Error::TilesOfOtherList(std::string list, std::string sha256, std::string runSha256) {
  Error e = WithPath(Make(ErrorCode::TilesOfOtherList, {}), std::move(list));
  e.sText = std::move(sha256);
  e.sField = std::move(runSha256);
  return e;
}

// The reason is in sField here because sText already holds the format; in LayoutUnwritable the
// reason is in sText.
Error Error::TileEncodeFailed(std::string path, std::string format, std::string why) {
  Error e = WithPath(Make(ErrorCode::TileEncodeFailed, {}), std::move(path));
  e.sText = std::move(format);
  e.sField = std::move(why);
  return e;
}

// Uses all three strings: sPath is the output that would do the overwriting, sField the option it
// was given with, and sText the other party, whose kind is the Overwrites value in n[0].
Error Error::OutputOverwrites(std::string output, std::string option, Overwrites what, std::string other) {
  Error e = WithField(WithPath(Make(ErrorCode::OutputOverwrites, {static_cast<long long>(what)}), std::move(output)),
                      std::move(option));
  e.sText = std::move(other);
  return e;
}
Error Error::OutputNotRegular(std::string path, std::string what) {
  return WithField(WithPath(Make(ErrorCode::OutputNotRegular), std::move(path)), std::move(what));
}
Error Error::NoDiscOnRaster(std::string path, long long discs, bool discsKnown, const double (&discs4)[4],
                            const double (&raster4)[4]) {
  Error e = WithPath(Make(ErrorCode::NoDiscOnRaster, {discs, discsKnown ? 1 : 0}), std::move(path));
  // Fills the two halves of d side by side, so d must have eight slots: for k = 1, d[1] takes the
  // discs' figure and d[5] the raster's. The discs' four are copied even when discsKnown is false,
  // so n[1] has to be looked at before they are used.
  for (int k = 0; k < 4; ++k) {
    e.d[k] = discs4[k];
    e.d[4 + k] = raster4[k];
  }
  return e;
}
// The byte figures stay whole numbers in n, while the disc count is a double and goes to d[0];
// sPath holds the place that was short of room.
Error Error::ScratchTooSmall(std::string place, long long need, long long free, double discs) {
  return WithPath(Make(ErrorCode::ScratchTooSmall, {need, free}, {discs}), std::move(place));
}

}  // namespace halvex
