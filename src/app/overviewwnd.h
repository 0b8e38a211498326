// COverviewWnd: the whole layout of a run in one window, fitted at first:
// grey by coverage, with the tile grid and numbers drawn over it at the
// window's own resolution. The wheel zooms about the pointer, a left drag
// pans, Home or 0 fits again, Esc or Ctrl+W closes. A click on a tile opens
// that tile's file in the run's folder in a window of its own (a QScrollArea
// whose widget is a CTileView), which zooms, pans and closes alike. The
// window keeps what it shows (the folder and the plan), whatever runs later.
#pragma once

#include <QImage>
#include <QLabel>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "output/overview.h"
#include "output/stagefile.h"

class QKeyEvent;

namespace halvex {

// The zoomed and panned picture both windows draw.
class CZoomedPicture;

// A tile's window's picture: the QScrollArea's widget, holding the tile at
// full size as its pixmap and drawing it at the window's zoom.
class CTileView : public QLabel {
  Q_OBJECT

 public:
  explicit CTileView(const QImage& tile);
  ~CTileView() override;

  // Where the whole tile is drawn in this widget.
  QRectF PictureRect() const;
  // A key pressed in the window: true when it zoomed or fitted the tile.
  bool ZoomKey(QKeyEvent* event);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  std::unique_ptr<CZoomedPicture> zoom_;
};

class COverviewWnd : public QWidget {
  Q_OBJECT

 public:
  // Longest side of the picture, in raster pixels shrunk by a whole factor.
  static constexpr int kLongestSide = 1024;
  // The largest zoom of the overview and of a tile's window: widget pixels
  // per raster pixel.
  static constexpr double kMaxZoom = 8;

  // The picture of the tiles in `folder`, made by the plan of `overview`.
  COverviewWnd(std::string folder, std::unique_ptr<OverviewImage> overview, QWidget* parent);
  ~COverviewWnd() override;

  // The written tiles' stage places (PlanStage of the run), told with a
  // tile's number; none are told without them.
  void SetStagePlaces(std::vector<StageTile> places);

  // The command line's --overview-grid picture of the tiles.
  const QImage& Picture() const { return picture_; }
  // Where the whole picture is drawn in the window at the present zoom.
  QRectF PictureRect() const;
  // The pixel size of the tile numbers' font at the present zoom; 0 when
  // they do not fit in their tiles and are drawn nowhere.
  int NumberPixelSize();
  // The tile under a point of the window: column and row from 1 at the top
  // left; false off the picture.
  bool TileAt(QPointF point, int& col, int& row) const;
  // Opens tile (col, row) in a window of its own, fitted, and tells it by
  // tileShown; a blank tile (no file) is told in a message box.
  void ShowTile(int col, int row);

 signals:
  void tileShown(QWidget* window);

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  // Widget pixels a tile at the present zoom.
  double TileCell() const;
  // "分块 N", with the stage centre when known.
  QString TileText(int col, int row) const;
  void DrawGrid(QPainter& painter);

  std::string sFolder_;
  std::unique_ptr<OverviewImage> overview_;
  QImage picture_;
  std::unique_ptr<CZoomedPicture> zoom_;
  std::vector<StageTile> stage_;  // by number
  // The number font's pixel size (0: none) for a tile cell of this size.
  double dNumberCell_ = -1;
  int nNumberPixels_ = 0;
};

}  // namespace halvex
