// Command and resource ids, the string table, the menu, the accelerators and
// the toolbar of the desktop application.
#pragma once

#include <QIcon>
#include <QKeySequence>
#include <QList>
#include <QString>
#include <vector>

namespace halvex {

enum : int {
  IDR_MAINFRAME = 128,
  ID_EDIT_READDATA = 32772,
  ID_VIEW_ALLOWREDRAW = 32773,
  ID_VIEW_OVERVIEW = 32774,  // ours: the overview window
  AFX_IDS_APP_TITLE = 57344,
  AFX_IDS_IDLEMESSAGE = 57345,
  ID_FILE_NEW = 57600,
  ID_FILE_OPEN = 57601,
  ID_FILE_SAVE = 57603,
  ID_FILE_SAVE_AS = 57604,
  ID_FILE_PRINT_SETUP = 57606,
  ID_FILE_PRINT = 57607,
  ID_FILE_PRINT_DIRECT = 57608,
  ID_FILE_PRINT_PREVIEW = 57609,
  ID_FILE_MRU_FILE1 = 57616,
  ID_FILE_MRU_LAST = 57631,
  ID_EDIT_COPY = 57634,
  ID_EDIT_CUT = 57635,
  ID_EDIT_PASTE = 57637,
  ID_EDIT_UNDO = 57643,
  ID_APP_ABOUT = 57664,
  ID_APP_EXIT = 57665,
  ID_NEXT_PANE = 57680,
  ID_PREV_PANE = 57681,
  ID_INDICATOR_CAPS = 59137,
  ID_INDICATOR_NUM = 59138,
  ID_INDICATOR_SCRL = 59139,
  ID_VIEW_TOOLBAR = 59392,
  ID_VIEW_STATUS_BAR = 59393,
};

// Contact address that ends the application title and the main caption.
inline constexpr const char* kContactAddress = "halvex-support@corvanta.example";

// The string of an id ("" when the table has none).
QString LoadString(int id);
// A command's prompt (before "\n") and tooltip (after it).
QString CommandPrompt(int id);
QString CommandTooltip(int id);
// The fields of the document string (128), split at "\n".
QString DocString(int field);
// The application title (string 57344) and the fixed main-window caption.
QString AppTitle();
QString MainCaption();

// One menu entry: a popup title (command 0, items below), an item, or a
// separator (empty text).
struct MenuItem {
  QString text;  // "&" marks the access key, "\t" starts the key hint
  int command = 0;
};
struct MenuPopup {
  QString title;
  std::vector<MenuItem> items;
};
const std::vector<MenuPopup>& MainMenu();

// Accelerators (by command): every key of the table.
QList<QKeySequence> AcceleratorsFor(int command);
// Commands that have keys but no menu item.
std::vector<int> AcceleratorOnlyCommands();

// Toolbar slots in order; 0 is a separator.
const std::vector<int>& ToolbarSlots();
// The button picture of a command: the desktop's icon theme, else our own.
QIcon ToolbarIcon(int command);
// Icon 128 (application), drawn at 16 and 32 pixels.
QIcon AppIcon();

}  // namespace halvex
