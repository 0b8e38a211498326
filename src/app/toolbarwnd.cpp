#include "app/toolbarwnd.h"

#include <QAction>
#include <QFrame>
#include <QLayout>
#include <QPainter>
#include <QStyle>
#include <QToolButton>
#include <algorithm>
#include <vector>

namespace halvex {

namespace {

// Lays its items out left to right, starting a new row where the width ends.
class FlowLayout : public QLayout {
 public:
  explicit FlowLayout(QWidget* parent) : QLayout(parent) { setContentsMargins(2, 2, 2, 2); }
  ~FlowLayout() override {
    while (QLayoutItem* item = takeAt(0)) delete item;
  }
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
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return Arrange(QRect(0, 0, width, 0), false); }
  void setGeometry(const QRect& rect) override {
    QLayout::setGeometry(rect);
    Arrange(rect, true);
  }
  QSize sizeHint() const override {
    // One row of every button.
    const QMargins m = contentsMargins();
    int w = 0, h = 0;
    for (QLayoutItem* item : items_) {
      w += item->sizeHint().width() + spacing();
      h = std::max(h, item->sizeHint().height());
    }
    return QSize(w + m.left() + m.right(), h + m.top() + m.bottom());
  }
  QSize minimumSize() const override {
    // The widest single button.
    const QMargins m = contentsMargins();
    QSize s;
    for (QLayoutItem* item : items_) s = s.expandedTo(item->minimumSize());
    return s + QSize(m.left() + m.right(), m.top() + m.bottom());
  }
  int spacing() const { return 1; }

 private:
  int Arrange(const QRect& rect, bool place) const {
    const QMargins m = contentsMargins();
    const QRect area = rect.marginsRemoved(m);
    int x = area.x(), y = area.y(), rowHeight = 0;
    for (QLayoutItem* item : items_) {
      const QSize s = item->sizeHint();
      if (x + s.width() > area.right() + 1 && x > area.x()) {
        x = area.x();
        y += rowHeight + spacing();
        rowHeight = 0;
      }
      if (place) item->setGeometry(QRect(QPoint(x, y), s));
      x += s.width() + spacing();
      rowHeight = std::max(rowHeight, s.height());
    }
    return y + rowHeight - rect.y() + m.bottom();
  }
  std::vector<QLayoutItem*> items_;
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
  connect(this, &QDockWidget::dockLocationChanged, this, [gripperAcross](Qt::DockWidgetArea area) {
    gripperAcross(area == Qt::TopDockWidgetArea || area == Qt::BottomDockWidgetArea);
  });
  connect(this, &QDockWidget::topLevelChanged, this, [this, gripperAcross](bool floating) {
    if (floating) gripperAcross(false);
    // Floating, the window can be resized and the buttons wrap into its rows.
    strip_->setSizePolicy(QSizePolicy::Preferred, floating ? QSizePolicy::Preferred : QSizePolicy::Fixed);
  });
}

CToolBarWnd::~CToolBarWnd() = default;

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
  auto* separator = new QAction(this);
  separator->setSeparator(true);
  addAction(separator);
  slots_ << separator;
}

}  // namespace halvex
