// The process: its ids, modules and their paths, the loader with its load gate, exiting, the Windows version
// and the user's locale as the library sees them.
#pragma once

#include "platform/base.h"

#include <functional>
#include <string>

// ---- ids ----------------------------------------------------------------------------------------------------

// The pseudo handle of the current process ((HANDLE)-1); CloseHandle of it does nothing.
HANDLE GetCurrentProcess();
DWORD GetCurrentProcessId();
// The kernel thread id (gettid), as the log prints it.
DWORD GetCurrentThreadId();

// ---- modules ------------------------------------------------------------------------------------------------
// An HMODULE is the base address of a loaded ELF object (the executable or a shared library), as on the
// platform; module paths are handed out in Windows form (platform/paths.h: C:\ for the drive root, Z:\ for the
// host's root outside it), so that a "last backslash" finds the folder and the path opens again.

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

typedef INT_PTR (*FARPROC)();

// The path of `module` (null: the executable, from /proc/self/exe). Returns the length written; when `size` is
// too small the text is cut to size-1 characters, `size` is returned and the last error is
// ERROR_INSUFFICIENT_BUFFER. 0 with the last error on failure.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size);

// null: the executable; otherwise the loaded module whose file name (with or without folder) matches,
// ignoring case. null with ERROR_MOD_NOT_FOUND when none.
HMODULE GetModuleHandleW(LPCWSTR moduleName);

// Loads a shared library as the platform's loader does: dlopen (RTLD_NOW), then the library's exported
// `BOOL DllMain(HINSTANCE, DWORD reason, LPVOID)` with DLL_PROCESS_ATTACH when it has one, and only then the
// load gate opens: threads made by CreateThread while any library is loading wait until then. Loads are
// serialised by a process-wide loader lock (re-entrant: a DllMain may load another library); as on the platform,
// a DllMain or static initialiser must not wait for a thread it started. Loading a library again counts a
// reference. Failures: ERROR_MOD_NOT_FOUND (no such file), ERROR_PROC_NOT_FOUND (an unresolved
// symbol), ERROR_BAD_FORMAT (not loadable), ERROR_DLL_INIT_FAILED (DllMain returned FALSE; the library is
// detached and unloaded again).
HMODULE LoadLibraryW(LPCWSTR fileName);

// The exported symbol `procName` of `module`; null with ERROR_PROC_NOT_FOUND (ordinals are not supported).
FARPROC GetProcAddress(HMODULE module, LPCSTR procName);

// Drops one reference taken by LoadLibraryW; the last one calls DllMain(DLL_PROCESS_DETACH) and dlcloses.
// FALSE with ERROR_INVALID_HANDLE for a module that LoadLibraryW did not load.
BOOL FreeLibrary(HMODULE module);

namespace zyn {

// The module (base address) that holds `address`, e.g. the calling library's own: ModuleOfAddress(&someSymbol).
// null with ERROR_MOD_NOT_FOUND when no module holds it.
HMODULE ModuleOfAddress(const void* address);

// The text of the last failed dlopen of this thread (for tools that print why a library did not load).
std::string LastLoadErrorText();

// The load gate. While a LoadGateHold exists (LoadLibraryW holds one from dlopen to the return of DllMain),
// threads made by CreateThread wait before running their procedure.
class LoadGateHold {
 public:
  LoadGateHold();
  ~LoadGateHold();
  LoadGateHold(const LoadGateHold&) = delete;
  LoadGateHold& operator=(const LoadGateHold&) = delete;
};

// Waits while the load gate is held (run by every new thread before its procedure).
void WaitAtLoadGate();

}  // namespace zyn

// ---- exiting ------------------------------------------------------------------------------------------------

namespace zyn {

// Registers work to run when the process ends through ExitProcess (flushing, closing, a library's detach),
// most recent first. Returns an id for UnregisterUnloadWork (0 when `work` is empty).
unsigned RegisterUnloadWork(std::function<void()> work);
void UnregisterUnloadWork(unsigned id);

// Registers `work` to run when the process ends cleanly: through exit() (or a return from main) and through
// ExitProcess alike. It may run while other threads still work.
void RegisterCleanExitWork(void (*work)());

// Where the layer's blocking calls (waits, Sleep, the start of a new thread) park a thread for good while the
// process is exiting, so that exit work runs with the other threads held. Other layer code that blocks (pipes,
// events) calls it before and after blocking.
void ExitCheckpoint();

// True once ExitProcess has begun.
bool IsProcessExiting();

}  // namespace zyn

// Ends the process the way the platform stops its other threads before a library's detach work: from here on,
// every other thread that enters a blocking call of the layer (WaitForSingleObject, Sleep, a new thread's
// start, zyn::ExitCheckpoint) stays there; then DllMain(DLL_PROCESS_DETACH, non-null) of each library loaded by
// LoadLibraryW and the registered unload work run on this thread (most recent first), stdio is flushed, and the
// process ends with _exit(exitCode), without static destructors (detached threads may still use those objects).
// A second ExitProcess (from another thread or from the unload work) just waits or ends at once.
[[noreturn]] void ExitProcess(UINT exitCode);

// ---- Windows version ----------------------------------------------------------------------------------------

#define VER_PLATFORM_WIN32_NT 2
#define VER_NT_WORKSTATION 1

struct OSVERSIONINFOW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
};
typedef OSVERSIONINFOW* LPOSVERSIONINFOW;

struct OSVERSIONINFOEXW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
  WORD wServicePackMajor;
  WORD wServicePackMinor;
  WORD wSuiteMask;
  BYTE wProductType;
  BYTE wReserved;
};
typedef OSVERSIONINFOEXW* LPOSVERSIONINFOEXW;
static_assert(sizeof(OSVERSIONINFOW) == 276 && sizeof(OSVERSIONINFOEXW) == 284, "platform layout");

// Fills the structure whose dwOSVersionInfoSize is 276 (OSVERSIONINFOW) or 284 (OSVERSIONINFOEXW); any other
// size fails with ERROR_INSUFFICIENT_BUFFER. The version reported is 10.0 unless a test set another.
BOOL GetVersionExW(LPOSVERSIONINFOW info);
inline BOOL GetVersionExW(LPOSVERSIONINFOEXW info) { return GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(info)); }

namespace zyn {
// Test hook: the version GetVersionExW reports from now on (default 10.0).
void SetReportedWindowsVersion(DWORD major, DWORD minor);
}  // namespace zyn

// ---- locale -------------------------------------------------------------------------------------------------

#define LOCALE_USER_DEFAULT 0x0400
#define LOCALE_SYSTEM_DEFAULT 0x0800
#define LOCALE_SISO639LANGNAME 0x00000059
#define LOCALE_SISO3166CTRYNAME 0x0000005A
typedef DWORD LCTYPE;

// The user's locale: LOCALE_USER_DEFAULT (the environment's locale stands behind it).
LCID GetUserDefaultLCID();
LCID GetThreadLocale();
// Sets the calling thread's locale id (bookkeeping only; nothing here formats by it).
BOOL SetThreadLocale(LCID locale);

// LOCALE_SISO3166CTRYNAME of the user's locale (LOCALE_USER_DEFAULT, LOCALE_SYSTEM_DEFAULT or the id of
// GetUserDefaultLCID): the territory of the first set of LC_ALL, LC_CTYPE and LANG, upper-cased
// ("de_DE.UTF-8" gives "DE"). "C", "POSIX", no territory or nothing set fails with ERROR_INVALID_PARAMETER, as
// does any other item. `chars` 0 measures (including the zero); a too small buffer fails with
// ERROR_INSUFFICIENT_BUFFER. Returns the characters written including the zero.
int GetLocaleInfoA(LCID locale, LCTYPE type, LPSTR data, int chars);

namespace zyn {
// Test hook: the locale name used in place of the environment's (nullptr: the environment again).
void SetUserLocaleOverride(const char* localeName);
}  // namespace zyn
