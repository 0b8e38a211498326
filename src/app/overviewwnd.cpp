#include "app/overviewwnd.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QToolTip>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "app/prompter.h"
#include "app/viewwindow.h"

namespace halvex {

namespace {

// In the middle of the free area of the owner's screen: left to itself a
// window manager may put the window where its frame runs off the screen.
void CentreOnScreen(QWidget& window, const QWidget* owner) {
  const QScreen* screen = owner ? owner->screen() : nullptr;
  if (!screen) return;
  const QRect free = screen->availableGeometry();
  const QPoint corner = free.center() - QPoint(window.width() / 2, window.height() / 2);
  window.move(std::max(free.left(), corner.x()), std::max(free.top(), corner.y()));
}

// Both windows belong to the main window and have no minimise button: with
// no taskbar a minimised one could not be brought back.
constexpr Qt::WindowFlags kWindowFlags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                         Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint;

// One wheel notch, and one + or -, zooms by this factor.
constexpr double kZoomStep = 1.25;

// A shrunk picture of at most this many device pixels is kept for the next
// paints at the same zoom; a larger one (a large tile seen near full size)
// is made for the exposed part of each paint.
constexpr long long kKeptPixels = 4096LL * 4096;

// Tile numbers: their digits at least this tall (widget pixels), on a dark
// box this much wider on each side, set in from the tile's corner as much.
constexpr double kMinDigitHeight = 10;
constexpr double kNumberPad = 2;

// The grid's colours, those of the command line's picture.
const QColor kLineColour(255, 96, 0);
const QColor kNumberColour(255, 224, 0);

QString ZoomHint() { return QStringLiteral("滚轮缩放，拖动平移，Home 或 0 显示全部，Esc 或 Ctrl+W 关闭"); }

// One axis of a shrink. Device pixel i covers picture coordinates
// [(i - phase) / scale, (i + 1 - phase) / scale), cut to [0, extent): picture
// pixel j counts in it by the length they share, and the weights of a pixel
// add up to its footprint's length (`total`).
struct Footprint {
  int first = 0, count = 0;
  std::size_t weight = 0;  // of picture pixel `first` in the weights
  double total = 0;
};

std::vector<Footprint> Footprints(int pixels, double phase, double scale, int extent, std::vector<double>& weights) {
  std::vector<Footprint> spans(static_cast<std::size_t>(pixels));
  for (int i = 0; i < pixels; ++i) {
    Footprint& f = spans[static_cast<std::size_t>(i)];
    f.weight = weights.size();
    const double a = std::max((i - phase) / scale, 0.0), b = std::min((i + 1 - phase) / scale, double(extent));
    if (!(b > a)) continue;
    f.first = static_cast<int>(a);
    const int end = std::min(static_cast<int>(std::ceil(b)), extent);
    for (int j = f.first; j < end; ++j) {
      const double w = std::min(b, j + 1.0) - std::max(a, double(j));
      weights.push_back(w);
      f.total += w;
    }
    f.count = end - f.first;
  }
  return spans;
}

// `size` device pixels of the grey picture shrunk by `scale` (< 1), the
// picture's top-left corner at `phase` from the first pixel's: each pixel
// the mean of the picture over its footprint. Every picture pixel counts by
// the area it shares with the footprint, so the mean of a region is the
// picture's and a pattern finer than a device pixel averages out instead of
// being sampled into bands.
QImage Shrunk(const QImage& grey, double scale, QPointF phase, QSize size) {
  std::vector<double> wx, wy;
  const std::vector<Footprint> xs = Footprints(size.width(), phase.x(), scale, grey.width(), wx);
  const std::vector<Footprint> ys = Footprints(size.height(), phase.y(), scale, grey.height(), wy);
  QImage out(size, QImage::Format_Grayscale8);
  if (out.isNull()) return out;
  std::vector<double> sum(xs.size());
  for (int y = 0; y < size.height(); ++y) {
    std::fill(sum.begin(), sum.end(), 0.0);
    const Footprint& fy = ys[static_cast<std::size_t>(y)];
    for (int k = 0; k < fy.count; ++k) {
      const double wk = wy[fy.weight + k];
      const uchar* line = grey.constScanLine(fy.first + k);
      for (std::size_t x = 0; x < xs.size(); ++x) {
        const Footprint& fx = xs[x];
        double s = 0;
        for (int m = 0; m < fx.count; ++m) s += wx[fx.weight + m] * line[fx.first + m];
        sum[x] += wk * s;
      }
    }
    uchar* o = out.scanLine(y);
    for (std::size_t x = 0; x < xs.size(); ++x) {
      const double area = xs[x].total * fy.total;
      o[x] = area > 0 ? static_cast<uchar>(std::lround(std::clamp(sum[x] / area, 0.0, 255.0))) : 0;
    }
  }
  return out;
}

// An index from a picture coordinate, held to [0, extent].
int Held(double v, int extent) { return static_cast<int>(std::clamp(v, 0.0, double(extent))); }

}  // namespace

// A grey picture zoomed and panned in a widget, what the overview and a
// tile's window share. The picture is drawn at Scale() widget pixels per
// picture pixel with its top-left corner at Rect().topLeft(), in the widget's
// logical pixels. Fitted (the whole picture, as large as the widget holds it,
// centred) until zoomed or panned; a fitted picture stays fitted when the
// widget is resized.
class CZoomedPicture {
 public:
  // `maxScale`: the largest zoom in widget pixels per picture pixel (the
  // fitted zoom when that is larger); the smallest is half the fitted one.
  CZoomedPicture(QWidget* widget, QImage grey, double maxScale);

  // Where the whole picture is drawn, at the widget's present size.
  QRectF Rect() const;
  double Scale() const;

  void Fit() { bFitted_ = true; }
  // Multiplies the zoom by `factor` (held to the limits), `at` staying over
  // the same picture point.
  void ZoomAt(QPointF at, double factor);
  void PanBy(QPointF delta);
  // The widget was resized: a zoomed picture keeps its place as far as it
  // stays in view.
  void Resized();

  // The widget's events: the wheel zooms about the pointer, a left drag
  // pans, Home, 0 and Ctrl+0 fit, + and - zoom about the middle. Each
  // repaints the widget when it changed the view and returns true when it
  // used the event; Release returns true for a click, a left press and
  // release that moved less than the drag distance.
  bool Wheel(QWheelEvent* event);
  void Press(QMouseEvent* event);
  bool Move(QMouseEvent* event);
  bool Release(QMouseEvent* event);
  bool Key(QKeyEvent* event);

  // Draws the part of the picture within `exposed` (widget pixels): each
  // device pixel the mean grey over its footprint when shrunk (so that the
  // mean stays true and fine patterns do not beat into bands), the nearest
  // picture pixel when enlarged.
  void Draw(QPainter& painter, const QRect& exposed);

 private:
  double FitScale() const;
  // Key without the repaint.
  bool ViewKey(QKeyEvent* event);
  // The fitted place kept as a zoom and origin, for a change to start from.
  void Unfit();
  void Clamp();

  QWidget* widget_;
  QImage grey_;  // Format_Grayscale8
  double dMaxScale_;
  bool bFitted_ = true;
  double dScale_ = 1;  // when not fitted
  QPointF origin_;
  // A drag: where the left button went down, where it was last, and whether
  // it has moved far enough to pan.
  bool bPressed_ = false, bDragging_ = false;
  QPointF press_, last_;
  // The shrunk picture of the last zoom, and the zoom it was made for.
  QImage scaled_;
  double dScaledScale_ = 0;
  QPointF scaledPhase_;
};

namespace {

// Esc and Ctrl+W close the overview and a tile's window.
bool IsCloseKey(const QKeyEvent* event) {
  const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
  return (event->key() == Qt::Key_Escape && mods == Qt::NoModifier) ||
         (event->key() == Qt::Key_W && mods == Qt::ControlModifier);
}

// A tile's window: a scroll area whose widget is the tile's picture, with the
// tile's number, stage centre and file in a line below it. The picture
// fills the viewport and zooms and pans by itself, so no scroll bars.
class CTileWnd : public QScrollArea {
 public:
  CTileWnd(const QImage& tile, const QString& info, QWidget* parent) : QScrollArea(parent) {
    setWindowFlags(kWindowFlags);
    setAttribute(Qt::WA_DeleteOnClose);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view_ = new CTileView(tile);
    setWidget(view_);
    setWidgetResizable(true);
    info_ = new QLabel(info, this);
    info_->setObjectName(QStringLiteral("tileInfo"));
    info_->setContentsMargins(4, 2, 4, 2);
    info_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    const int strip = info_->sizeHint().height();
    setViewportMargins(0, 0, 0, strip);
    // The tile at full size and its line of text whole, where three
    // quarters of the screen hold them.
    const int frame = 2 * frameWidth();
    QSize size(tile.width() + frame, tile.height() + frame + strip);
    size = size.expandedTo(QSize(std::max(360, info_->sizeHint().width() + frame), 240));
    if (const QScreen* s = parent ? parent->screen() : nullptr) {
      size = size.boundedTo(s->availableGeometry().size() * 3 / 4);
    }
    resize(size);
    CentreOnScreen(*this, parent);
  }

 protected:
  bool event(QEvent* event) override {
    if (event->type() == QEvent::ShortcutOverride && IsCloseKey(static_cast<QKeyEvent*>(event))) {
      event->accept();
      return true;
    }
    return QScrollArea::event(event);
  }
  void keyPressEvent(QKeyEvent* event) override {
    if (IsCloseKey(event)) {
      close();
    } else if (!view_->ZoomKey(event)) {
      QScrollArea::keyPressEvent(event);
    }
  }
  void resizeEvent(QResizeEvent* event) override {
    QScrollArea::resizeEvent(event);
    const QRect v = viewport()->geometry();
    info_->setGeometry(v.left(), v.bottom() + 1, v.width(), info_->sizeHint().height());
  }

 private:
  CTileView* view_ = nullptr;
  QLabel* info_ = nullptr;
};

}  // namespace

CZoomedPicture::CZoomedPicture(QWidget* widget, QImage grey, double maxScale)
    : widget_(widget), grey_(std::move(grey)), dMaxScale_(maxScale) {}

double CZoomedPicture::FitScale() const {
  if (grey_.isNull()) return 0;
  return std::min(widget_->width() / double(grey_.width()), widget_->height() / double(grey_.height()));
}

double CZoomedPicture::Scale() const { return grey_.isNull() ? 0 : Rect().width() / grey_.width(); }

QRectF CZoomedPicture::Rect() const {
  if (grey_.isNull()) return {};
  if (bFitted_) {
    const QSizeF view = widget_->size();
    const QSizeF fitted = QSizeF(grey_.size()).scaled(view, Qt::KeepAspectRatio);
    return QRectF(QPointF((view.width() - fitted.width()) / 2, (view.height() - fitted.height()) / 2), fitted);
  }
  return QRectF(origin_, QSizeF(grey_.size()) * dScale_);
}

void CZoomedPicture::Unfit() {
  if (!bFitted_) return;
  const QRectF r = Rect();
  origin_ = r.topLeft();
  dScale_ = Scale();
  bFitted_ = false;
}

void CZoomedPicture::ZoomAt(QPointF at, double factor) {
  const double fit = FitScale(), scale = Scale();
  if (!(fit > 0) || !(scale > 0) || !(factor > 0)) return;
  Unfit();
  const double next = std::clamp(scale * factor, fit / 2, std::max(fit, dMaxScale_));
  const QPointF point = (at - origin_) / scale;  // the picture point under `at`
  origin_ = at - point * next;
  dScale_ = next;
  Clamp();
}

void CZoomedPicture::PanBy(QPointF delta) {
  if (!(Scale() > 0)) return;
  Unfit();
  origin_ += delta;
  Clamp();
}

void CZoomedPicture::Resized() {
  if (!bFitted_) Clamp();
}

// A panned picture keeps, along each axis, a quarter of the widget (or all
// of itself, when smaller) in view: it cannot be lost off the side.
void CZoomedPicture::Clamp() {
  auto hold = [](double origin, double extent, double view) {
    const double keep = std::min(extent, view / 4);
    return std::clamp(origin, keep - extent, view - keep);
  };
  origin_.setX(hold(origin_.x(), grey_.width() * dScale_, widget_->width()));
  origin_.setY(hold(origin_.y(), grey_.height() * dScale_, widget_->height()));
}

bool CZoomedPicture::Wheel(QWheelEvent* event) {
  const int delta = event->angleDelta().y();
  if (delta == 0) {
    event->ignore();
    return false;
  }
  // 120 is one notch; finer wheels and touchpads zoom in proportion.
  ZoomAt(event->position(), std::pow(kZoomStep, delta / 120.0));
  widget_->update();
  event->accept();
  return true;
}

void CZoomedPicture::Press(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  bPressed_ = true;
  bDragging_ = false;
  press_ = last_ = event->position();
}

bool CZoomedPicture::Move(QMouseEvent* event) {
  if (!bPressed_ || !(event->buttons() & Qt::LeftButton)) return false;
  const QPointF at = event->position();
  if (!bDragging_ && (at - press_).manhattanLength() >= QApplication::startDragDistance()) {
    bDragging_ = true;
    widget_->setCursor(Qt::ClosedHandCursor);
  }
  if (!bDragging_) return false;
  PanBy(at - last_);
  last_ = at;
  widget_->update();
  return true;
}

bool CZoomedPicture::Release(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !bPressed_) return false;
  const QPointF at = event->position();
  // A release far from the press with no move between is a drag too.
  if (!bDragging_ && (at - press_).manhattanLength() >= QApplication::startDragDistance()) {
    bDragging_ = true;
    PanBy(at - last_);
  }
  const bool click = !bDragging_;
  bPressed_ = bDragging_ = false;
  widget_->unsetCursor();
  widget_->update();
  return click;
}

bool CZoomedPicture::Key(QKeyEvent* event) {
  if (!ViewKey(event)) return false;
  widget_->update();
  return true;
}

bool CZoomedPicture::ViewKey(QKeyEvent* event) {
  const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
  const QPointF middle = QRectF(widget_->rect()).center();
  switch (event->key()) {
    case Qt::Key_Home:
      if (mods != Qt::NoModifier) return false;
      Fit();
      return true;
    case Qt::Key_0:
      if (mods != Qt::NoModifier && mods != Qt::ControlModifier) return false;
      Fit();
      return true;
    case Qt::Key_Plus:
    case Qt::Key_Equal:  // + without Shift on most keyboards
      if (mods & (Qt::AltModifier | Qt::MetaModifier)) return false;
      ZoomAt(middle, kZoomStep);
      return true;
    case Qt::Key_Minus:
      if (mods & (Qt::AltModifier | Qt::MetaModifier)) return false;
      ZoomAt(middle, 1 / kZoomStep);
      return true;
    default:
      return false;
  }
}

void CZoomedPicture::Draw(QPainter& painter, const QRect& exposed) {
  const QRectF r = Rect();
  if (r.isEmpty()) return;
  // In device pixels from here on.
  const double dpr = widget_->devicePixelRatioF();
  const double scale = Scale() * dpr;
  const QPointF origin = r.topLeft() * dpr;
  const QRect whole = QRectF(origin, QSizeF(grey_.size()) * scale).toAlignedRect();
  const QRect part = whole & QRectF(QPointF(exposed.topLeft()) * dpr, QSizeF(exposed.size()) * dpr).toAlignedRect();
  if (part.isEmpty()) return;
  painter.save();
  painter.resetTransform();
  painter.scale(1 / dpr, 1 / dpr);
  if (scale >= 1) {
    // Enlarged: the picture pixels under the exposed part, each a block.
    const int x0 = Held(std::floor((part.left() - origin.x()) / scale), grey_.width());
    const int x1 = Held(std::ceil((part.right() + 1 - origin.x()) / scale), grey_.width());
    const int y0 = Held(std::floor((part.top() - origin.y()) / scale), grey_.height());
    const int y1 = Held(std::ceil((part.bottom() + 1 - origin.y()) / scale), grey_.height());
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(QRectF(origin.x() + x0 * scale, origin.y() + y0 * scale, (x1 - x0) * scale, (y1 - y0) * scale),
                      grey_, QRectF(x0, y0, x1 - x0, y1 - y0));
  } else if (static_cast<long long>(whole.width()) * whole.height() <= kKeptPixels) {
    const QPointF phase = origin - whole.topLeft();
    if (scaled_.isNull() || scale != dScaledScale_ || phase != scaledPhase_) {
      scaled_ = Shrunk(grey_, scale, phase, whole.size());
      dScaledScale_ = scale;
      scaledPhase_ = phase;
    }
    painter.drawImage(part.topLeft(), scaled_, part.translated(-whole.topLeft()));
  } else {
    painter.drawImage(part.topLeft(), Shrunk(grey_, scale, origin - part.topLeft(), part.size()));
  }
  painter.restore();
}

CTileView::CTileView(const QImage& tile) {
  setPixmap(QPixmap::fromImage(tile));
  // The scroll area sizes it to its viewport, whatever the tile's size.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  setToolTip(ZoomHint());
  zoom_ = std::make_unique<CZoomedPicture>(this, tile.convertToFormat(QImage::Format_Grayscale8),
                                           COverviewWnd::kMaxZoom);
}

CTileView::~CTileView() = default;

QRectF CTileView::PictureRect() const { return zoom_->Rect(); }

void CTileView::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  p.fillRect(rect(), palette().color(QPalette::Window));
  zoom_->Draw(p, event->rect());
}

void CTileView::resizeEvent(QResizeEvent* event) {
  zoom_->Resized();
  QLabel::resizeEvent(event);
}

void CTileView::wheelEvent(QWheelEvent* event) { zoom_->Wheel(event); }

bool CTileView::ZoomKey(QKeyEvent* event) { return zoom_->Key(event); }

void CTileView::mousePressEvent(QMouseEvent* event) { zoom_->Press(event); }

void CTileView::mouseMoveEvent(QMouseEvent* event) { zoom_->Move(event); }

void CTileView::mouseReleaseEvent(QMouseEvent* event) { zoom_->Release(event); }

COverviewWnd::COverviewWnd(std::string folder, std::unique_ptr<OverviewImage> overview, QWidget* parent)
    : QWidget(parent, kWindowFlags), sFolder_(std::move(folder)), overview_(std::move(overview)) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("总览"));
  const int w = overview_->Width(), h = overview_->Height();
  const std::vector<std::uint8_t> rgb = overview_->GridRgb();
  picture_ = QImage(w, h, QImage::Format_RGB888);
  for (int y = 0; y < h; ++y) {
    std::memcpy(picture_.scanLine(y), rgb.data() + 3 * static_cast<std::size_t>(y) * w, 3 * static_cast<std::size_t>(w));
  }
  // The window draws the grey alone and the grid over it at its own
  // resolution: lines and numbers shrunk with the picture would vanish.
  const std::vector<std::uint8_t> grey = overview_->Grey();
  QImage image(w, h, QImage::Format_Grayscale8);
  for (int y = 0; y < h; ++y) {
    std::memcpy(image.scanLine(y), grey.data() + static_cast<std::size_t>(y) * w, static_cast<std::size_t>(w));
  }
  zoom_ = std::make_unique<CZoomedPicture>(this, std::move(image), kMaxZoom * overview_->Factor());
  setToolTip(QStringLiteral("单击分块查看原大\n") + ZoomHint());
  setFocusPolicy(Qt::StrongFocus);
  // At most as large as the picture and two thirds of the screen.
  QSize size = picture_.size();
  if (const QScreen* s = parent ? parent->screen() : nullptr) {
    size = size.boundedTo(s->availableGeometry().size() * 2 / 3);
  }
  resize(size.expandedTo(QSize(200, 150)));
  CentreOnScreen(*this, parent);
}

COverviewWnd::~COverviewWnd() = default;

QRectF COverviewWnd::PictureRect() const { return zoom_->Rect(); }

void COverviewWnd::SetStagePlaces(std::vector<StageTile> places) {
  stage_ = std::move(places);
  std::sort(stage_.begin(), stage_.end(), [](const StageTile& a, const StageTile& b) { return a.nNumber < b.nNumber; });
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

QString COverviewWnd::TileText(int col, int row) const {
  const long long number = TileNumberAt(overview_->Plan(), col, row);
  QString text = QStringLiteral("分块 %1").arg(number);
  const auto place = std::lower_bound(stage_.begin(), stage_.end(), number,
                                      [](const StageTile& t, long long n) { return t.nNumber < n; });
  if (place != stage_.end() && place->nNumber == number) {
    text += QStringLiteral("　中心 (%1, %2) µm")
                .arg(QString::number(place->dXUm, 'f', 4), QString::number(place->dYUm, 'f', 4));
  }
  return text;
}

void COverviewWnd::ShowTile(int col, int row) {
  const TilePlan& plan = overview_->Plan();
  const long long number = TileNumberAt(plan, col, row);
  const QString path = QString::fromStdString(TileFilePath(sFolder_, plan, col, row));
  const QImage tile(path);
  if (tile.isNull()) {
    CPrompter::Current().MessageBox(this, CViewWindow::AppTitle(),
                                    QStringLiteral("分块 %1 没有文件（空白分块，或已不在文件夹中）：\n%2").arg(number).arg(path));
    return;
  }
  auto* window = new CTileWnd(tile, TileText(col, row) + QStringLiteral("　") + path, this);
  window->setWindowTitle(QStringLiteral("分块 %1 - %2").arg(number).arg(path));
  window->show();
  emit tileShown(window);
}

double COverviewWnd::TileCell() const {
  return overview_->Plan().nTileSize / double(overview_->Factor()) * zoom_->Scale();
}

int COverviewWnd::NumberPixelSize() {
  const TilePlan& plan = overview_->Plan();
  const double cell = TileCell();
  if (cell == dNumberCell_) return nNumberPixels_;
  dNumberCell_ = cell;
  nNumberPixels_ = 0;
  // The largest size up to a third of the cell (and 24) at which the widest
  // number on its box fits the cell's width and the upper half of its height;
  // none when that takes digits too small to read.
  const QString widest = QString::number(TileCount(plan));
  for (int px = static_cast<int>(std::min(24.0, cell / 3)); px > 0; --px) {
    QFont f = font();
    f.setPixelSize(px);
    const QFontMetricsF fm(f);
    const double digits = fm.tightBoundingRect(QStringLiteral("0123456789")).height();
    if (digits < kMinDigitHeight) break;
    if (fm.tightBoundingRect(widest).width() + 4 * kNumberPad <= cell && digits + 4 * kNumberPad <= cell / 2) {
      nNumberPixels_ = px;
      break;
    }
  }
  return nNumberPixels_;
}

// The grid over the picture, at the window's resolution: a line one device
// pixel wide on every tile border (the outer border alone when tiles are
// under 3 device pixels, where lines would hide the picture), and the tile
// numbers where they fit. Only the tiles in view are visited, so that a
// plan of millions of tiles draws as fast as one of a few.
void COverviewWnd::DrawGrid(QPainter& painter) {
  const TilePlan& plan = overview_->Plan();
  const QRectF r = PictureRect();
  if (r.isEmpty() || plan.nTilesX <= 0 || plan.nTilesY <= 0 || plan.nTileSize <= 0) return;
  const double cell = TileCell();
  const double dpr = devicePixelRatioF();
  const double cellDev = cell * dpr;
  // Tile borders [first, last] of `count` in view along an axis whose first
  // border is at device coordinate `start` in a view `extent` long.
  auto inView = [&](int count, double start, double extent, long long& first, long long& last) {
    first = static_cast<long long>(std::clamp(std::floor(-start / cellDev), 0.0, double(count)));
    last = static_cast<long long>(std::clamp(std::ceil((extent - start) / cellDev), 0.0, double(count)));
  };
  const double left = r.left() * dpr, top = r.top() * dpr;
  const double viewW = width() * dpr, viewH = height() * dpr;
  // The device pixel of border c: the one it falls in; the last border, at
  // the picture's far edge, the one before it. Held to just outside the view,
  // where a zoomed picture's far borders would not fit an int.
  const double outside = std::max(viewW, viewH) + 2;
  auto border = [&](long long c, int count, double start) {
    const double at = std::clamp(start + c * cellDev, -2.0, outside);
    return static_cast<int>(c == count ? std::ceil(at) - 1 : std::floor(at));
  };
  long long c0 = 0, c1 = 0, r0 = 0, r1 = 0;
  inView(plan.nTilesX, left, viewW, c0, c1);
  inView(plan.nTilesY, top, viewH, r0, r1);
  const int x0 = border(0, plan.nTilesX, left), x1 = border(plan.nTilesX, plan.nTilesX, left) + 1;
  const int y0 = border(0, plan.nTilesY, top), y1 = border(plan.nTilesY, plan.nTilesY, top) + 1;
  const int lineTop = std::max(y0, 0), lineBottom = std::min(y1, height() * static_cast<int>(std::ceil(dpr)));
  const int lineLeft = std::max(x0, 0), lineRight = std::min(x1, width() * static_cast<int>(std::ceil(dpr)));
  painter.save();
  painter.resetTransform();
  painter.scale(1 / dpr, 1 / dpr);
  const bool all = cellDev >= 3;
  for (long long c = c0; c <= c1; ++c) {
    if (!all && c != 0 && c != plan.nTilesX) continue;
    painter.fillRect(QRect(border(c, plan.nTilesX, left), lineTop, 1, lineBottom - lineTop), kLineColour);
  }
  for (long long k = r0; k <= r1; ++k) {
    if (!all && k != 0 && k != plan.nTilesY) continue;
    painter.fillRect(QRect(lineLeft, border(k, plan.nTilesY, top), lineRight - lineLeft, 1), kLineColour);
  }
  painter.restore();
  if (!all) return;

  const int px = NumberPixelSize();
  if (px == 0) return;
  QFont f = font();
  f.setPixelSize(px);
  painter.setFont(f);
  const QFontMetricsF fm(f);
  const QRectF digits = fm.tightBoundingRect(QStringLiteral("0123456789"));
  for (long long row = std::max(r0, 0LL) + 1; row <= r1; ++row) {
    for (long long col = std::max(c0, 0LL) + 1; col <= c1; ++col) {
      const QString text = QString::number(TileNumberAt(plan, static_cast<int>(col), static_cast<int>(row)));
      const QRectF ink = fm.tightBoundingRect(text);
      const QPointF corner(r.left() + (col - 1) * cell + kNumberPad, r.top() + (row - 1) * cell + kNumberPad);
      painter.fillRect(QRectF(corner, QSizeF(ink.width() + 2 * kNumberPad, digits.height() + 2 * kNumberPad)),
                       Qt::black);
      painter.setPen(kNumberColour);
      painter.drawText(corner + QPointF(kNumberPad - ink.left(), kNumberPad - digits.top()), text);
    }
  }
}

bool COverviewWnd::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::ToolTip: {
      // Over a tile, its number and stage centre above the window's hint;
      // the tip goes when the pointer leaves the tile.
      const auto* help = static_cast<QHelpEvent*>(event);
      int col = 0, row = 0;
      if (!TileAt(help->pos(), col, row)) return QWidget::event(event);
      const QRectF r = PictureRect();
      const double cell = TileCell();
      const QRect tile = QRectF(r.left() + (col - 1) * cell, r.top() + (row - 1) * cell, cell, cell).toAlignedRect();
      QToolTip::showText(help->globalPos(), TileText(col, row) + QLatin1Char('\n') + toolTip(), this, tile);
      return true;
    }
    case QEvent::ShortcutOverride:
      if (IsCloseKey(static_cast<QKeyEvent*>(event))) {
        event->accept();
        return true;
      }
      break;
    default:
      break;
  }
  return QWidget::event(event);
}

void COverviewWnd::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  p.fillRect(rect(), palette().color(QPalette::Window));
  zoom_->Draw(p, event->rect());
  DrawGrid(p);
}

void COverviewWnd::resizeEvent(QResizeEvent*) { zoom_->Resized(); }

void COverviewWnd::keyPressEvent(QKeyEvent* event) {
  if (IsCloseKey(event)) {
    close();
  } else if (!zoom_->Key(event)) {
    QWidget::keyPressEvent(event);
  }
}

void COverviewWnd::wheelEvent(QWheelEvent* event) { zoom_->Wheel(event); }

void COverviewWnd::mousePressEvent(QMouseEvent* event) { zoom_->Press(event); }

void COverviewWnd::mouseMoveEvent(QMouseEvent* event) { zoom_->Move(event); }

void COverviewWnd::mouseReleaseEvent(QMouseEvent* event) {
  const bool click = zoom_->Release(event);
  int col = 0, row = 0;
  if (click && TileAt(event->position(), col, row)) ShowTile(col, row);
}

}  // namespace halvex
