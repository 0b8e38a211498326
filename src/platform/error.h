// The one error type of the core: a code and the values it names. Nothing in
// the core makes a sentence out of it; the front ends ask ErrorText (messages/messages.h)
// for one in their language, and the command line's JSON carries ErrorCodeName.
#pragma once

#include <memory>
#include <string>

namespace halvex {

// Each code names the fields of Error it fills.
enum class ErrorCode {
  None,
  OutputPathTooShort,     // sPath; n[0] the minimum length
  OutputPathTooLong,      // sPath; n[0] its length, n[1] the limit
  TileNameTooLong,        // sPath the longest tile path; n[0] the limit
  SettingsUnreadable,     // sPath; nErrno
  CircleListUnreadable,   // sPath; nErrno
  TileSizeNotPositive,    // sField; n[0] the value
  BlockTilesNotPositive,  // sField; n[0] the value
  MarginNegative,         // sField; n[0] the value
  ScaleNotPositive,       // d[0] dScale, d[1] fRefPixels, d[2] fRefLength
  ExtentNotFinite,        // sField; d[0] the value
  NoTiles,                // sField; d[0] the value; n[0] the axis (0 = X, 1 = Y)
  TooManyTiles,           // sField; d[0] the value, d[1] the tile count; n[0] the axis
  TileNumbersOverflow,    // n[0], n[1] the tile counts along X and Y
  RasterTooLarge,         // n[0], n[1] raster, n[2], n[3] block, n[4] tile edge, in pixels
  TileFileTooLarge,       // n[0] the tile edge
  MemoryBound,            // n[0] x n[1] the surface, n[2] bytes needed, n[3] the bound;
                          // n[4] 1 for a whole block surface, 0 for a tile window
  FolderFailed,           // sPath; nErrno
  StaleNotRemoved,        // sPath the folder; nErrno
  NoMemory,               // n[0] x n[1] the surface that could not be made (0 x 0: memory ran out elsewhere)
  DiskFull,               // sPath the tile; nErrno
  TileWriteFailed,        // sPath the tile; nErrno
  FolderUnreadable,       // sPath; nErrno
  ReportWriteFailed,      // sPath the manifest, overview or table; nErrno
  ManifestUnreadable,     // sPath; nErrno
  ManifestInvalid,        // sPath; sField what is wrong with it, or n[0] 1: it is a shard's, checked only
                          // once the shards are merged
  CircleListTooLarge,     // sPath; n[0] the discs the memory bound holds, n[1] the bound
  CircleListStopped,      // sPath: the parse was asked to stop
  CircleListNoDiscs,      // sPath; n[0] the lines skipped, n[1] what the file looks like (Error::ListLook: 1
                          // UTF-16; 2 a binary file; 3 a layout of the format sText, --input-format sField);
                          // of a layout, n[2] the shapes on layers --layer (sField) does not read and n[3]
                          // those skipped as not discs
  ListNotRegular,         // sPath: a pipe or device, which the reference walk cannot read again
  OffsetNotFinite,        // sField; d[0] the value
  SettingsLineShort,      // sPath; n[0] the line (1 or 2), n[1] numbers it gave, n[2] it needs; sField the line
  SettingsValueOutOfRange,  // sPath; sField the field; sText the value as written
  OutputFolderUnsound,    // sPath the output path; sField the folder it names
  FolderBusy,             // sPath the folder another run holds
  MemoryBoundIndex,       // n[0] bytes needed, n[1] the bound; n[2] what needs them (0 the records of
                          // n[3] tiles, 1 the index of n[3] disc-block pairs, 2 the overview, 3 the
                          // fidelity report of n[3] discs, 4 a manifest read whole, 5 the n[3] discs
                          // of the largest render block, read from a store)
  SieveParamsInvalid,     // sField the option; sText what it must be; d[0] the value given
  ShardInvalid,           // n[0] the shard, n[1] the count: not 1 <= K <= N
  NoShardManifests,       // sPath the folder holds no shard manifest
  ShardsMixed,            // sPath the folder; sText the counts N of its shard manifests
  WorkerFailed,           // sText what the exception said
  DigestFailed,           // sPath: the SHA-256 of it could not be made (the library failed)
  InputIsDevice,          // sPath: a device other than a terminal, whose text may never end
  NotRegularFile,         // sPath: in a folder of tiles, a pipe, device, link, socket or folder where a file was due
  TooManyShards,          // n[0] the shards asked for, n[1] the render blocks of the plan
  SieveTooLarge,          // d[0] the pinholes the design asks for at most (may be infinite), n[0] the bytes
                          // they need (saturated), n[1] the bound
  SieveNoPinholes,        // n[0] zones whose pinholes are below the smallest diameter, n[1] zones whose
                          // open area holds less than half a pinhole
  FocusTableTooLarge,     // n[0] the bytes one table needs (saturated), n[1] the bound left for it;
                          // d[0] the reach of the pinholes, d[1] the nearest distance, um
  CircleListNoPinholes,   // sPath; n[0] the discs, n[1] of them not finite, n[2] of them of no size
  FidelityReportUnreadable,  // sPath; nErrno
  FidelityReportInvalid,  // sPath; n[0] the line (0: the report as a whole); sText what is wrong, a
                          // phrase after "it": "names disc 0 ..."
  PngEncodeFailed,        // sPath the picture the encoder could not make
  WorkStopped,            // a stop was asked (SIGINT, SIGTERM) before anything was written
  PinholesTooClose,       // n[0], n[1] the first pair (from 1); d[0] the gap, d[1] the least found, um
  // Why shards cannot be merged. n[0] is the shard concerned throughout.
  ShardManifestBad,       // n[0]; cause: why its manifest cannot be taken
  ShardManifestNamesOther,  // n[0]; n[1] of n[2] the shard its manifest names
  ShardOtherSettings,     // n[0]; n[1] the shard whose settings it differs from
  ShardOtherList,         // n[0]; n[1] the other shard; sText its list's SHA-256, sField the other's
  ShardOtherTool,         // n[0]; n[1] the other shard; sText its "tool version (walk walk)", sField the other's
  ShardsOverBlocks,       // n[0] the shard count, n[1] the render blocks of their plan
  ShardIncomplete,        // n[0]; sText its outcome; n[1] its tiles not written
  BlockClaimedTwice,      // n[0], n[1] the shards that claim it; n[2], n[3] the block (bx, by)
  BlockInNoShard,         // n[2], n[3] the block (bx, by)
  ShardTileWrongSize,     // n[0]; n[1] the tile, n[2] the bytes its manifest gives, n[3] a tile's (n[4] 1:
                          // at most)
  ShardTileUnreadable,    // n[0]; n[1] the tile; cause: why
  ShardTileChanged,       // n[0]; n[1] the tile, not as the shard wrote it
  // What a check of a folder of tiles finds. n[0] is the tile concerned, where one is.
  RunIncomplete,          // sText the run's outcome
  RunUnfinished,          // sText when it began (its manifest still says running)
  TileMissing,            // n[0]
  TileNotRegular,         // n[0]: a pipe, device, link or folder where the tile was due
  TileUnreadable,         // n[0]; nErrno
  TileDigestUnmade,       // n[0]: its SHA-256 could not be computed
  TileOversize,           // n[0]; n[1] the bytes of a tile, n[2] the manifest's
  TileWrongSize,          // n[0]; n[1] its bytes, n[2] the manifest's
  TileBadHeader,          // n[0]; n[1] the plan's tile edge, px; sText the format of a file that does not
                          // decode (empty: a BMP header that is not a tile's)
  TileWrongDigest,        // n[0]
  TileNotWritten,         // n[0]: the run could not write it
  TileStray,              // n[0]; n[1] 1 when an earlier run left it
  TileNeverWalked,        // n[0]: a completed run's manifest lists it as not walked
  MarginMismatch,         // n[0], n[1] the neighbours; n[2] the pixels of their shared margin that differ; n[3]
                          // of them, those at a render-block border that lie at no disc's edge (0: not told)
  RenderDiffers,          // n[0]; n[1] the pixels that differ from a fresh render
  PlanMismatch,           // n[0] x n[1] tiles of n[2] + n[3] px from the inputs, n[4] x n[5] of n[6] + n[7]
                          // in the manifest
  // The disc store.
  StoreUnreadable,        // sPath; nErrno
  StoreInvalid,           // sPath; n[0] what is wrong (Error::StoreFault)
  StoreWriteFailed,       // sPath; nErrno
  StoreCannotServe,       // sPath (the store); sText what asked for the list itself
  // Tile formats.
  FolderOtherFormat,      // sPath the folder; sText the format of its tiles, sField the run's; n[0] its tiles
  TileEncodeFailed,       // sPath the tile; sText the format; sField the encoder's reason
  // Layouts in other formats.
  CsvHeaderInvalid,       // sPath; sText what is wrong with its header, a phrase after "it"
  LayoutInvalid,          // sPath; sText what is wrong, a phrase after "it"; n[0] where (n[1] 0: a byte
                          // offset, 1: a line, 2: nowhere in particular)
  LayoutTooManyDiscs,     // sPath; d[0] the discs it flattens to; d[1] the most allowed; n[0] the memory
                          // bound they were weighed against (0: the count alone)
  LayoutNotCircles,       // sPath; n[0] shapes that are not discs; sText their kinds and first positions
  LayoutUnwritable,       // sPath; sText why
  // What a command finds that is not an error of its own work.
  ShardMissing,           // sPath the manifest it lacks; n[0] the shard, n[1] the count
  FocusNotAtFocal,        // d[0] the peak's distance, d[1] the focal length, d[2] the depth of focus, um; n[0] 1
                          // when the peak is at an end of the distances checked
  // The record and the disk.
  SyncFailed,             // sPath the folder or file whose data could not be made durable; nErrno
  OutputOverwrites,       // sPath the output as given, sField its option ("--overview", "STORE"); n[0] what it
                          // would replace (Error::Overwrites); sText the input or other output it names, or the
                          // folder whose file it is
  OutputNotRegular,       // sPath: exists and is not a regular file (a device, a pipe, a folder); sField what was
                          // to be written there
  NoDiscOnRaster,         // sPath the list; n[0] the discs; d[0..3] their extent x0, x1, y0, y1 and d[4..7] the
                          // raster's, in layout units (n[1] 0: the discs' extent is not known)
  ScratchTooSmall,        // sPath the place of the scratch store; n[0] the bytes it needs, n[1] the bytes free
                          // there; d[0] the discs the layout places
  TilesOfOtherList,       // sPath the circle list; sText its SHA-256, sField the one the run's manifest records
};

struct Error {
  ErrorCode code = ErrorCode::None;
  std::string sPath;    // the file or folder concerned
  std::string sField;   // the settings field concerned
  std::string sText;    // text as the user wrote it
  long long n[8] = {};  // integers the code names
  double d[8] = {};     // numbers the code names
  int nErrno = 0;       // the system's reason, where it gave one
  std::shared_ptr<const Error> cause;  // the error behind this one, where the code names one

  explicit operator bool() const { return code != ErrorCode::None; }

  // Named constructors: each code's values by name, written in one place
  // (the sentences read them back by the same layout).
  static Error OutputPathTooShort(std::string path, long long minimum);
  static Error OutputPathTooLong(std::string path, long long length, long long limit);
  static Error TileNameTooLong(std::string path, long long limit);
  // TileSizeNotPositive, BlockTilesNotPositive, MarginNegative.
  static Error SettingsField(ErrorCode code, std::string field, long long value);
  static Error ScaleNotPositive(double scale, double refPixels, double refLength);
  static Error ExtentNotFinite(std::string field, double value);
  static Error NoTiles(std::string field, double value, int axis);
  static Error TooManyTiles(std::string field, double value, double tiles, int axis);
  static Error TileNumbersOverflow(long long tilesX, long long tilesY);
  static Error RasterTooLarge(long long rasterX, long long rasterY, long long blockWidth, long long blockHeight,
                              long long tileEdge);
  static Error TileFileTooLarge(long long tileEdge);
  static Error MemoryBound(long long width, long long height, long long need, long long bound, bool wholeBlock);
  static Error NoMemory(long long width, long long height);
  static Error CircleListTooLarge(std::string path, long long discs, long long bound);
  static Error CircleListNoDiscs(std::string path, long long skipped, bool looksUtf16);
  // What a file read as text that gave no disc looks like, where that says why.
  enum class ListLook { Text = 0, Utf16 = 1, Binary = 2, Layout = 3 };
  // CircleListNoDiscs of a file that does not read as text: `format` the
  // layout format its first bytes tell (as shown, and as --input-format
  // names it) for ListLook::Layout.
  static Error CircleListNotText(std::string path, long long skipped, ListLook look, std::string format = {},
                                 std::string formatOption = {});
  // CircleListNoDiscs of a layout whose every shape was left out: on layers
  // that `layers` (--layer) does not read, or skipped as not discs.
  static Error LayoutShapesLeftOut(std::string path, long long otherLayers, std::string layers, long long notDiscs);
  static Error OffsetNotFinite(std::string field, double value);
  static Error SettingsLineShort(std::string path, int line, long long gave, long long needs, std::string text);
  // What needs the memory of MemoryBoundIndex.
  enum class Needs { TileRecords = 0, DiscIndex = 1, Overview = 2, Fidelity = 3, Manifest = 4, BlockDiscs = 5 };
  static Error MemoryBoundIndex(long long need, long long bound, Needs what, long long count);
  static Error SieveParamsInvalid(std::string option, std::string mustBe, double value);
  static Error ShardInvalid(long long shard, long long count);
  static Error TooManyShards(long long shards, long long blocks);
  // `zone`: 0 for the whole design held at once, or the zone that with the
  // zones held beside it for the gap test would need the bytes.
  static Error SieveTooLarge(double pinholes, long long bytes, long long bound, long long zone = 0);
  static Error SieveNoPinholes(long long zonesBelow, long long zonesTooSparse);
  static Error FocusTableTooLarge(long long bytes, long long bound, double reach, double nearest);
  static Error CircleListNoPinholes(std::string path, long long discs, long long notFinite, long long noSize);
  static Error FidelityReportInvalid(std::string path, long long line, std::string what);
  static Error PinholesTooClose(long long first, long long second, double gap, double least);
  static Error ShardManifestBad(int shard, Error cause);
  static Error ShardManifestNamesOther(int shard, int named, int count);
  static Error ShardOtherSettings(int shard, int other);
  static Error ShardOtherList(int shard, int other, std::string sha256, std::string otherSha256);
  static Error ShardOtherTool(int shard, int other, std::string tool, std::string otherTool);
  static Error ShardsOverBlocks(long long shards, long long blocks);
  static Error ShardIncomplete(int shard, std::string outcome, long long notWritten);
  static Error BlockClaimedTwice(int shard, int other, int bx, int by);
  static Error BlockInNoShard(int bx, int by);
  // `most`: tileBytes is the most a tile of a compressed format may have.
  static Error ShardTileWrongSize(int shard, long long tile, long long bytes, long long tileBytes, bool most = false);
  static Error ShardTileUnreadable(int shard, long long tile, Error cause);
  static Error ShardTileChanged(int shard, long long tile);
  // TileMissing, TileNotRegular, TileDigestUnmade, TileWrongDigest, TileNotWritten, TileNeverWalked.
  static Error OfTile(ErrorCode code, long long tile);
  static Error TileUnreadable(long long tile, int error);
  // TileOversize, TileWrongSize.
  static Error TileSize(ErrorCode code, long long tile, long long bytes, long long manifestBytes);
  // `undecoded`: the format of a file that does not decode as a tile ("png",
  // "tiff"), rather than a header that is not a tile's.
  static Error TileBadHeader(long long tile, long long edge, std::string undecoded = {});
  static Error TileStray(long long tile, bool leftEarlier);
  static Error ManifestOfShard(std::string path);
  static Error RunIncomplete(std::string outcome);
  static Error RunUnfinished(std::string started);
  // `notAtEdge`: of `pixels`, those across a render-block border that lie at no disc's edge.
  static Error MarginMismatch(long long tile, long long other, long long pixels, long long notAtEdge = 0);
  static Error RenderDiffers(long long tile, long long pixels);
  // The plans as tiles across, down, their size and margin: the inputs', then the manifest's.
  static Error PlanMismatch(const long long (&given)[4], const long long (&manifest)[4]);
  // What is wrong with a file given as a disc store.
  enum class StoreFault {
    NotAStore = 0,   // it does not begin as one
    OtherVersion,    // a format this build does not read
    OtherSettings,   // made for other settings
    OtherGrid,       // its blocks are not those of the settings' plan
    BadHeader,       // its counts cannot be
    Truncated,       // it ends before its entries do
    SizeMismatch,    // it is longer than its entries
    BadIndex,        // its index is out of order or reaches past its entries
    BadEntries,      // a block's discs are out of list order or not of the list
    OtherLayoutUnit,  // its discs are in another layout unit than the run's
    EarlierVersion,   // made by an earlier version, with no digests to check it by
    HeaderDigest,     // its header or index is not what its digest records
    BlockDigest,      // a block's discs are not what their digest records
    BadDisc,          // a disc whose centre or radius is not a finite number, or of no size
  };
  static Error StoreInvalid(std::string path, StoreFault fault);
  static Error StoreCannotServe(std::string path, std::string what);
  static Error FolderOtherFormat(std::string folder, std::string held, std::string wanted, long long tiles);
  static Error TileEncodeFailed(std::string path, std::string format, std::string why);
  static Error CsvHeaderInvalid(std::string path, std::string what);
  enum class Where { Byte = 0, Line = 1, Nowhere = 2 };
  static Error LayoutInvalid(std::string path, std::string what, long long at, Where where);
  static Error LayoutTooManyDiscs(std::string path, long double discs, long double most, long long bound);
  static Error LayoutNotCircles(std::string path, long long count, std::string which);
  static Error LayoutUnwritable(std::string path, std::string why);
  static Error ShardMissing(std::string manifest, long long shard, long long count);
  static Error FocusNotAtFocal(double peak, double focal, double depthOfFocus, bool atEnd);
  // What an output would replace.
  enum class Overwrites {
    Input = 0,        // one of the command's inputs
    FolderFile = 1,   // a file of the output folder that a run writes or records (a tile, a manifest)
    OtherOutput = 2,  // another output of the same command
    InputInFolder = 3,  // sPath the folder, sText an input that lies in it under a name a run writes
  };
  static Error OutputOverwrites(std::string output, std::string option, Overwrites what, std::string other);
  static Error OutputNotRegular(std::string path, std::string what);
  // The discs' extent unknown: discsKnown false.
  static Error NoDiscOnRaster(std::string path, long long discs, bool discsKnown, const double (&discs4)[4],
                              const double (&raster4)[4]);
  static Error ScratchTooSmall(std::string place, long long need, long long free, double discs);
  static Error TilesOfOtherList(std::string list, std::string sha256, std::string runSha256);
};

// The same with the code and the system's reason set.
Error SystemError(ErrorCode code, std::string path, int error);

// A stable name for scripts: "settings-unreadable", "disk-full", ...
const char* ErrorCodeName(ErrorCode code);

}  // namespace halvex
