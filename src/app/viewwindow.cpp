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
#include <utility>

#include "app/prompter.h"

namespace halvex {

namespace {
QString g_appTitle;
}

QImage ImageOf(CSurface& surface) {
  return QImage(surface.Bits(), surface.Width(), surface.Height(),
                static_cast<qsizetype>(surface.Stride()), QImage::Format_RGB888);
}

CViewWindow::CViewWindow(QWidget* parent) : QWidget(parent), view_(*this) {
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
    if (deferredMessages_.size() == 1) {
      QTimer::singleShot(0, this, [this] {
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

void CViewWindow::Invalidate(bool erase) {
  bEraseNext_ = bEraseNext_ || erase;
  update();
}

void CViewWindow::SetMainWindowText(std::string_view text) {
  window()->setWindowTitle(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

void CViewWindow::PumpMessages() {
  QThread::yieldCurrentThread();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

std::optional<FileDialogResult> CViewWindow::DoFileDialog(const FileDialogSpec& request) {
  const auto chosen = CPrompter::Current().FileDialog(this, request);
  if (!chosen) return std::nullopt;
  const std::string path = chosen->toStdString();
  return FileDialogResult{path, FileExtOf(path)};
}

CDC::TextPainter CViewWindow::MakeTextPainter() {
  const QFont font = this->font();
  return [font](CSurface& surface, std::int64_t x, std::int64_t y, std::string_view text) {
    QImage image = ImageOf(surface);
    QPainter p(&image);
    p.setFont(font);
    const QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    const QFontMetrics fm(font);
    const QRect box(static_cast<int>(x), static_cast<int>(y), fm.horizontalAdvance(s), fm.height());
    // Black text on an opaque white background, top-left corner at the point.
    p.fillRect(box, Qt::white);
    p.setPen(Qt::black);
    p.drawText(box.left(), box.top() + fm.ascent(), s);
  };
}

void CViewWindow::paintEvent(QPaintEvent*) {
  if (width() <= 0 || height() <= 0) return;
  if (surface_.Width() != width() || surface_.Height() != height()) {
    if (!surface_.Create(width(), height())) return;
    bEraseNext_ = true;
  }
  // The window keeps what it shows between paints; after a change of size (or
  // an invalidation that asks for it) the background is erased first.
  if (bEraseNext_) {
    const QColor c = palette().color(QPalette::Window);
    surface_.Fill(RGB(c.red(), c.green(), c.blue()));
  }
  bEraseNext_ = false;
  {
    CDC dc(&surface_);
    dc.SetTextPainter(MakeTextPainter());
    bInPaint_ = true;
    view_.OnDraw(&dc);
    bInPaint_ = false;
  }
  QPainter painter(this);
  painter.drawImage(0, 0, ImageOf(surface_));
  emit painted();
}

void CViewWindow::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    view_.OnLButtonDown();
  } else if (event->button() == Qt::RightButton) {
    view_.OnRButtonDown();
    emit rightButtonHandled();
  }
  QWidget::mousePressEvent(event);
}

void CViewWindow::resizeEvent(QResizeEvent* event) {
  if (event->size() != event->oldSize()) bEraseNext_ = true;
  QWidget::resizeEvent(event);
}

void CViewWindow::PrintPage(QPrinter& printer) {
  CSurface page;
  if (!page.Create(std::max(1, width()), std::max(1, height()))) return;
  page.Fill(RGB(255, 255, 255));
  {
    CDC dc(&page);
    dc.SetTextPainter(MakeTextPainter());
    view_.OnDraw(&dc);
  }
  QPainter painter(&printer);
  const QRect target = painter.viewport();
  const QImage image = ImageOf(page);
  const QSize size = image.size().scaled(target.size(), Qt::KeepAspectRatio);
  painter.setViewport(target.x(), target.y(), size.width(), size.height());
  painter.setWindow(image.rect());
  painter.drawImage(0, 0, image);
}

}  // namespace halvex
