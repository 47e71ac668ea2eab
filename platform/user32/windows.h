// The in-process window system: window classes, windows with procedures, subclassing, synchronous and posted
// messages, per-thread message queues, geometry and visibility. One window table per process (this library).
//
// Handles are 32-bit values (0x00010000 + 4 * n), handed out in increasing order and never reused, so the low
// 32 bits of a handle name one window for the life of the process.
//
// Threads: a window belongs to the thread that created it. SendMessageW from that thread calls the window's
// current procedure directly; from another thread it queues the message for the owner and blocks until the
// owner runs it (inside GetMessageW / PeekMessageW, or while the owner itself waits in a SendMessageW). A send
// whose window is destroyed, or whose owner thread ends, before it ran returns 0 with ERROR_INVALID_WINDOW_HANDLE.
// Once a thread's thread-locals are destroyed (the main thread's: in exit, before the static destructors) the
// thread has no queue: PeekMessageW finds nothing, GetMessageW fails, posts to it and sends from other threads
// to its windows fail, and its own sends to other threads still wait for their result.
// No lock of the layer is held while a procedure runs. Reading and changing procedures, parents, class names,
// rectangles and styles sends nothing and is safe from any thread.
#pragma once

#include "platform/base/base.h"

struct HWND__;
typedef HWND__* HWND;
typedef HANDLE HMENU;
typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;
typedef WORD ATOM;
#ifndef CALLBACK
#define CALLBACK
#endif

typedef LRESULT (*WNDPROC)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
typedef BOOL (*WNDENUMPROC)(HWND window, LPARAM lParam);

#define ERROR_INVALID_WINDOW_HANDLE 1400L
#define ERROR_CANNOT_FIND_WND_CLASS 1407L
#define ERROR_CLASS_ALREADY_EXISTS 1410L
#define ERROR_WINDOW_OF_OTHER_THREAD 1408L

#define LOWORD(l) ((WORD)(((DWORD_PTR)(l)) & 0xffff))
#define HIWORD(l) ((WORD)((((DWORD_PTR)(l)) >> 16) & 0xffff))
#define MAKELONG(a, b) ((LONG)(((WORD)(((DWORD_PTR)(a)) & 0xffff)) | ((DWORD)((WORD)(((DWORD_PTR)(b)) & 0xffff))) << 16))
#define MAKEWPARAM(l, h) ((WPARAM)(DWORD)MAKELONG(l, h))
#define MAKELPARAM(l, h) ((LPARAM)(DWORD)MAKELONG(l, h))

struct POINT {
  LONG x;
  LONG y;
};
typedef POINT* LPPOINT;

struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
typedef RECT* LPRECT;

// ---- window classes -----------------------------------------------------------------------------------------

struct WNDCLASSEXW {
  UINT cbSize;
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HANDLE hIcon;
  HANDLE hCursor;
  HANDLE hbrBackground;
  LPCWSTR lpszMenuName;
  LPCWSTR lpszClassName;
  HANDLE hIconSm;
};

// Registers a class by name (case-sensitive, as stored). 0 with ERROR_CLASS_ALREADY_EXISTS for a taken name,
// ERROR_INVALID_PARAMETER without a name or procedure. The layer's own controls ("ToolbarWindow32") are
// registered from the start.
ATOM RegisterClassExW(const WNDCLASSEXW* windowClass);

// ---- windows ------------------------------------------------------------------------------------------------

#define WS_OVERLAPPED 0x00000000UL
#define WS_CHILD 0x40000000UL
#define WS_VISIBLE 0x10000000UL
#define WS_POPUP 0x80000000UL

struct CREATESTRUCTW {
  LPVOID lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  LPCWSTR lpszName;
  LPCWSTR lpszClass;
  DWORD dwExStyle;
};

#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_MOVE 0x0003
#define WM_SIZE 0x0005
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_GETTEXTLENGTH 0x000E
#define WM_QUIT 0x0012
#define WM_SHOWWINDOW 0x0018
#define WM_WINDOWPOSCHANGING 0x0046
#define WM_WINDOWPOSCHANGED 0x0047
#define WM_NOTIFY 0x004E
#define WM_NCDESTROY 0x0082
#define WM_COMMAND 0x0111
#define WM_USER 0x0400
#define WM_APP 0x8000

// Creates a window of a registered class on the calling thread: the class procedure becomes its procedure and
// receives WM_CREATE (a result of -1 destroys the window again and fails the call). `parent` 0 makes a
// top-level window; x, y are relative to the parent's client area (which is the whole parent here). null with
// ERROR_CANNOT_FIND_WND_CLASS or ERROR_INVALID_WINDOW_HANDLE (bad parent).
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);

// Destroys the window and its descendants (owner thread only, else ERROR_ACCESS_DENIED): WM_DESTROY to the window
// and then to each descendant, then WM_NCDESTROY to each descendant (deepest first) and last to the window.
BOOL DestroyWindow(HWND window);

BOOL IsWindow(HWND window);
// The parent, or null for a top-level window; null with ERROR_INVALID_WINDOW_HANDLE for a bad handle.
HWND GetParent(HWND window);
// The class name copied into `buffer` (truncated to size - 1), its length; 0 with 1400 for a bad handle.
int GetClassNameW(HWND window, LPWSTR buffer, int size);
// Sends WM_GETTEXT(size, buffer): the number of characters copied (0 for none or a bad handle).
int GetWindowTextW(HWND window, LPWSTR buffer, int size);
int GetWindowTextLengthW(HWND window);
// Sends WM_SETTEXT.
BOOL SetWindowTextW(HWND window, LPCWSTR text);
// The id of the thread that created the window (0 for a bad handle).
DWORD GetWindowThreadProcessId(HWND window, LPDWORD processId);

// Calls `callback` for every descendant of `parent` (depth first, children in creation order) over a snapshot
// taken at the start; windows destroyed meanwhile are skipped. Stops when the callback answers FALSE. Sends no
// message. FALSE with 1400 for a bad parent.
BOOL EnumChildWindows(HWND parent, WNDENUMPROC callback, LPARAM lParam);

// ---- window data and procedures -----------------------------------------------------------------------------

#define GWLP_WNDPROC (-4)
#define GWL_WNDPROC (-4)
#define GWLP_USERDATA (-21)
#define GWL_STYLE (-16)
#define GWLP_ID (-12)

// Reads / sets the window's procedure (GWLP_WNDPROC), user data, style or id; setting answers the previous
// value. 0 with 1400 for a bad handle, ERROR_INVALID_PARAMETER (87) for another index. Setting a null procedure
// fails with ERROR_INVALID_PARAMETER.
LONG_PTR GetWindowLongPtrW(HWND window, int index);
LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value);

// Calls `procedure` with the arguments (0 for a null procedure).
LRESULT CallWindowProcW(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Default handling: WM_GETTEXT, WM_GETTEXTLENGTH and WM_SETTEXT on the window's stored text; 0 for the rest.
LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// ---- messages -----------------------------------------------------------------------------------------------

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};
typedef MSG* LPMSG;

#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001

// Synchronous send (see the top of this file). 0 with 1400 for a bad handle.
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Queues the message for the window's owner thread (a null window: for the calling thread). FALSE with 1400.
BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Queues a message for the given thread (it must have a queue: any thread that created a window or called one
// of the message functions). FALSE with ERROR_INVALID_PARAMETER otherwise.
BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
// Posts WM_QUIT with the exit code to the calling thread.
void PostQuitMessage(int exitCode);
// Runs incoming sent messages and waits for a posted one; FALSE when it is WM_QUIT, -1 on error. The filters
// are accepted and ignored.
BOOL GetMessageW(LPMSG message, HWND window, UINT filterMin, UINT filterMax);
// Runs incoming sent messages, then takes (PM_REMOVE) or looks at the first posted message; FALSE when none.
BOOL PeekMessageW(LPMSG message, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags);
// Calls the procedure of the message's window.
LRESULT DispatchMessageW(const MSG* message);
BOOL TranslateMessage(const MSG* message);

// ---- geometry and visibility --------------------------------------------------------------------------------

#define SWP_NOSIZE 0x0001
#define SWP_NOMOVE 0x0002
#define SWP_NOZORDER 0x0004
#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_SHOW 5

struct WINDOWPOS {
  HWND hwnd;
  HWND hwndInsertAfter;
  int x;
  int y;
  int cx;
  int cy;
  UINT flags;
};

// The window's rectangle in screen coordinates (the sum of the ancestors' origins; there is no non-client
// area). FALSE with 1400.
BOOL GetWindowRect(HWND window, LPRECT rect);
// The client rectangle: (0, 0, width, height).
BOOL GetClientRect(HWND window, LPRECT rect);
// Converts a screen point into the client coordinates of `window`. FALSE with 1400 for a bad or null window.
BOOL ScreenToClient(HWND window, LPPOINT point);
// Moves and/or resizes (negative sizes become 0); sends WM_WINDOWPOSCHANGING and WM_WINDOWPOSCHANGED.
BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int width, int height, UINT flags);
BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);
// When visibility changes, first sends WM_SHOWWINDOW(TRUE / FALSE, 0), then sets or clears WS_VISIBLE. Answers
// the previous visibility of the window itself.
BOOL ShowWindow(HWND window, int command);
// True when the window and every ancestor carry WS_VISIBLE.
BOOL IsWindowVisible(HWND window);

namespace zyn::windows {

// Test hook: the next `count` SetWindowPos calls fail with `error`.
void FailNextSetWindowPos(int count, DWORD error);

}  // namespace zyn::windows
