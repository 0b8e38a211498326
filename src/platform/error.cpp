#include "platform/error.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "platform/textformat.h"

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

namespace {

const char* Axis(long long axis) { return axis == 0 ? "X" : "Y"; }

double MiB(long long bytes) { return static_cast<double>(bytes) / (1 << 20); }

// A byte count needed, in the unit that reads best and rounded up at the
// digit shown, so that it never reads as equal to a bound it exceeds: "701
// MiB", "160.5 GiB"; the largest count stands for any count beyond it.
std::string Bytes(long long bytes) {
  if (bytes == std::numeric_limits<long long>::max()) return "more than 8 EiB";
  const double mib = MiB(bytes);
  if (mib < 100 * 1024) return Format("%.0f MiB", std::ceil(mib));
  if (mib < 100 * 1024 * 1024) return Format("%.1f GiB", std::ceil(mib / 1024 * 10) / 10);
  return Format("%.1f TiB", std::ceil(mib / (1024 * 1024) * 10) / 10);
}

// A whole count with thousands separated ("3,052,631,578"), or as a power of
// ten beyond what a double counts exactly.
std::string Count(double n) {
  if (!(n < 1e15)) return Format("%.3g", n);
  std::string digits = Format("%.0f", n), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

const char* WhatNeedsChinese(long long kind) {
  return kind == 0 ? "分块记录" : kind == 1 ? "圆盘索引" : "总览图";
}
const char* WhatNeedsEnglish(long long kind) {
  return kind == 0 ? "the records of the tiles need" : kind == 1 ? "the index of the discs needs" : "the overview needs";
}

// The system's reason in Chinese for the cases a desktop user meets most;
// the C library's text for the rest.
const char* ChineseReason(int error) {
  switch (error) {
    case ENOENT: return "文件或文件夹不存在";
    case EACCES:
    case EPERM: return "没有访问权限";
    case ENOSPC:
    case EDQUOT: return "磁盘空间不足";
    case EFBIG: return "文件超过允许的大小";
    case EROFS: return "文件系统为只读";
    case ENOTDIR: return "路径中有一部分不是文件夹";
    default: return std::strerror(error);
  }
}

std::string Chinese(const Error& e) {
  const char* path = e.sPath.c_str();
  const char* field = e.sField.c_str();
  const char* reason = ChineseReason(e.nErrno);
  switch (e.code) {
    case ErrorCode::None: return {};
    case ErrorCode::OutputPathTooShort:
      return Format("输出路径 \"%s\" 太短：至少需要 %lld 个字符。", path, e.n[0]);
    case ErrorCode::OutputPathTooLong:
      return Format("输出路径太长（%lld 个字符，最多 %lld 个）：%s", e.n[0], e.n[1], path);
    case ErrorCode::TileNameTooLong:
      return Format("输出路径太长：分块文件名 \"%s\" 超过 %lld 个字符。", path, e.n[0]);
    case ErrorCode::SettingsUnreadable:
    case ErrorCode::CircleListUnreadable:
      // The system's own text, and the reason behind it.
      return e.nErrno ? Format("TXT file in use\n%s：%s", path, reason) : std::string("TXT file in use");
    case ErrorCode::TileSizeNotPositive:
      return Format("输出设置无效：分块大小 %s = %lld，必须大于 0。", field, e.n[0]);
    case ErrorCode::BlockTilesNotPositive:
      return Format("输出设置无效：块内 %s 分块数 %s = %lld，必须大于 0。",
                    e.sField == "nBlockTilesX" ? "X" : "Y", field, e.n[0]);
    case ErrorCode::MarginNegative:
      return Format("输出设置无效：边距 %s = %lld，不能小于 0。", field, e.n[0]);
    case ErrorCode::ScaleNotPositive:
      return Format("输出设置无效：比例 dScale = %g（fRefPixels = %g，fRefLength = %g），必须为正的有限数。", e.d[0],
                    e.d[1], e.d[2]);
    case ErrorCode::ExtentNotFinite:
      return Format("输出设置无效：%s = %g 不是有限数。", field, e.d[0]);
    case ErrorCode::NoTiles:
      return Format("输出设置无效：%s = %g 在 %s 方向上得不到任何分块。", field, e.d[0], Axis(e.n[0]));
    case ErrorCode::TooManyTiles:
      return Format("输出设置无效：%s = %g 在 %s 方向上给出 %.0f 个分块，超出 32 位整数范围。", field, e.d[0],
                    Axis(e.n[0]), e.d[1]);
    case ErrorCode::TileNumbersOverflow:
      return Format("输出设置无效：共 %lld x %lld 个分块，分块编号超出 32 位整数范围。", e.n[0], e.n[1]);
    case ErrorCode::RasterTooLarge:
      return Format("输出设置无效：光栅 %lld x %lld 像素（块 %lld x %lld，分块边长 %lld）超出 32 位整数范围。", e.n[0],
                    e.n[1], e.n[2], e.n[3], e.n[4]);
    case ErrorCode::TileFileTooLarge:
      return Format("输出设置无效：分块边长 %lld 像素，位图文件将超过 4 GB。", e.n[0]);
    case ErrorCode::MemoryBound:
      return Format("输出设置无效：%s %lld x %lld 像素需要 %.0f MiB 内存，超过上限 %.0f MiB（减小 nBlockTilesX、nBlockTilesY 或 nTileSize）。",
                    e.n[4] ? "块表面" : "分块表面", e.n[0], e.n[1], MiB(e.n[2]), MiB(e.n[3]));
    case ErrorCode::FolderFailed:
      return Format("无法创建输出文件夹 \"%s\"：%s", path, reason);
    case ErrorCode::StaleNotRemoved:
      return Format("无法删除输出文件夹 \"%s\" 中以前的分块文件：%s", path, reason);
    case ErrorCode::NoMemory:
      if (e.n[0] == 0) return "内存不足，输出已停止。";
      return Format("内存不足：无法创建 %lld x %lld 像素的块表面。", e.n[0], e.n[1]);
    case ErrorCode::DiskFull:
      return Format("磁盘已满，输出已停止：%s（%s）", path, reason);
    case ErrorCode::TileWriteFailed:
      return Format("无法写入分块文件 %s（%s）", path, reason);
    case ErrorCode::FolderUnreadable:
      return Format("无法读取文件夹 \"%s\"：%s", path, reason);
    case ErrorCode::ReportWriteFailed:
      return Format("无法写入 %s（%s）", path, reason);
    case ErrorCode::ManifestUnreadable:
      return Format("无法读取运行清单 %s（%s）", path, reason);
    case ErrorCode::ManifestInvalid:
      return Format("运行清单 %s 无效：%s", path, field);
    case ErrorCode::CircleListTooLarge:
      return Format("圆列表 %s 超过内存上限：最多 %lld 个圆（上限 %.0f MiB）。", path, e.n[0], MiB(e.n[1]));
    case ErrorCode::CircleListStopped:
      return Format("读取圆列表 %s 时已中止。", path);
    case ErrorCode::CircleListNoDiscs:
      if (e.n[0] == 0) return Format("圆列表 %s 没有给出任何圆（文件是空的）。", path);
      return Format("圆列表 %s 没有给出任何圆（%lld 行不是三个数）%s。", path, e.n[0],
                    e.n[1] ? "；该文件看起来是 UTF-16 编码，请另存为 ASCII 或 UTF-8" : "");
    case ErrorCode::ListNotRegular:
      return Format("参考绘制需要对每个块重新读取圆列表，%s 不是普通文件。", path);
    case ErrorCode::OffsetNotFinite:
      return Format("输出设置无效：偏移 %s = %g 不是有限数。", field, e.d[0]);
    case ErrorCode::SettingsLineShort:
      return Format("输出设置文件 %s 的第 %lld 行只给出 %lld 个数（需要 %lld 个）：\"%s\"", path, e.n[0], e.n[1], e.n[2],
                    field);
    case ErrorCode::SettingsValueOutOfRange:
      return Format("输出设置无效：%s = %s 超出 32 位整数范围。", field, e.sText.c_str());
    case ErrorCode::OutputFolderUnsound:
      return Format("输出路径 \"%s\" 不能命名输出文件夹（得到 \"%s\"）：请选择以 .bmp 结尾的文件名。", path, field);
    case ErrorCode::FolderBusy:
      if (!e.sText.empty()) return Format("另一次输出的分片正在写入文件夹 \"%s\"。", path);
      return Format("另一个输出正在写入文件夹 \"%s\"。", path);
    case ErrorCode::MemoryBoundIndex:
      return Format("内存不足：%s需要 %.0f MiB，超过上限 %.0f MiB。", WhatNeedsChinese(e.n[2]), MiB(e.n[0]), MiB(e.n[1]));
    case ErrorCode::SieveParamsInvalid:
      return Format("%s = %g：%s。", field, e.d[0], e.sText.c_str());
    case ErrorCode::ShardInvalid:
      return Format("分片 %lld/%lld 无效：须 1 ≤ K ≤ N。", e.n[0], e.n[1]);
    case ErrorCode::NoShardManifests:
      return Format("文件夹 \"%s\" 中没有分片清单。", path);
    case ErrorCode::ShardsMixed:
      return Format("文件夹 \"%s\" 中的分片清单属于不同的分片数 (N = %s)。", path, e.sText.c_str());
    case ErrorCode::WorkerFailed:
      return Format("内部错误，输出已停止：%s", e.sText.c_str());
    case ErrorCode::DigestFailed:
      return Format("无法计算 %s 的 SHA-256（内存不足？）", path);
    case ErrorCode::InputIsDevice:
      return Format("%s 是设备，不是文件或管道。", path);
    case ErrorCode::NotRegularFile:
      return Format("%s 不是普通文件（管道、设备、链接或文件夹），不予读取。", path);
    case ErrorCode::TooManyShards:
      return Format("分片数 %lld 多于输出的 %lld 个渲染块。", e.n[0], e.n[1]);
    case ErrorCode::SieveTooLarge:
      if (!std::isfinite(e.d[0])) return Format("设计需要的针孔数多到无法计数，远超内存上限 %.0f MiB。", MiB(e.n[1]));
      return Format("设计最多需要 %s 个针孔，需要 %s 内存，超过上限 %.0f MiB。", Count(e.d[0]).c_str(),
                    Bytes(e.n[0]).c_str(), MiB(e.n[1]));
    case ErrorCode::SieveNoPinholes:
      return Format("设计得不到任何针孔：%lld 个环带的针孔小于最小直径，%lld 个环带的开孔面积不足半个针孔。", e.n[0],
                    e.n[1]);
    case ErrorCode::FocusTableTooLarge:
      return Format("焦点计算的表需要 %s 内存，超过剩余上限 %.0f MiB（针孔伸展到 %g um，最近距离 %g um）。",
                    Bytes(e.n[0]).c_str(), MiB(e.n[1]), e.d[0], e.d[1]);
    case ErrorCode::CircleListNoPinholes:
      return Format("圆列表 %s 没有给出任何针孔：%lld 个圆中 %lld 个不是有限数，%lld 个半径为 0。", path, e.n[0], e.n[1],
                    e.n[2]);
    case ErrorCode::FidelityReportUnreadable:
      return Format("无法读取保真度报告 %s（%s）", path, reason);
    case ErrorCode::FidelityReportInvalid:
      return Format("保真度报告 %s 第 %lld 行：%s", path, e.n[0], e.sText.c_str());
    case ErrorCode::PngEncodeFailed:
      return Format("无法编码 PNG 图片 %s。", path);
    case ErrorCode::WorkStopped:
      return "已按要求停止，未写入任何文件。";
    case ErrorCode::PinholesTooClose:
      return Format("针孔 %lld 与 %lld 的间距小于 %g um。", e.n[0], e.n[1], e.d[0]);
  }
  return {};
}

std::string English(const Error& e) {
  const char* path = e.sPath.c_str();
  const char* field = e.sField.c_str();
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
      return Format("the %s of %lld x %lld px needs %.0f MiB, more than the memory bound of %.0f MiB (raise it with "
                    "--max-memory, or lower nBlockTilesX, nBlockTilesY or nTileSize)",
                    e.n[4] ? "block surface" : "tile window", e.n[0], e.n[1], MiB(e.n[2]), MiB(e.n[3]));
    case ErrorCode::FolderFailed:
      return Format("cannot create the output folder \"%s\": %s", path, reason);
    case ErrorCode::StaleNotRemoved:
      return Format("cannot remove the earlier tiles in the output folder \"%s\": %s", path, reason);
    case ErrorCode::NoMemory:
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
      return Format("the run manifest %s is not valid: %s", path, field);
    case ErrorCode::CircleListTooLarge:
      return Format("the circle list %s holds more than the %lld discs the memory bound of %.0f MiB allows (raise it "
                    "with --max-memory)",
                    path, e.n[0], MiB(e.n[1]));
    case ErrorCode::CircleListStopped:
      return Format("stopped while reading the circle list %s", path);
    case ErrorCode::CircleListNoDiscs:
      if (e.n[0] == 0) return Format("the circle list %s gives no disc (it is empty)", path);
      return Format("the circle list %s gives no disc (%lld lines are not three numbers)%s", path, e.n[0],
                    e.n[1] ? "; the file looks like UTF-16: save it as ASCII or UTF-8" : "");
    case ErrorCode::ListNotRegular:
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
      if (!std::isfinite(e.d[0])) {
        return Format("the design asks for more pinholes than can be counted (pinholes too small to measure), far "
                      "beyond the memory bound of %.0f MiB",
                      MiB(e.n[1]));
      }
      return Format("the design asks for up to %s pinholes, which need %s of memory, more than the bound of %.0f MiB "
                    "(raise it with --max-memory, or ask for fewer pinholes: fewer zones, a lower --density, a "
                    "larger --ratio)",
                    Count(e.d[0]).c_str(), Bytes(e.n[0]).c_str(), MiB(e.n[1]));
    case ErrorCode::SieveNoPinholes:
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
    case ErrorCode::PinholesTooClose:
      return Format("pinholes %lld and %lld come closer than the gap of %g um", e.n[0], e.n[1], e.d[0]);
  }
  return {};
}

}  // namespace

std::string ErrorText(const Error& error, Language language) {
  return language == Language::Chinese ? Chinese(error) : English(error);
}

}  // namespace halvex
