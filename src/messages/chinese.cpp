// The texts of the errors in Chinese, the desktop's.
#include <cerrno>
#include <cmath>
#include <cstring>

#include "messages/messages.h"
#include "messages/numbers.h"

namespace halvex {

namespace {

using namespace messages;

// The subject of the MemoryBoundIndex sentence, chosen by that error's n[2]. The numbers carry the
// same meanings in WhatNeedsEnglish, so a new kind has to go into both. A kind outside 0 to 4, a
// negative one too, takes the last text. The phrases have no verb: the format string that takes
// them supplies 需要.
const char* WhatNeedsChinese(long long kind) {
  return kind == 0 ? "分块记录" : kind == 1 ? "圆盘索引" : kind == 2 ? "总览图" : kind == 3 ? "保真度报告" : kind == 4 ? "读取运行清单" : "绘制最大渲染块中的圆";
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
    // strerror may keep its text in a buffer that its next call overwrites, so the pointer is good
    // only until then. Text formats it within the same call, and the cases that go on to a nested
    // error do not use it.
    default: return std::strerror(error);
  }
}

// The clause that StoreInvalid sets after its colon; it has no full stop since the sentence around
// it adds one. The fault arrives as a plain number in n[0] and is cast back to the enum. With no
// default in the switch, a compiler can warn about an enumerator that has no text.
const char* StoreFaultChinese(long long fault) {
  switch (static_cast<Error::StoreFault>(fault)) {
    case Error::StoreFault::NotAStore: return "它不是圆盘库";
    case Error::StoreFault::OtherVersion: return "其格式版本无法读取";
    case Error::StoreFault::OtherSettings: return "它是为其他设置生成的（请重新生成）";
    case Error::StoreFault::OtherGrid: return "其渲染块与设置不符";
    case Error::StoreFault::BadHeader: return "其文件头的计数不可能成立";
    case Error::StoreFault::Truncated: return "文件被截断";
    case Error::StoreFault::SizeMismatch: return "文件长于其内容";
    case Error::StoreFault::BadIndex: return "其块索引顺序错误或超出范围";
    case Error::StoreFault::BadEntries: return "某块的圆盘顺序错误或不属于列表";
    case Error::StoreFault::OtherLayoutUnit: return "其圆盘的版图单位与本次运行不同";
    case Error::StoreFault::EarlierVersion: return "它由早期版本生成，没有用来核对圆盘的摘要（请由圆列表重新生成）";
    case Error::StoreFault::HeaderDigest: return "其文件头或块索引与所记录的摘要不符（生成后已损坏或被改动，请重新生成）";
    case Error::StoreFault::BlockDigest:
      return "某块的圆盘与所记录的摘要不符（生成后或读取期间已损坏或被改动，请重新生成）";
    case Error::StoreFault::BadDisc: return "某块含有圆心或半径不是有限数、或半径为零的圆盘";
  }
  return "文件已损坏";
}

// Turns an error into its sentence, led by its code. The slots n, d, sPath, sField and sText have
// no fixed meaning: each case reads them its own way, and english.cpp gives a shared slot the same
// meaning for the same code, so the filler of an error and both files have to change together.
// Format takes printf conversions: a %lld needs an integer of n, a %g or %f a double of d, a %s a
// C string.
std::string Text(const Error& e) {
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
    // Both unreadable inputs share one text here; the English texts tell them apart. With nErrno 0
    // only the first line is given. With ENOENT for a.txt a second line follows: a.txt：文件或文件夹不存在.
    case ErrorCode::SettingsUnreadable:
    case ErrorCode::CircleListUnreadable:
      // The system's own text, and the reason behind it.
      return e.nErrno ? Format("TXT file in use\n%s：%s", path, reason) : std::string("TXT file in use");
    case ErrorCode::TileSizeNotPositive:
      return Format("输出设置无效：分块大小 %s = %lld，必须大于 0。", field, e.n[0]);
    case ErrorCode::BlockTilesNotPositive:
      // The axis is told from the field's name: nBlockTilesX gives X, and whatever other name
      // comes here gives Y.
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
      // The sentence names the axis before the count, the English one after it, so the arguments
      // stand in another order there. The count is a double printed without decimals.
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
      return Format("输出设置无效：%s %lld x %lld 像素需要 %.0f MiB 内存，超过上限 %.0f MiB（请减小设置文件第 2 行中的分块尺寸或每次绘制的分块数）。",
                    e.n[4] ? "块表面" : "分块表面", e.n[0], e.n[1], MiB(e.n[2]), MiB(e.n[3]));
    case ErrorCode::FolderFailed:
      return Format("无法创建输出文件夹 \"%s\"：%s", path, reason);
    case ErrorCode::StaleNotRemoved:
      return Format("无法删除输出文件夹 \"%s\" 中以前的分块文件：%s", path, reason);
    case ErrorCode::NoMemory:
      // A width of 0 means that memory ran out somewhere else than in making a surface, so there
      // is no size to name.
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
      // n[0] of 1 marks the manifest of a shard, which has to be merged first. In the other cases
      // sField holds the reason itself, not the name of a field.
      if (e.n[0] == 1) return Format("运行清单 %s 是分片的清单：请先合并分片（halvex-tiles merge），再检查文件夹。", path);
      return Format("运行清单 %s 无效：%s", path, field);
    case ErrorCode::CircleListTooLarge:
      return Format("圆列表 %s 超过内存上限：最多 %lld 个圆（上限 %.0f MiB）。", path, e.n[0], MiB(e.n[1]));
    case ErrorCode::CircleListStopped:
      return Format("读取圆列表 %s 时已中止。", path);
    case ErrorCode::CircleListNoDiscs:
      // n[2] counts shapes on layers not read, n[3] shapes that are no circles. Both together have
      // to be tested first, as the two tests below speak of all shapes: with n[2] = 5 and n[3] = 2
      // the next one would put all shapes on unread layers and hide the 2.
      if (e.n[2] > 0 && e.n[3] > 0) {
        return Format("版图 %s 没有给出任何圆：%lld 个图形位于 --layer %s 未读取的图层上，其余 %lld 个图形不是圆（已跳过）。",
                      path, e.n[2], field, e.n[3]);
      }
      if (e.n[2] > 0) {
        return Format("版图 %s 没有给出任何圆：所有图形都位于 --layer %s 未读取的图层上（共略去 %lld 个图形）。", path,
                      field, e.n[2]);
      }
      if (e.n[3] > 0) {
        return Format("版图 %s 没有给出任何圆：所有图形都不是圆（已跳过 %lld 个图形）。", path, e.n[3]);
      }
      if (e.n[1] == static_cast<long long>(Error::ListLook::Layout)) {
        return Format("圆列表 %s 没有给出任何圆：该文件看起来是版图（%s），而不是圆列表（请用 --input-format %s 按该格式读取）。",
                      path, e.sText.c_str(), field);
      }
      if (e.n[1] == static_cast<long long>(Error::ListLook::Binary)) {
        return Format("圆列表 %s 没有给出任何圆：该文件无法按文本读取（含有 NUL 字节），看起来是二进制文件。", path);
      }
      // n[0] counts the lines that gave no circle; none at all reads as an empty file. Below, a
      // non-zero n[1] is taken for UTF-16, since Layout and Binary have already returned: a
      // further ListLook value needs its own test before this point.
      if (e.n[0] == 0) return Format("圆列表 %s 没有给出任何圆（文件是空的）。", path);
      return Format("圆列表 %s 没有给出任何圆（%lld 行不是三个有限数）%s。", path, e.n[0],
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
      // Only whether sText is empty counts here: its content, not printed, marks the folder as
      // held by shards of another run.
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
      // An infinite or NaN count has no digits to print, so it is sorted out before Count sees it.
      // After that n[2] chooses the text: above 0 it is the number of the zone that needs too
      // much, otherwise the whole design does.
      if (!std::isfinite(e.d[0])) return Format("设计需要的针孔数多到无法计数，远超内存上限 %.0f MiB。", MiB(e.n[1]));
      if (e.n[2] > 0) {
        return Format("第 %lld 环带及为间隙检查同时保留的相邻环带最多需要 %s 个针孔，需要 %s 内存，超过上限 %.0f MiB。",
                      e.n[2], Count(e.d[0]).c_str(), Bytes(e.n[0]).c_str(), MiB(e.n[1]));
      }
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
    case ErrorCode::ShardManifestBad:
      // The nested error is put into Chinese by the same function and brings its own punctuation;
      // a missing cause leaves the place empty. The temporary string lives until the return
      // expression ends, so its c_str() holds while Format runs; a pointer kept from an earlier
      // statement would dangle.
      return Format("分片 %lld：%s", e.n[0], e.cause ? Text(*e.cause).c_str() : "");
    case ErrorCode::ShardManifestNamesOther:
      return Format("分片 %lld：其清单写的是 %lld 个分片中的第 %lld 个。", e.n[0], e.n[2], e.n[1]);
    case ErrorCode::ShardOtherSettings:
      return Format("分片 %lld 与分片 %lld 的输出设置不同。", e.n[0], e.n[1]);
    case ErrorCode::ShardOtherList:
      return Format("分片 %lld 与分片 %lld 的圆列表不同（SHA-256 %s，而非 %s）。", e.n[0], e.n[1], e.sText.c_str(), field);
    case ErrorCode::ShardOtherTool:
      return Format("分片 %lld 由 %s 运行，分片 %lld 由 %s 运行。", e.n[0], e.sText.c_str(), e.n[1], field);
    case ErrorCode::ShardsOverBlocks:
      return Format("分片清单共 %lld 个分片，多于其计划的 %lld 个渲染块。", e.n[0], e.n[1]);
    case ErrorCode::ShardIncomplete:
      return Format("分片 %lld 没有完成（%s，%lld 个分块未写出）：请重新运行。", e.n[0], e.sText.c_str(), e.n[1]);
    case ErrorCode::BlockClaimedTwice:
      return Format("块 (%lld, %lld) 同时属于分片 %lld 和 %lld。", e.n[2], e.n[3], e.n[1], e.n[0]);
    case ErrorCode::BlockInNoShard:
      return Format("块 (%lld, %lld) 不属于任何分片。", e.n[2], e.n[3]);
    case ErrorCode::ShardTileWrongSize:
      // n[3] is the exact size of a tile when n[4] is 0 and the largest one otherwise: 3000 reads
      // as 3000 字节 or as 1 至 3000 字节.
      return Format("分片 %lld 的分块 %lld：清单给出 %lld 字节，分块应为 %s%lld 字节。", e.n[0], e.n[1], e.n[2],
                    e.n[4] ? "1 至 " : "", e.n[3]);
    case ErrorCode::ShardTileUnreadable:
      return Format("分片 %lld 的分块 %lld：%s", e.n[0], e.n[1], e.cause ? Text(*e.cause).c_str() : "");
    case ErrorCode::ShardTileChanged:
      return Format("分片 %lld 的分块 %lld 已被替换或修改：请重新运行分片 %lld。", e.n[0], e.n[1], e.n[0]);
    case ErrorCode::PinholesTooClose:
      return Format("设计未通过间距检查：针孔 %lld 与 %lld 的间距小于 %g um（最小间距为 %.4f um）。", e.n[0], e.n[1], e.d[0],
                    e.d[1]);
    case ErrorCode::RunIncomplete:
      return Format("运行没有完成：%s", e.sText.c_str());
    case ErrorCode::RunUnfinished:
      return Format("运行没有完成：它开始于 %s，但没有结束（被强行停止，或仍在运行）；请重新运行。", e.sText.c_str());
    case ErrorCode::TileMissing:
      return Format("分块 %lld 缺失。", e.n[0]);
    case ErrorCode::TileNotRegular:
      return Format("分块 %lld 无法读取（不是普通文件：管道、设备、链接或文件夹）。", e.n[0]);
    case ErrorCode::TileUnreadable:
      return Format("分块 %lld 无法读取（%s）。", e.n[0], reason);
    case ErrorCode::TileDigestUnmade:
      return Format("分块 %lld 无法读取（无法计算其 SHA-256）。", e.n[0]);
    case ErrorCode::TileOversize:
      return Format("分块 %lld 大于分块的 %lld 字节，清单给出 %lld 字节。", e.n[0], e.n[1], e.n[2]);
    case ErrorCode::TileWrongSize:
      return Format("分块 %lld 为 %lld 字节，清单给出 %lld 字节。", e.n[0], e.n[1], e.n[2]);
    case ErrorCode::TileBadHeader:
      if (!e.sText.empty()) {
        return Format("分块 %lld 的 %s 文件无法解码为 %lld 像素的分块（已损坏，或不是本次运行的分块）。", e.n[0],
                      e.sText.c_str(), e.n[1]);
      }
      return Format("分块 %lld 的文件头不是 %lld 像素分块的文件头。", e.n[0], e.n[1]);
    case ErrorCode::TileWrongDigest:
      return Format("分块 %lld 的 SHA-256 与清单不符（此后被替换或修改）。", e.n[0]);
    case ErrorCode::TileNotWritten:
      return Format("分块 %lld 未能写出。", e.n[0]);
    case ErrorCode::TileStray:
      return Format("分块 %lld 不是本次运行写出的%s。", e.n[0], e.n[1] ? "（为以前的运行所留）" : "");
    case ErrorCode::TileNeverWalked:
      return Format("清单称运行已完成，但分块 %lld 从未处理。", e.n[0]);
    case ErrorCode::MarginMismatch:
      // n[2] counts all differing pixels and n[3] those of them at no disc's edge. Each render
      // block rounds a disc's place with its own offset (see PlaceCentre and RectOf), which can
      // shift an edge but not the inside of a disc; so n[3] above 0 gets the longer text.
      if (e.n[3] > 0) {
        return Format("分块 %lld 与 %lld 跨渲染块边界的共享边缘有 %lld 个像素不同，其中 %lld 个不在任何圆盘的边缘上，"
                      "无法用各渲染块对位置的舍入来解释。",
                      e.n[0], e.n[1], e.n[2], e.n[3]);
      }
      return Format("分块 %lld 与 %lld 的共享边缘有 %lld 个像素不同。", e.n[0], e.n[1], e.n[2]);
    case ErrorCode::RenderDiffers:
      return Format("分块 %lld 与重新渲染的结果有 %lld 个像素不同。", e.n[0], e.n[1]);
    case ErrorCode::PlanMismatch:
      return Format("所给输入得出 %lld x %lld 个 %lld + %lld 像素的分块，与清单的 %lld x %lld 个 %lld + %lld 像素不符。",
                    e.n[0], e.n[1], e.n[2], e.n[3], e.n[4], e.n[5], e.n[6], e.n[7]);
    case ErrorCode::StoreUnreadable:
      return Format("无法读取圆盘库 %s（%s）", path, reason);
    case ErrorCode::StoreInvalid:
      return Format("%s 不是这些设置的有效圆盘库：%s。", path, StoreFaultChinese(e.n[0]));
    case ErrorCode::StoreWriteFailed:
      return Format("无法写入圆盘库 %s（%s）", path, reason);
    case ErrorCode::StoreCannotServe:
      return Format("%s 需要读取圆列表本身，而非圆盘库 %s：请给出圆列表。", e.sText.c_str(), path);
    case ErrorCode::FolderOtherFormat:
      return Format("文件夹 \"%s\" 中有 %lld 个 %s 分块，而此处应为 %s 分块：一个文件夹只存放一种格式的分块（请换一个文件夹，或删除这些分块）。",
                    path, e.n[0], e.sText.c_str(), e.sField.c_str());
    case ErrorCode::TileEncodeFailed:
      return Format("无法把分块 %s 编码为 %s（%s）", path, e.sText.c_str(), e.sField.c_str());
    case ErrorCode::CsvHeaderInvalid:
      return Format("CSV 表 \"%s\" 的表头有误：%s", path, e.sText.c_str());
    case ErrorCode::LayoutInvalid:
      // n[1] tells what n[0] counts: 0 a byte, 1 a line. For another value no place is named and
      // n[0] is not printed.
      if (e.n[1] == 0) return Format("无法读取版图 %s：%s（第 %lld 字节）", path, e.sText.c_str(), e.n[0]);
      if (e.n[1] == 1) return Format("无法读取版图 %s：%s（第 %lld 行）", path, e.sText.c_str(), e.n[0]);
      return Format("无法读取版图 %s：%s", path, e.sText.c_str());
    case ErrorCode::LayoutTooManyDiscs:
      if (!std::isfinite(e.d[0])) return Format("版图 %s 展开后的圆多到无法计数，超过上限 %.15g 个。", path, e.d[1]);
      return Format("版图 %s 展开后有 %.15g 个圆，超过上限 %.15g 个。", path, e.d[0], e.d[1]);
    case ErrorCode::LayoutNotCircles:
      return Format("版图 %s 含 %lld 个不是圆的图形：%s", path, e.n[0], e.sText.c_str());
    case ErrorCode::LayoutUnwritable:
      return Format("无法写出版图 %s：%s", path, e.sText.c_str());
    case ErrorCode::ShardMissing:
      return Format("缺少分片 %lld（共 %lld 个，没有 %s）：请运行它。", e.n[0], e.n[1], path);
    case ErrorCode::FocusNotAtFocal:
      return Format("轴上峰值位于 %.3f um，不在焦距 %g um 的一个焦深（%.3g um）之内%s。", e.d[0], e.d[1], e.d[2],
                    e.n[0] ? "（位于所查距离的一端：曲线在其外仍在上升）" : "");
    case ErrorCode::SyncFailed:
      return Format("无法确保 %s 中写出的内容已保存到磁盘：系统报告数据未能写入（%s）。", path, reason);
    case ErrorCode::OutputOverwrites:
      // n[0] chooses the conflict and with it what sText names: the input file, the output folder,
      // or in the last text the other file that the path coincides with.
      if (e.n[0] == static_cast<long long>(Error::Overwrites::Input)) {
        return Format("%s %s 指向输入文件 %s：输出不能覆盖输入（请换一个路径）。", field, path, e.sText.c_str());
      }
      if (e.n[0] == static_cast<long long>(Error::Overwrites::FolderFile)) {
        return Format("%s %s 指向输出文件夹 %s 中由本次运行写出或记录的文件（分块、清单或平台作业文件）：请换一个路径或名称。",
                      field, path, e.sText.c_str());
      }
      // The roles turn round here: sText is the input in the way, sPath the folder it lies in, and
      // sField only stands in brackets behind the folder.
      if (e.n[0] == static_cast<long long>(Error::Overwrites::InputInFolder)) {
        return Format("输入文件 %s 位于文件夹 %s（%s）中，其名称会被运行写出或删除（分块、清单）：请移走它或换一个文件夹。",
                      e.sText.c_str(), path, field);
      }
      return Format("%s %s 与 %s 是同一个文件：每个输出需要各自的路径。", field, path, e.sText.c_str());
    case ErrorCode::OutputNotRegular:
      return Format("%s 已存在且不是普通文件（设备、管道、套接字或文件夹）：%s 不会写到那里。", path, field);
    case ErrorCode::NoDiscOnRaster:
      // With n[1] of 0 the bounds of the circles, d[0] to d[3], are left out and only the
      // raster's, d[4] to d[7], are printed.
      if (e.n[1] == 0) {
        return Format("%s 中没有一个圆落在光栅上（光栅范围 x %g 至 %g，y %g 至 %g，版图单位）：%lld 个圆全部在外；"
                      "请检查版图单位和设置中的偏移。",
                      path, e.d[4], e.d[5], e.d[6], e.d[7], e.n[0]);
      }
      return Format("%s 中没有一个圆落在光栅上：%lld 个圆位于 x %g 至 %g，y %g 至 %g，而光栅范围为 x %g 至 %g，"
                    "y %g 至 %g（版图单位）；请检查版图单位和设置中的偏移。",
                    path, e.n[0], e.d[0], e.d[1], e.d[2], e.d[3], e.d[4], e.d[5], e.d[6], e.d[7]);
    case ErrorCode::ScratchTooSmall:
      return Format("版图展开后有 %.15g 个圆：将其排序存入圆盘库约需 %.1f GiB 临时空间，而 %s 仅剩 %.1f GiB。",
                    e.d[0], static_cast<double>(e.n[0]) / (1 << 30), path, static_cast<double>(e.n[1]) / (1 << 30));
    case ErrorCode::TilesOfOtherList:
      return Format("%s 不是生成这些分块的圆列表：其 SHA-256 为 %s，而运行清单记录的是 %s。", path, e.sText.c_str(), field);
  }
  // Reached only by a code without a case. As the switch has no default, a compiler can warn when
  // a new ErrorCode has no Chinese text.
  return {};
}


}  // namespace

// english.cpp has a Text of its own with the same signature; the unnamed namespaces keep the two
// apart, and this function is the way in from outside.
std::string ChineseText(const Error& error) { return Text(error); }

// Prints the two tile counts, then bx of blocksX, by of blocksY and ty of blockTilesY, as they
// come, without adding 1; there is no pair for X within a block. Counts of 40 and 30 with 1 of 4,
// 2 of 3 and 5 of 10 give X分块40 Y分块30 -- 1 of 4 , 2 of 3 ,5 of 10, followed by two spaces. The
// uneven spacing belongs to the text.
std::string RunProgressCaption(const RunPosition& at) {
  return Format("X分块%lld Y分块%lld -- %lld of %lld , %lld of %lld ,%lld of %lld  ", at.tilesX, at.tilesY, at.bx,
                at.blocksX, at.by, at.blocksY, at.ty, at.blockTilesY);
}

}  // namespace halvex
