#include "platform/error.h"

namespace halvex {

Error SystemError(ErrorCode code, std::string path, int error) {
  Error e;
  e.code = code;
  e.sPath = std::move(path);
  e.nErrno = error;
  return e;
}

const char* ErrorCodeName(ErrorCode code) {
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
  }
  return "unknown";
}

}  // namespace halvex
