// The view's window on Qt: a widget that owns the view (CHalvexView), paints
// it through our drawing surface, turns mouse buttons into its handlers and
// gives it the window services it asks for.
#pragma once

#include <QStringList>
#include <QWidget>

#include "view/halvexview.h"
#include "view/viewhost.h"
#include "platform/surface.h"

class QImage;
class QPrinter;

namespace halvex {

class CViewWindow : public QWidget, public CViewHost {
  Q_OBJECT

 public:
  explicit CViewWindow(QWidget* parent = nullptr);
  ~CViewWindow() override;

  CHalvexView& View() { return view_; }
  // The caption of message boxes: the application title.
  static void SetAppTitle(const QString& title);
  static QString AppTitle();

  // CViewHost
  void MessageBox(std::string_view text) override;
  bool Confirm(std::string_view text) override;
  // In device pixels: one raster pixel of the preview per screen pixel.
  CRect GetClientRect() override;
  void Invalidate(bool erase) override;
  void SetMainWindowText(std::string_view text) override;
  void PumpMessages() override;
  std::optional<FileDialogResult> DoFileDialog(const FileDialogRequest& request) override;
  void ShowRunProgress(long long done, long long total) override { emit runProgress(done, total); }
  void RunStarted() override { emit runStarted(); }
  void EndRunProgress() override { emit runEnded(); }

  // Draws one printed or previewed page: OnDraw on a fresh surface of the
  // client size, scaled onto the page.
  void PrintPage(QPrinter& printer);

  // The last painted surface (for tests and screenshots).
  const CSurface& Surface() const { return surface_; }

 signals:
  // Emitted after each paint of the view.
  void painted();
  // Emitted when a right click has been handled (its run, if any, is over).
  void rightButtonHandled();
  // A run's start, its progress (tiles walked of the total) and its end.
  void runStarted();
  void runProgress(long long done, long long total);
  void runEnded();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  CDC::TextPainter MakeTextPainter();

  CHalvexView view_;
  CSurface surface_;
  // Whether the last paint rendered the discs, and whether anything has asked
  // for a repaint since: a paint with neither (an expose of the window) shows
  // the kept picture again instead of erasing it.
  bool bLastPaintRendered_ = false;
  bool bInvalidated_ = true;
  bool bInPaint_ = false;
  QStringList deferredMessages_;
};

// The 24-bit store as a Qt image sharing its memory (no copy).
QImage ImageOf(CSurface& surface);

}  // namespace halvex
