// CToolBarWnd: the main frame's toolbar as a dock window. Docked, it is one
// row of flat buttons (one column on the left or right side) behind a
// gripper by which it is dragged off to float or to dock elsewhere; a double
// click on the gripper floats it. Floating, it is a small window with a small
// caption and a close box (closing hides it), and it can be resized: its
// buttons wrap into rows, and the window's height follows the rows.
#pragma once

#include <QDockWidget>
#include <QList>

class QAbstractButton;
class QAction;
class QLabel;
class QToolButton;

namespace halvex {

class CToolBarWnd : public QDockWidget {
  Q_OBJECT

 public:
  // How the buttons are laid out.
  enum class Flow {
    Row,     // docked at the top or the bottom
    Column,  // docked on the left or the right
    Wrap,    // floating: rows as wide as the window allows
  };

  CToolBarWnd(const QString& title, QWidget* parent);
  ~CToolBarWnd() override;

  // A flat button for the action (its tooltip is the action's); it also
  // joins actions(), as on a toolbar.
  QToolButton* AddButton(QAction* action);
  void AddSeparator();
  QToolButton* ButtonFor(const QAction* action) const;
  QList<QToolButton*> Buttons() const;

  Flow CurrentFlow() const { return flow_; }
  // The caption of the floating window, with its title and its close box.
  QWidget* Caption() const;
  QAbstractButton* CloseBox() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  class TitleBar;
  class Strip;
  void UpdateFlow();
  void FitHeightToRows();

  TitleBar* titleBar_ = nullptr;
  Strip* strip_ = nullptr;
  Flow flow_ = Flow::Row;
  Qt::DockWidgetArea area_ = Qt::TopDockWidgetArea;
  bool bFitting_ = false;
};

}  // namespace halvex
