/*
 * Supplies the desktop program's texts, menu, keys, toolbar order and icons from tables in the
 * code, looked up by command id. The string functions read one shared table, apart from
 * MainCaption, which holds its own text; prompts, tooltips and document fields are cut from a
 * single string at its newlines. A command's menu entry, keys, toolbar slot, theme name and drawn
 * picture stand in separate places joined only by the id, so a new command has to be added to each
 * one that applies. Strings, menu and toolbar order are built on first use and then kept, while
 * the drawn icons are painted anew on each call.
 */
#include "app/resource.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QStringList>
#include <cmath>

namespace halvex {

namespace {

// The lambda fills the hash on the first call and the static keeps it, so later calls only look
// up.
const QHash<int, QString>& StringTable() {
  static const QHash<int, QString> table = [] {
    QHash<int, QString> t;
    // Empty fields count: splitting gives field 0 "Halvex", 1 empty, 2 "Halvex", 3 and 4 empty, 5
    // "Halvex.Document" and 6 "Halvex Document". Dropping a newline would shift every field after
    // it.
    t[IDR_MAINFRAME] = QStringLiteral("Halvex\n\nHalvex\n\n\nHalvex.Document\nHalvex Document");
    t[ID_EDIT_READDATA] = QStringLiteral("read data");
    t[AFX_IDS_APP_TITLE] = QStringLiteral("离散圆盘绘制--Corvanta ") + QString::fromLatin1(kContactAddress);
    t[AFX_IDS_IDLEMESSAGE] = QStringLiteral("就绪");
    t[57600] = QStringLiteral("建立新文档\n新建");
    t[57601] = QStringLiteral("打开一个现有文档\n打开");
    t[57602] = QStringLiteral("关闭活动文档\n关闭");
    t[57603] = QStringLiteral("保存活动文档\n保存");
    t[57604] = QStringLiteral("将活动文档以一个新文件名保存\n另存为");
    t[57605] = QStringLiteral("改变打印选项\n页面设置");
    t[57606] = QStringLiteral("改变打印机及打印选项\n打印设置");
    t[57607] = QStringLiteral("打印活动文档\n打印");
    t[57609] = QStringLiteral("显示整页\n打印预览");
    // The sixteen recent-file ids, 57616 to 57631 inclusive, share one prompt and have no tooltip
    // part.
    for (int id = ID_FILE_MRU_FILE1; id <= ID_FILE_MRU_LAST; ++id) t[id] = QStringLiteral("打开该文档");
    t[57632] = QStringLiteral("删除被选对象\n删除");
    t[57633] = QStringLiteral("全部删除\n全部删除");
    t[57634] = QStringLiteral("复制被选对象并将其置于剪贴板上\n复制");
    t[57635] = QStringLiteral("剪切被选对象并将其置于剪贴板上\n剪切");
    t[57636] = QStringLiteral("查找指定的正文\n查找");
    t[57637] = QStringLiteral("插入剪贴板内容\n粘贴");
    t[57640] = QStringLiteral("重复上一步操作\n重复");
    t[57641] = QStringLiteral("用不同的正文替换指定的正文\n替换");
    t[57642] = QStringLiteral("选择整个文档\n选择全部");
    t[57643] = QStringLiteral("撤消最后一步操作\n撤消");
    t[57644] = QStringLiteral("重新执行先前已撤消的操作\n重新执行");
    t[57653] = QStringLiteral("将活动的窗口分隔成窗格\n分隔");
    t[57664] = QStringLiteral("显示程序信息，版本号和版权\n关于");
    t[57665] = QStringLiteral("退出应用程序；提示保存文档\n退出");
    t[57680] = QStringLiteral("切换到下一个窗格\n下一窗格");
    t[57681] = QStringLiteral("切换回前一个窗格\n前一窗格");
    t[59136] = QStringLiteral("扩展名");
    t[59137] = QStringLiteral("大写");
    t[59138] = QStringLiteral("数字");
    t[59139] = QStringLiteral("滚动");
    t[59140] = QStringLiteral("改写");
    t[59141] = QStringLiteral("记录");
    t[ID_VIEW_OVERVIEW] = QStringLiteral("显示最近一次输出的全部分块；单击分块查看原大\n总览");
    t[59392] = QStringLiteral("显示或隐藏工具栏\n显隐工具栏");
    t[59393] = QStringLiteral("显示或隐藏状态栏\n显隐状态栏");
    return t;
  }();
  return table;
}

}  // namespace

QString LoadString(int id) { return StringTable().value(id); }

// A string without a newline comes back whole, so "read data" is its own prompt.
QString CommandPrompt(int id) { return LoadString(id).section(QLatin1Char('\n'), 0, 0); }

QString CommandTooltip(int id) {
  const QString s = LoadString(id);
  const int nl = s.indexOf(QLatin1Char('\n'));
  // Without a newline the tooltip is empty instead of repeating the prompt. Id 57600 gives "新建",
  // the part after its newline.
  return nl < 0 ? QString() : s.mid(nl + 1);
}

QString DocString(int field) {
  // A field number outside the split list, negative or past the end, gives an empty string instead
  // of an invalid access.
  return LoadString(IDR_MAINFRAME).split(QLatin1Char('\n')).value(field);
}

QString AppTitle() { return LoadString(AFX_IDS_APP_TITLE); }

// The wording differs from the string AppTitle returns, so a change to one does not reach the
// other; they share only the contact address.
QString MainCaption() {
  return QStringLiteral("光子筛绘制--Corvanta--") + QString::fromLatin1(kContactAddress);
}

// An empty {} is a separator, with no text and command 0. The key names after the tab are only
// display text, so they must be kept equal to the first key that AcceleratorsFor gives for the
// same command.
const std::vector<MenuPopup>& MainMenu() {
  static const std::vector<MenuPopup> menu = {
      {QStringLiteral("文件(&F)"),
       {{QStringLiteral("新建(&N)\tCtrl+N"), ID_FILE_NEW},
        {QStringLiteral("打开(&O)...\tCtrl+O"), ID_FILE_OPEN},
        {QStringLiteral("保存(&S)\tCtrl+S"), ID_FILE_SAVE},
        {QStringLiteral("另存为(&A)..."), ID_FILE_SAVE_AS},
        {},
        {QStringLiteral("打印(&P)...\tCtrl+P"), ID_FILE_PRINT},
        {QStringLiteral("打印预览(&V)"), ID_FILE_PRINT_PREVIEW},
        {QStringLiteral("打印设置(&R)..."), ID_FILE_PRINT_SETUP},
        {},
        {QStringLiteral("最近文件"), ID_FILE_MRU_FILE1},
        {},
        {QStringLiteral("退出(&X)"), ID_APP_EXIT}}},
      {QStringLiteral("编辑(&E)"),
       {{QStringLiteral("撤消(&U)\tCtrl+Z"), ID_EDIT_UNDO},
        {},
        {QStringLiteral("剪切(&T)\tCtrl+X"), ID_EDIT_CUT},
        {QStringLiteral("复制(&C)\tCtrl+C"), ID_EDIT_COPY},
        {QStringLiteral("粘贴(&P)\tCtrl+V"), ID_EDIT_PASTE},
        {QStringLiteral("read data"), ID_EDIT_READDATA}}},
      {QStringLiteral("查看(&V)"),
       {{QStringLiteral("工具栏(&T)"), ID_VIEW_TOOLBAR},
        {QStringLiteral("状态栏(&S)"), ID_VIEW_STATUS_BAR},
        {QStringLiteral("允许重绘"), ID_VIEW_ALLOWREDRAW},
        {QStringLiteral("总览"), ID_VIEW_OVERVIEW}}},
      {QStringLiteral("帮助(&H)"), {{QStringLiteral("关于 Halvex(&A)..."), ID_APP_ABOUT}}},
  };
  return menu;
}

// The key named in the menu text comes first, a second key for the same command after it. A
// command without a case gets an empty list.
QList<QKeySequence> AcceleratorsFor(int command) {
  QList<QKeySequence> keys;
  switch (command) {
    case ID_FILE_NEW: keys << QKeySequence(Qt::CTRL | Qt::Key_N); break;
    case ID_FILE_OPEN: keys << QKeySequence(Qt::CTRL | Qt::Key_O); break;
    case ID_FILE_SAVE: keys << QKeySequence(Qt::CTRL | Qt::Key_S); break;
    case ID_FILE_PRINT: keys << QKeySequence(Qt::CTRL | Qt::Key_P); break;
    case ID_EDIT_UNDO: keys << QKeySequence(Qt::CTRL | Qt::Key_Z) << QKeySequence(Qt::ALT | Qt::Key_Backspace); break;
    case ID_EDIT_CUT: keys << QKeySequence(Qt::CTRL | Qt::Key_X) << QKeySequence(Qt::SHIFT | Qt::Key_Delete); break;
    case ID_EDIT_COPY: keys << QKeySequence(Qt::CTRL | Qt::Key_C) << QKeySequence(Qt::CTRL | Qt::Key_Insert); break;
    case ID_EDIT_PASTE: keys << QKeySequence(Qt::CTRL | Qt::Key_V) << QKeySequence(Qt::SHIFT | Qt::Key_Insert); break;
    case ID_NEXT_PANE: keys << QKeySequence(Qt::Key_F6); break;
    case ID_PREV_PANE: keys << QKeySequence(Qt::SHIFT | Qt::Key_F6); break;
    default: break;
  }
  return keys;
}

// Code that walks MainMenu to attach keys would miss these two, so they are listed apart; each
// needs a case in AcceleratorsFor.
std::vector<int> AcceleratorOnlyCommands() { return {ID_NEXT_PANE, ID_PREV_PANE}; }

const std::vector<int>& ToolbarSlots() {
  // Eleven slots: eight buttons and three separators. Each button here has a case in both
  // DrawnButton and ThemeName, and a new one needs the first at least, or it may show an empty
  // picture.
  static const std::vector<int> buttons = {ID_FILE_NEW, ID_FILE_OPEN, ID_FILE_SAVE, 0,
                                         ID_EDIT_CUT, ID_EDIT_COPY, ID_EDIT_PASTE, 0,
                                         ID_FILE_PRINT, 0, ID_APP_ABOUT};
  return buttons;
}

namespace {

// Our own 16 x 15 button pictures, used where the icon theme has none.
QPixmap DrawnButton(int command) {
  QPixmap pm(16, 15);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  // Without antialiasing the one-pixel lines stay crisp at this size. An outlined drawRect covers
  // one pixel more than its width and height, so (1, 1, 13, 12) reaches x 14 and y 13, while
  // fillRect covers exactly the size given.
  p.setRenderHint(QPainter::Antialiasing, false);
  const QColor ink(40, 40, 40), paper(255, 255, 255), accent(30, 90, 200);
  p.setPen(ink);
  switch (command) {
    case ID_FILE_NEW:
      p.setBrush(paper);
      p.drawPolygon(QPolygon({{3, 1}, {10, 1}, {13, 4}, {13, 14}, {3, 14}}));
      p.drawLine(10, 1, 10, 4);
      p.drawLine(10, 4, 13, 4);
      break;
    case ID_FILE_OPEN:
      p.setBrush(QColor(230, 190, 80));
      p.drawPolygon(QPolygon({{1, 4}, {5, 4}, {6, 5}, {13, 5}, {13, 13}, {1, 13}}));
      p.setBrush(QColor(250, 220, 120));
      // The front flap is painted over the folder's back, so the order of the two polygons
      // matters.
      p.drawPolygon(QPolygon({{3, 8}, {15, 8}, {13, 13}, {1, 13}}));
      break;
    case ID_FILE_SAVE:
      p.setBrush(accent);
      p.drawRect(1, 1, 13, 12);
      p.setBrush(paper);
      p.drawRect(4, 1, 7, 5);
      p.fillRect(5, 9, 6, 4, QColor(200, 200, 200));
      break;
    case ID_EDIT_CUT:
      p.drawLine(5, 1, 10, 9);
      p.drawLine(10, 1, 5, 9);
      p.drawEllipse(2, 9, 4, 4);
      p.drawEllipse(9, 9, 4, 4);
      break;
    case ID_EDIT_COPY:
      p.setBrush(paper);
      p.drawRect(1, 1, 8, 9);
      // The second sheet covers the corner of the first, which makes it look as if it lies in
      // front.
      p.drawRect(6, 4, 8, 10);
      break;
    case ID_EDIT_PASTE:
      p.setBrush(QColor(190, 140, 80));
      p.drawRect(2, 2, 10, 12);
      p.setBrush(paper);
      p.drawRect(6, 6, 8, 8);
      p.fillRect(5, 1, 4, 3, ink);
      break;
    case ID_FILE_PRINT:
      p.setBrush(paper);
      p.drawRect(4, 1, 8, 5);
      p.setBrush(QColor(170, 170, 170));
      p.drawRect(1, 6, 14, 6);
      p.setBrush(paper);
      p.drawRect(4, 10, 8, 4);
      break;
    case ID_APP_ABOUT:
      p.setBrush(accent);
      p.drawEllipse(1, 0, 13, 13);
      // The pen turns white only after the disc has its dark outline; the line and the dot then
      // form the letter "i".
      p.setPen(paper);
      p.drawLine(7, 6, 7, 10);
      p.drawPoint(7, 3);
      break;
    // An unknown command leaves the pixmap fully transparent, not null.
    default:
      break;
  }
  return pm;
}

// These are standard freedesktop icon names. An empty result tells ToolbarIcon to skip the theme.
QString ThemeName(int command) {
  switch (command) {
    case ID_FILE_NEW: return QStringLiteral("document-new");
    case ID_FILE_OPEN: return QStringLiteral("document-open");
    case ID_FILE_SAVE: return QStringLiteral("document-save");
    case ID_EDIT_CUT: return QStringLiteral("edit-cut");
    case ID_EDIT_COPY: return QStringLiteral("edit-copy");
    case ID_EDIT_PASTE: return QStringLiteral("edit-paste");
    case ID_FILE_PRINT: return QStringLiteral("document-print");
    case ID_APP_ABOUT: return QStringLiteral("help-about");
    default: return {};
  }
}

// A photon sieve: a central disc and rings of pinholes, white on dark blue.
QPixmap DrawSieve(int size) {
  QPixmap pm(size, size);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing, true);
  const double s = size;
  // The half-pixel inset keeps the disc's smoothed edge within the pixmap. At size 16 the face is
  // 15 wide, its centre (8, 8) and r 7.5.
  const QRectF face(0.5, 0.5, s - 1, s - 1);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(16, 32, 80));
  p.drawEllipse(face);
  const QPointF c = face.center();
  const double r = face.width() / 2;
  p.setBrush(Qt::white);
  p.drawEllipse(c, r * 0.16, r * 0.16);
  // Small icons get one ring fewer, as a third would blur together at 16 pixels.
  const int rings = size >= 32 ? 3 : 2;
  for (int k = 1; k <= rings; ++k) {
    // Rings are spaced evenly outward from the central disc, the last at 0.9 r: with three rings
    // they lie at about 0.41, 0.65 and 0.9 r. Holes shrink outward, from 0.18 r in the first ring
    // to 0.11 r in the second, while their number grows: 8, 14, 20.
    const double ringR = r * (0.16 + 0.74 * k / rings);
    const double hole = r * (0.14 / k + 0.04);
    const int count = 6 * k + 2;
    for (int i = 0; i < count; ++i) {
      // Adding k turns each ring by a different angle, so the holes do not all start on one line
      // from the centre.
      const double a = 2 * M_PI * i / count + k;
      p.drawEllipse(QPointF(c.x() + ringR * std::cos(a), c.y() + ringR * std::sin(a)), hole, hole);
    }
  }
  return pm;
}

}  // namespace

QIcon ToolbarIcon(int command) {
  QIcon drawn(DrawnButton(command));
  const QString name = ThemeName(command);
  // The drawn picture is handed over as the fallback, which Qt uses when the current theme lacks
  // the name.
  return name.isEmpty() ? drawn : QIcon::fromTheme(name, drawn);
}

// Each size is drawn on its own instead of scaled from one picture, so 16 pixels gets the simpler
// two-ring form and 32 and 64 get three rings.
QIcon AppIcon() {
  QIcon icon;
  icon.addPixmap(DrawSieve(16));
  icon.addPixmap(DrawSieve(32));
  icon.addPixmap(DrawSieve(64));
  return icon;
}

}  // namespace halvex
