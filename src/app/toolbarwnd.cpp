#include "app/toolbarwnd.h"

#include <QAction>
#include <QFrame>
#include <QLayout>
#include <QMainWindow>
#include <QResizeEvent>
#include <QPainter>
#include <QStyle>
#include <QToolButton>
#include <algorithm>
#include <vector>

namespace halvex {

namespace {

// Lays its items out in rows, left to right, starting a new row where the
// width ends; or, for a bar docked at a side, in columns, top to bottom,
// starting a new column where the height ends.
class FlowLayout : public QLayout {
 public:
  explicit FlowLayout(QWidget* parent) : QLayout(parent) { setContentsMargins(2, 2, 2, 2); }
  ~FlowLayout() override {
    while (QLayoutItem* item = takeAt(0)) delete item;
  }
  void SetVertical(bool vertical) {
    if (vertical_ == vertical) return;
    vertical_ = vertical;
    invalidate();
  }
  bool Vertical() const { return vertical_; }
  void addItem(QLayoutItem* item) override { items_.push_back(item); }
  int count() const override { return static_cast<int>(items_.size()); }
  QLayoutItem* itemAt(int i) const override { return i >= 0 && i < count() ? items_[i] : nullptr; }
  QLayoutItem* takeAt(int i) override {
    if (i < 0 || i >= count()) return nullptr;
    QLayoutItem* item = items_[i];
    items_.erase(items_.begin() + i);
    return item;
  }
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return !vertical_; }
  int heightForWidth(int width) const override { return Arrange(QRect(0, 0, width, 0), false).height(); }
  // The narrowest width whose rows fit `height`: where a floating bar made
  // shorter or taller re-flows its buttons to.
  int WidthForHeight(int height) const {
    const int widest = sizeHint().width();
    for (int w = minimumSize().width(); w < widest; ++w) {
      if (heightForWidth(w) <= height) return w;
    }
    return widest;
  }
  void setGeometry(const QRect& rect) override {
    QLayout::setGeometry(rect);
    Arrange(rect, true);
  }
  QSize sizeHint() const override {
    // One row, or one column, of every item.
    const QMargins m = contentsMargins();
    int along = 0, across = 0;
    for (QLayoutItem* item : items_) {
      const QSize s = item->sizeHint();
      along += (vertical_ ? s.height() : s.width()) + spacing();
      across = std::max(across, vertical_ ? s.width() : s.height());
    }
    const QSize extent = vertical_ ? QSize(across, along) : QSize(along, across);
    return extent + QSize(m.left() + m.right(), m.top() + m.bottom());
  }
  QSize minimumSize() const override {
    // The largest single item.
    const QMargins m = contentsMargins();
    QSize s;
    for (QLayoutItem* item : items_) s = s.expandedTo(item->minimumSize().expandedTo(item->sizeHint()));
    return s + QSize(m.left() + m.right(), m.top() + m.bottom());
  }
  int spacing() const { return 1; }

 private:
  // Places the items (with `place`) and returns the extent they take from
  // the rectangle's top left, margins included.
  QSize Arrange(const QRect& rect, bool place) const {
    const QMargins m = contentsMargins();
    const QRect area = rect.marginsRemoved(m);
    // Along the line, and across from one line to the next.
    int along = 0, across = 0, lineDepth = 0, widest = 0;
    const int room = vertical_ ? area.height() : area.width();
    for (QLayoutItem* item : items_) {
      const QSize s = item->sizeHint();
      const int length = vertical_ ? s.height() : s.width(), depth = vertical_ ? s.width() : s.height();
      if (along + length > room && along > 0) {
        along = 0;
        across += lineDepth + spacing();
        lineDepth = 0;
      }
      if (place) {
        const QPoint at = vertical_ ? QPoint(area.x() + across, area.y() + along)
                                    : QPoint(area.x() + along, area.y() + across);
        item->setGeometry(QRect(at, s));
      }
      along += length + spacing();
      widest = std::max(widest, along - spacing());
      lineDepth = std::max(lineDepth, depth);
    }
    const int depth = across + lineDepth;
    const QSize extent = vertical_ ? QSize(depth, widest) : QSize(widest, depth);
    return extent + QSize(m.left() + m.right(), m.top() + m.bottom());
  }
  std::vector<QLayoutItem*> items_;
  bool vertical_ = false;
};

}  // namespace

class CToolBarWnd::Strip : public QWidget {
 public:
  explicit Strip(QWidget* parent) : QWidget(parent) {
    layout_ = new FlowLayout(this);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  }
  FlowLayout* Flow() const { return layout_; }

 private:
  FlowLayout* layout_;
};

// The docked toolbar's handle: two etched lines across its short side. The
// dock window takes the drags and double clicks that land on it.
class CToolBarWnd::Gripper : public QWidget {
 public:
  explicit Gripper(QWidget* parent) : QWidget(parent) {}
  QSize sizeHint() const override { return QSize(8, 8); }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const QColor dark = palette().color(QPalette::Mid), light = palette().color(QPalette::Light);
    const bool across = width() <= height();  // lines run along the longer side
    for (int i = 0; i < 2; ++i) {
      const int at = 2 + 3 * i;
      if (across) {
        p.setPen(dark);
        p.drawLine(at, 3, at, height() - 4);
        p.setPen(light);
        p.drawLine(at + 1, 3, at + 1, height() - 4);
      } else {
        p.setPen(dark);
        p.drawLine(3, at, width() - 4, at);
        p.setPen(light);
        p.drawLine(3, at + 1, width() - 4, at + 1);
      }
    }
  }
};

CToolBarWnd::CToolBarWnd(const QString& title, QWidget* parent) : QDockWidget(title, parent) {
  setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable | QDockWidget::DockWidgetClosable |
              QDockWidget::DockWidgetVerticalTitleBar);
  setAllowedAreas(Qt::AllDockWidgetAreas);
  strip_ = new Strip(this);
  setWidget(strip_);
  gripper_ = new Gripper(this);
  setTitleBarWidget(gripper_);
  // The gripper runs across the short side: down the left end of a strip
  // docked at the top or bottom, along the top of one docked at a side or
  // floating (there it is the caption, with the close box).
  auto gripperAcross = [this](bool vertical) {
    QDockWidget::DockWidgetFeatures f = features();
    f.setFlag(QDockWidget::DockWidgetVerticalTitleBar, vertical);
    setFeatures(f);
    // Docked, the gripper alone; floating, Qt's caption with its close box.
    if (isFloating()) {
      setTitleBarWidget(nullptr);
      gripper_->hide();
    } else if (titleBarWidget() != gripper_) {
      setTitleBarWidget(gripper_);
      gripper_->show();
    }
  };
  connect(this, &QDockWidget::dockLocationChanged, this, [this, gripperAcross](Qt::DockWidgetArea area) {
    const bool acrossTop = area == Qt::TopDockWidgetArea || area == Qt::BottomDockWidgetArea;
    gripperAcross(acrossTop);
    if (!isFloating()) LayOut(acrossTop ? Qt::Horizontal : Qt::Vertical, false);
  });
  connect(this, &QDockWidget::topLevelChanged, this, [this, gripperAcross](bool floating) {
    if (floating) {
      gripperAcross(false);
      LayOut(Qt::Horizontal, true);
    } else {
      LayOut(DockArea() == Qt::LeftDockWidgetArea || DockArea() == Qt::RightDockWidgetArea ? Qt::Vertical
                                                                                           : Qt::Horizontal,
             false);
    }
  });
}

CToolBarWnd::~CToolBarWnd() = default;

Qt::DockWidgetArea CToolBarWnd::DockArea() const {
  const auto* frame = qobject_cast<const QMainWindow*>(parentWidget());
  return frame ? frame->dockWidgetArea(const_cast<CToolBarWnd*>(this)) : Qt::NoDockWidgetArea;
}

Qt::Orientation CToolBarWnd::Orientation() const {
  return strip_->Flow()->Vertical() ? Qt::Vertical : Qt::Horizontal;
}

void CToolBarWnd::LayOut(Qt::Orientation orientation, bool floating) {
  const bool vertical = orientation == Qt::Vertical;
  strip_->Flow()->SetVertical(vertical);
  // A strip at the top or bottom is one row high and as wide as the frame;
  // one at a side one column wide; a floating one takes the window's size.
  if (floating) {
    strip_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  } else {
    strip_->setSizePolicy(vertical ? QSizePolicy::Fixed : QSizePolicy::Preferred,
                          vertical ? QSizePolicy::Preferred : QSizePolicy::Fixed);
  }
  for (QFrame* line : separators_) {
    line->setFrameShape(vertical ? QFrame::HLine : QFrame::VLine);
    line->setFixedSize(vertical ? QSize(20, 6) : QSize(6, 20));
  }
  strip_->updateGeometry();
  updateGeometry();
}

void CToolBarWnd::resizeEvent(QResizeEvent* event) {
  QDockWidget::resizeEvent(event);
  // Floating, the buttons re-flow as the window is resized: made narrower or
  // wider, it takes the height its rows need; made shorter or taller, the
  // width that fits its rows into that height. A size this code asked for
  // comes back as an event of its own and is left alone.
  if (!isFloating() || event->size() == asked_) return;
  const QSize chrome = size() - strip_->size();
  const bool widthChanged = event->oldSize().width() != event->size().width();
  QSize fitted = size();
  if (widthChanged || !event->oldSize().isValid()) {
    fitted.setHeight(chrome.height() + strip_->Flow()->heightForWidth(strip_->width()));
  } else {
    fitted.setWidth(chrome.width() + strip_->Flow()->WidthForHeight(strip_->height()));
  }
  fitted = fitted.expandedTo(minimumSize());
  if (fitted == size()) return;
  asked_ = fitted;
  resize(fitted);
}

QWidget* CToolBarWnd::widgetForAction(QAction* action) const { return buttons_.value(action); }

QToolButton* CToolBarWnd::AddButton(QAction* action) {
  auto* button = new QToolButton(strip_);
  button->setDefaultAction(action);
  button->setAutoRaise(true);  // flat
  button->setIconSize(QSize(16, 15));
  button->setToolButtonStyle(Qt::ToolButtonIconOnly);
  strip_->Flow()->addWidget(button);
  addAction(action);
  buttons_.insert(action, button);
  slots_ << action;
  return button;
}

void CToolBarWnd::AddSeparator() {
  auto* line = new QFrame(strip_);
  line->setFrameShape(QFrame::VLine);
  line->setFrameShadow(QFrame::Sunken);
  line->setFixedSize(6, 20);
  strip_->Flow()->addWidget(line);
  separators_ << line;
  auto* separator = new QAction(this);
  separator->setSeparator(true);
  addAction(separator);
  slots_ << separator;
}

}  // namespace halvex
