// The toolbar control of the window system, class "ToolbarWindow32", with its TB_* messages, and the
// notification records its parent receives (WM_COMMAND for a click, WM_NOTIFY with TTN_GETDISPINFOW for a
// tooltip).
//
// The control keeps its buttons, its button size, the struct size it was given and three image-list handles
// (normal, hot, pressed); it never looks inside the lists. TB_AUTOSIZE is only counted (the width stays).
// Failing TB_* messages set no last error, as on the platform.
#pragma once

#include "platform/user32/windows.h"

struct _IMAGELIST;
typedef struct _IMAGELIST* HIMAGELIST;

#define TOOLBARCLASSNAMEW u"ToolbarWindow32"

struct TBBUTTON {
  int iBitmap;
  int idCommand;
  BYTE fsState;
  BYTE fsStyle;
  BYTE bReserved[6];
  DWORD_PTR dwData;
  INT_PTR iString;
};
typedef TBBUTTON* LPTBBUTTON;

#define TBSTATE_CHECKED 0x01
#define TBSTATE_PRESSED 0x02
#define TBSTATE_ENABLED 0x04
#define TBSTATE_HIDDEN 0x08
#define BTNS_BUTTON 0x00
#define BTNS_AUTOSIZE 0x10
#define BN_CLICKED 0
#define I_IMAGECALLBACK (-1)

#define TB_GETBUTTON (WM_USER + 23)
#define TB_BUTTONCOUNT (WM_USER + 24)
#define TB_COMMANDTOINDEX (WM_USER + 25)
#define TB_GETITEMRECT (WM_USER + 29)
#define TB_BUTTONSTRUCTSIZE (WM_USER + 30)
#define TB_SETBUTTONSIZE (WM_USER + 31)
#define TB_AUTOSIZE (WM_USER + 33)
#define TB_CHANGEBITMAP (WM_USER + 43)
#define TB_GETBITMAP (WM_USER + 44)
#define TB_SETIMAGELIST (WM_USER + 48)
#define TB_GETIMAGELIST (WM_USER + 49)
#define TB_SETHOTIMAGELIST (WM_USER + 52)
#define TB_GETHOTIMAGELIST (WM_USER + 53)
#define TB_GETBUTTONSIZE (WM_USER + 58)
#define TB_INSERTBUTTONW (WM_USER + 67)
#define TB_SETPRESSEDIMAGELIST (WM_USER + 104)
#define TB_GETPRESSEDIMAGELIST (WM_USER + 105)
#define TB_INSERTBUTTON TB_INSERTBUTTONW

struct NMHDR {
  HWND hwndFrom;
  UINT_PTR idFrom;
  UINT code;
};
typedef NMHDR* LPNMHDR;

#define TTN_FIRST (0U - 520U)
#define TTN_GETDISPINFOW (TTN_FIRST - 10)

struct NMTTDISPINFOW {
  NMHDR hdr;
  LPWSTR lpszText;
  WCHAR szText[80];
  HINSTANCE hinst;
  UINT uFlags;
  LPARAM lParam;
};

namespace zyn::toolbar {

// Test hooks: what a user's click and a tooltip do. ClickButton sends WM_COMMAND(MAKEWPARAM(id, BN_CLICKED),
// toolbar) to the toolbar's parent for the button at `index`; RequestTooltip sends WM_NOTIFY with a
// TTN_GETDISPINFOW record for it and answers the record's final lpszText (null when there is no such button).
BOOL ClickButton(HWND toolbar, int index);
LPCWSTR RequestTooltip(HWND toolbar, int index);
// The number of TB_AUTOSIZE messages the toolbar received.
int AutoSizeCount(HWND toolbar);
// The next `count` TB_INSERTBUTTONW messages fail.
void FailNextInsert(int count);

}  // namespace zyn::toolbar
