#include "output/halvexview.h"

#include <cstdio>
#include <cstring>

#include "layout/circlelist.h"
#include "layout/placement.h"

int CHalvexView::DrawDiscs(CDC* pDC, CRect area, int xOffset, int yOffset) {
  const int width = area.Width();
  const int height = area.Height();

  // y upward, one logical unit per device pixel, origin at the bottom-left
  // corner: logical (x, y) lands on device (x, H - y).
  pDC->SetMapMode(MM_ISOTROPIC);
  pDC->SetWindowExt(width, height);
  pDC->SetViewportExt(width, -height);
  pDC->SetViewportOrg(0, height);

  CBrush brushCtl;
  brushCtl.CreateSolidBrush(RGB(0, 0, 0));
  pDC->FillRect(area, &brushCtl);
  brushCtl.DeleteObject();

  CPen pen;
  pen.CreatePen(PS_SOLID, 0, RGB(255, 255, 255));
  CPen* pOldPen = pDC->SelectObject(&pen);

  skipped_.Clear();
  int result = 1;
  if (bSettingsChosen && bCircleListChosen) {
    // Until a run has loaded the settings into the record, a preview places
    // the discs with the chosen settings file read into a copy: the record
    // itself is written by runs only.
    const OutputSettings* placement = &settings;
    OutputSettings preview;
    if (!bSettingsLoaded_) {
      preview = settings;
      if (halvex::LoadOutputSettings(sSettingsPath, preview)) placement = &preview;
    }
    if (bPlainPath) {
      if (!halvex::PaintCircleList(*pDC, sCircleListPath, *placement, xOffset, yOffset, skipped_)) {
        host_.MessageBox(kFileInUse);
        result = 0;
      }
    } else if (const auto list = cache_.Get(sCircleListPath)) {
      // The parse is kept while the file is unchanged.
      skipped_ = list->skipped;
      for (std::size_t i = 0; i < list->Size(); ++i) {
        halvex::DiscRect rect;
        if (halvex::PlaceDisc(list->x[i], list->y[i], list->r[i], *placement, xOffset, yOffset, rect)) {
          pDC->Ellipse(rect.left, rect.top, rect.right, rect.bottom);
        }
      }
    } else {
      host_.MessageBox(kFileInUse);
      result = 0;
    }
  }
  pDC->SelectObject(pOldPen);
  pen.DeleteObject();
  return result;
}

void CHalvexView::OnDraw(CDC* pDC) {
  const CRect rect = host_.GetClientRect();
  const int width = rect.Width();
  const int height = rect.Height();
  if (bRedrawAllowed) {
    DrawDiscs(pDC, rect, 0, 0);
    bRedrawAllowed = false;
  }
  pDC->TextOut(rect.left + width / 2, rect.top + height / 2, kHint);
}

void CHalvexView::OnEditReadData() {
  // A circle list changed in the middle of a run would corrupt its output.
  if (bRunning_) return;
  FileDialogSpec dlg;
  dlg.bOpen = true;
  dlg.sDefaultExt = "*.txt";
  dlg.sFileName = "txt";
  dlg.nFlags = OFN_READONLY;
  dlg.sFilter = "TXT Files (*.txt)|*.txt||";
  dlg.sTitle = "选择圆的坐标列表txt文件:x y r";
  if (auto chosen = host_.DoFileDialog(dlg)) {
    sCircleListPath = chosen->sPathName;
    bCircleListChosen = true;
  }

  FileDialogSpec dlg2 = dlg;
  dlg2.sFilter = "Text Files (*.txt)|*.txt||";
  dlg2.sTitle = "选择输出BMP的设置txt文件";
  if (auto chosen = host_.DoFileDialog(dlg2)) {
    sSettingsPath = chosen->sPathName;
    bSettingsChosen = true;
  }
}

void CHalvexView::OnViewAllowRedraw() {
  bRedrawAllowed = true;
  host_.Invalidate(false);
}

void CHalvexView::OnLButtonDown() { bAbortRequested = true; }

void CHalvexView::OnRButtonDown() {
  if (!bSettingsChosen || !bCircleListChosen) return;
  // A second run started from within the running one's message pump would
  // write into the same surfaces and folder.
  if (bRunning_) return;

  FileDialogSpec dlg;
  dlg.bOpen = false;
  dlg.nFlags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT;
  dlg.sFilter = "位图文件(*.bmp)|*.bmp|";
  const auto chosen = host_.DoFileDialog(dlg);
  if (!chosen) return;

  std::string filename = chosen->sPathName;
  if (chosen->sFileExt.empty()) filename += ".bmp";
  WriteTiles(filename);
  host_.MessageBox(CompletionMessage(report_));
}

namespace {

std::string Printf(const char* fmt, auto... args) {
  char buf[1024];
  std::snprintf(buf, sizeof buf, fmt, args...);
  return buf;
}

}  // namespace

std::string CHalvexView::CompletionMessage(const RunReport& r) {
  using Outcome = RunReport::Outcome;
  std::string text = kDone;
  switch (r.outcome) {
    case Outcome::Completed:
    case Outcome::NotRun:
      break;
    case Outcome::Aborted:
      text += "\n输出已中止，未写完所有分块。";
      break;
    case Outcome::DiskFull:
      text += "\n磁盘已满，输出已停止。";
      break;
    default:
      text += "\n输出未完成：" + r.sMessage;
      break;
  }
  const bool walked = r.outcome == Outcome::Completed || r.outcome == Outcome::Aborted ||
                      r.outcome == Outcome::DiskFull;
  if (walked && (r.outcome != Outcome::Completed || r.nTilesFailed > 0)) {
    text += Printf("\n已写出 %lld 个分块文件，%lld 个失败，共 %lld 个分块。", r.nTilesWritten,
                   r.nTilesFailed, r.nTilesTotal);
  } else if (r.nTilesFailed > 0) {
    text += Printf("\n%lld 个分块文件写入失败。", r.nTilesFailed);
  }
  if (r.nTilesFailed > 0 && !r.sFirstFailedPath.empty()) {
    text += Printf("\n第一个失败：%s（%s）", r.sFirstFailedPath.c_str(), std::strerror(r.nFirstError));
  }
  if (r.skipped.nCount > 0) {
    std::string lines;
    for (long long n : r.skipped.firstLines) {
      if (!lines.empty()) lines += ", ";
      lines += std::to_string(n);
    }
    if (r.skipped.nCount > static_cast<long long>(r.skipped.firstLines.size())) lines += ", …";
    text += Printf("\n圆列表中有 %lld 行不是三个数，已跳过（行 %s）。", r.skipped.nCount, lines.c_str());
  }
  return text;
}
