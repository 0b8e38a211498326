// COverviewWnd: the whole layout of a run in one window, scaled to fit: grey
// by coverage, the tile grid and numbers over it (the picture the command
// line's --overview-grid writes). A click on a tile opens that tile's file
// in the run's folder at full size, one raster pixel per screen pixel. The
// window keeps what it shows (the folder and the plan), whatever runs later.
#pragma once

#include <QImage>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <memory>
#include <string>

#include "output/overview.h"

namespace halvex {

class COverviewWnd : public QWidget {
  Q_OBJECT

 public:
  // Longest side of the picture, in raster pixels shrunk by a whole factor.
  static constexpr int kLongestSide = 1024;

  // The picture of the tiles in `folder`, made by the plan of `overview`.
  COverviewWnd(std::string folder, std::unique_ptr<OverviewImage> overview, QWidget* parent);
  ~COverviewWnd() override;

  const QImage& Picture() const { return picture_; }
  // Where the picture is drawn in the window.
  QRectF PictureRect() const;
  // The tile under a point of the window: column and row from 1 at the top
  // left; false off the picture.
  bool TileAt(QPointF point, int& col, int& row) const;
  // Opens tile (col, row) at full size; a blank tile (no file) is told in a
  // message box.
  void ShowTile(int col, int row);

 signals:
  void tileShown(QWidget* window);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  std::string sFolder_;
  std::unique_ptr<OverviewImage> overview_;
  QImage picture_;
};

}  // namespace halvex
