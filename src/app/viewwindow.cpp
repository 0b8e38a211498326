/*
 * Hosts the view in a Qt widget: paint, mouse and print events go to view_, and the view's
 * requests for messages, files, sizes and repaints come back through this class. The view draws
 * into surface_, an off-screen buffer in device pixels, which paintEvent then copies to the
 * screen. Three flags steer painting: whether new content was asked for, whether the last drawn
 * paint rendered, and whether a paint is under way, which makes MessageBox wait.
 */
#include "app/viewwindow.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QImage>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QPainter>
#include <QPrinter>
#include <QThread>
#include <QTimer>
#include <cmath>
#include <utility>

#include "app/prompter.h"

namespace halvex {

namespace {
// Shared by all view windows as the caption of their boxes; empty until SetAppTitle is called.
QString g_appTitle;
}

// Wraps the surface's own pixels without copying, so painting on the image changes the surface,
// and the image must not outlive it or a new Create. The stride is passed because Qt would
// otherwise assume rows padded to four bytes.
QImage ImageOf(CSurface& surface) {
  return QImage(surface.Bits(), surface.Width(), surface.Height(),
                static_cast<qsizetype>(surface.Stride()), QImage::Format_RGB888);
}

CViewWindow::CViewWindow(QWidget* parent) : QWidget(parent), view_(*this) {
  // Qt no longer clears the background first, so paintEvent has to cover the whole widget itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::ClickFocus);
}

CViewWindow::~CViewWindow() = default;

void CViewWindow::SetAppTitle(const QString& title) { g_appTitle = title; }
QString CViewWindow::AppTitle() { return g_appTitle; }

void CViewWindow::MessageBox(std::string_view text) {
  const QString message = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  if (bInPaint_) {
    // No modal loop inside a paint: show it right after.
    deferredMessages_ << message;
    // Only the first message starts the timer; three from one paint give one timer and three boxes
    // in order.
    if (deferredMessages_.size() == 1) {
      QTimer::singleShot(0, this, [this] {
        // The list is emptied before any box opens, because a box runs its own event loop, where
        // another paint may queue messages that need a new timer.
        const QStringList messages = std::exchange(deferredMessages_, {});
        for (const QString& m : messages) CPrompter::Current().MessageBox(this, g_appTitle, m);
      });
    }
    return;
  }
  CPrompter::Current().MessageBox(this, g_appTitle, message);
}

bool CViewWindow::Confirm(std::string_view text) {
  return CPrompter::Current().Confirm(this, g_appTitle,
                                      QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

// Measured in device pixels, not Qt's logical units: a width of 801 at ratio 1.25 is 1001.25,
// rounded to 1001.
CRect CViewWindow::GetClientRect() {
  const qreal ratio = devicePixelRatioF();
  return CRect{0, 0, static_cast<int>(std::lround(width() * ratio)), static_cast<int>(std::lround(height() * ratio))};
}

void CViewWindow::Invalidate(bool) {
  bInvalidated_ = true;
  update();
}

void CViewWindow::SetMainWindowText(std::string_view text) {
  window()->setWindowTitle(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

// Handlers for paints, clicks and other input run inside this call, so the caller's state may have
// changed when it returns.
void CViewWindow::PumpMessages() {
  QThread::yieldCurrentThread();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

std::optional<FileDialogResult> CViewWindow::DoFileDialog(const FileDialogRequest& request) {
  const auto chosen = AskFile(this, request);
  if (!chosen) return std::nullopt;
  const std::string path = chosen->toStdString();
  return FileDialogResult{path, FileExtOf(path)};
}

CDC::TextPainter CViewWindow::MakeTextPainter() {
  const QFont font = this->font();
  const qreal ratio = devicePixelRatioF();
  // Font and ratio are captured by value, so each paint makes a new painter to pick up changes.
  return [font, ratio](CSurface& surface, std::int64_t x, std::int64_t y, std::string_view text) {
    QImage image = ImageOf(surface);
    QPainter p(&image);
    // The point is in device pixels; the text is drawn at the screen's scale.
    p.translate(static_cast<qreal>(x), static_cast<qreal>(y));
    // Scaling comes after the move, so the point itself is not scaled: at ratio 2, (100, 40) stays
    // there instead of landing on (200, 80).
    p.scale(ratio, ratio);
    p.setFont(font);
    const QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    const QFontMetrics fm(font);
    const QRect box(0, 0, fm.horizontalAdvance(s), fm.height());
    // Black text on an opaque white background, top-left corner at the point.
    p.fillRect(box, Qt::white);
    p.setPen(Qt::black);
    p.drawText(0, fm.ascent(), s);
  };
}

void CViewWindow::paintEvent(QPaintEvent*) {
  const CRect client = GetClientRect();
  if (client.Width() <= 0 || client.Height() <= 0) return;
  if (surface_.Width() != client.Width() || surface_.Height() != client.Height()) {
    if (!surface_.Create(client.Width(), client.Height())) return;
    // A new surface holds no earlier picture to repeat.
    bInvalidated_ = true;
  }
  // An expose that nothing asked for repeats the last paint. Every other
  // paint goes to the view: one that renders draws the discs over the whole
  // surface, one that does not starts from the window colour. During a run
  // the view does not render (it does once the run is over).
  const bool renders = view_.bRedrawAllowed && !view_.IsRunning();
  // For example, a rendered picture uncovered during a run is shown again without calling the
  // view, which would otherwise replace it with an unrendered one.
  const bool repeat = bLastPaintRendered_ && !bInvalidated_ && !renders;
  // Cleared before OnDraw, so that an Invalidate made while drawing still counts for the next
  // paint.
  bInvalidated_ = false;
  if (!repeat) {
    if (!renders) {
      const QColor c = palette().color(QPalette::Window);
      surface_.Fill(RGB(c.red(), c.green(), c.blue()));
    }
    CDC dc(&surface_);
    dc.SetTextPainter(MakeTextPainter());
    bInPaint_ = true;
    view_.OnDraw(&dc);
    bInPaint_ = false;
    bLastPaintRendered_ = renders;
  }
  QImage image = ImageOf(surface_);
  // With the ratio set, one image pixel lands on one screen pixel instead of being enlarged.
  image.setDevicePixelRatio(devicePixelRatioF());
  QPainter painter(this);
  painter.drawImage(QPointF(0, 0), image);
  emit painted();
}

void CViewWindow::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    view_.OnLButtonDown();
  } else if (event->button() == Qt::RightButton) {
    view_.OnRButtonDown();
    // Emitted after the view has dealt with the click, so listeners see its result.
    emit rightButtonHandled();
  }
  QWidget::mousePressEvent(event);
}

void CViewWindow::resizeEvent(QResizeEvent* event) {
  if (event->size() != event->oldSize()) bInvalidated_ = true;
  QWidget::resizeEvent(event);
}

void CViewWindow::changeEvent(QEvent* event) {
  // New colours, font or scale change what a paint draws.
  switch (event->type()) {
    case QEvent::PaletteChange:
    case QEvent::FontChange:
    case QEvent::StyleChange:
      // Only the flag is set here; the base handler below requests the repaint.
      bInvalidated_ = true;
      break;
    default:
      break;
  }
  QWidget::changeEvent(event);
}

// Draws on a page of its own at the window's pixel size, leaving surface_ and the paint flags
// alone. As bInPaint_ stays unset, a message from the view opens at once.
void CViewWindow::PrintPage(QPrinter& printer) {
  const CRect client = GetClientRect();
  CSurface page;
  if (!page.Create(std::max(1, client.Width()), std::max(1, client.Height()))) return;
  page.Fill(RGB(255, 255, 255));
  {
    CDC dc(&page);
    dc.SetTextPainter(MakeTextPainter());
    view_.OnDraw(&dc);
  }
  QPainter painter(&printer);
  const QRect target = painter.viewport();
  const QImage image = ImageOf(page);
  // Fits the page without distortion, from the top left: 800 x 600 on a 4000 x 6000 target becomes
  // 4000 x 3000.
  const QSize size = image.size().scaled(target.size(), Qt::KeepAspectRatio);
  painter.setViewport(target.x(), target.y(), size.width(), size.height());
  painter.setWindow(image.rect());
  painter.drawImage(0, 0, image);
}

}  // namespace halvex
