#include "app/overviewwnd.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>
#include <utility>

#include "view/halvexview.h"
#include "app/prompter.h"
#include "app/viewwindow.h"

namespace halvex {

COverviewWnd::COverviewWnd(std::string folder, std::unique_ptr<OverviewImage> overview, QWidget* parent)
    : QWidget(parent, Qt::Window), sFolder_(std::move(folder)), overview_(std::move(overview)) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("总览"));
  const std::vector<std::uint8_t> rgb = overview_->GridRgb();
  const int w = overview_->Width(), h = overview_->Height();
  picture_ = QImage(w, h, QImage::Format_RGB888);
  for (int y = 0; y < h; ++y) {
    std::memcpy(picture_.scanLine(y), rgb.data() + 3 * static_cast<std::size_t>(y) * w, 3 * static_cast<std::size_t>(w));
  }
  setToolTip(QStringLiteral("单击分块查看原大"));
  // At most as large as the picture and two thirds of the screen.
  QSize size = picture_.size();
  if (const QScreen* s = parent ? parent->screen() : nullptr) {
    size = size.boundedTo(s->availableGeometry().size() * 2 / 3);
  }
  resize(size.expandedTo(QSize(200, 150)));
}

COverviewWnd::~COverviewWnd() = default;

QRectF COverviewWnd::PictureRect() const {
  if (picture_.isNull()) return {};
  const QSizeF fitted = QSizeF(picture_.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
  return QRectF(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
}

bool COverviewWnd::TileAt(QPointF point, int& col, int& row) const {
  const QRectF r = PictureRect();
  if (!r.contains(point)) return false;
  const TilePlan& plan = overview_->Plan();
  // Picture pixel, then raster pixel from the top left.
  const double px = (point.x() - r.left()) * picture_.width() / r.width();
  const double py = (point.y() - r.top()) * picture_.height() / r.height();
  const double rasterX = px * overview_->Factor(), rasterY = py * overview_->Factor();
  col = std::clamp(static_cast<int>(rasterX / plan.nTileSize) + 1, 1, plan.nTilesX);
  row = std::clamp(static_cast<int>(rasterY / plan.nTileSize) + 1, 1, plan.nTilesY);
  return true;
}

void COverviewWnd::ShowTile(int col, int row) {
  const TilePlan& plan = overview_->Plan();
  const long long number = TileNumberAt(plan, col, row);
  const QString path = QString::fromStdString(TileFilePath(sFolder_, plan, col, row));
  QImage tile(path);
  if (tile.isNull()) {
    CPrompter::Current().MessageBox(this, CViewWindow::AppTitle(),
                                    QStringLiteral("分块 %1 没有文件（空白分块，或已不在文件夹中）：\n%2").arg(number).arg(path));
    return;
  }
  // One raster pixel per screen pixel.
  tile.setDevicePixelRatio(devicePixelRatioF());
  auto* window = new QScrollArea(this);
  window->setWindowFlags(Qt::Window);
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setWindowTitle(QStringLiteral("分块 %1 - %2").arg(number).arg(path));
  auto* label = new QLabel;
  label->setPixmap(QPixmap::fromImage(tile));
  window->setWidget(label);
  QSize size = label->sizeHint() + QSize(4, 4);
  if (const QScreen* s = screen()) size = size.boundedTo(s->availableGeometry().size() * 3 / 4);
  window->resize(size);
  window->show();
  emit tileShown(window);
}

void COverviewWnd::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), palette().color(QPalette::Window));
  // Nearest pixels: the grid lines stay sharp when the picture is shrunk.
  p.drawImage(PictureRect(), picture_);
}

void COverviewWnd::mousePressEvent(QMouseEvent* event) {
  int col = 0, row = 0;
  if (event->button() == Qt::LeftButton && TileAt(event->position(), col, row)) ShowTile(col, row);
  QWidget::mousePressEvent(event);
}

}  // namespace halvex
