// CToolBarWnd: the main frame's toolbar as a dock window. Docked, it is a
// strip of flat buttons behind a gripper (its title bar, drawn across its
// short side) by which it is dragged off to float or to dock on another side;
// a double click on the gripper floats it. Docked at the top or bottom it is
// a row, at a side a column. Floating, it is a small window of its own with a
// caption and a close box (closing hides it), and it can be resized either
// way: its buttons re-flow into rows that fill it.
#pragma once

#include <QDockWidget>
#include <QHash>
#include <QList>

class QAction;
class QFrame;
class QToolButton;

namespace halvex {

class CToolBarWnd : public QDockWidget {
  Q_OBJECT

 public:
  CToolBarWnd(const QString& title, QWidget* parent);
  ~CToolBarWnd() override;

  // A flat button for the action (its tooltip is the action's); the action
  // also joins actions(), as on a toolbar. A null action is a separator.
  QToolButton* AddButton(QAction* action);
  void AddSeparator();
  // The button of an action, as QToolBar::widgetForAction.
  QWidget* widgetForAction(QAction* action) const;
  // Slots in order, separators included.
  QList<QAction*> Slots() const { return slots_; }
  // Horizontal: rows (docked at the top or bottom, or floating); vertical: a
  // column (docked at a side).
  Qt::Orientation Orientation() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void LayOut(Qt::Orientation orientation, bool floating);
  Qt::DockWidgetArea DockArea() const;

  class Strip;
  class Gripper;
  Strip* strip_ = nullptr;
  Gripper* gripper_ = nullptr;
  QHash<QAction*, QToolButton*> buttons_;
  QList<QAction*> slots_;
  QList<QFrame*> separators_;
  QSize asked_;
};

}  // namespace halvex
