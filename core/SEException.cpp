#include "core/SEException.h"

#include "core/ErrorText.h"
#include "core/Log.h"
#include "module/zynMqtIEBrokerModule.h"
#include "platform/dbghelp/minidump.h"
#include "platform/kernel32/files.h"
#include "platform/kernel32/process.h"
#include "platform/kernel32/threads.h"

#include <exception>

namespace {

// The zero-padded fields, down to three digits of milliseconds, give names that sort by time and
// rarely collide: month 3 is written "03" and 7 ms "007".
constexpr WCHAR kDumpNameFormat[] = u"qdx_%s-%04d%02d%02d%02d%02d%02d%03d.mdmp";
constexpr WCHAR kDumpPathFormat[] = u"%s\\log\\%s";
constexpr WCHAR kDumpName[] = u"mqtBroker";
constexpr MINIDUMP_TYPE kDumpType = static_cast<MINIDUMP_TYPE>(
    MiniDumpWithHandleData | MiniDumpWithUnloadedModules | MiniDumpWithIndirectlyReferencedMemory |
    MiniDumpWithProcessThreadData | MiniDumpWithThreadInfo | MiniDumpWithTokenInformation);
// The flags add up as 0x4 + 0x20 + 0x40 + 0x100 + 0x1000 + 0x40000; a change to the set stops the
// build until this value is changed too.
static_assert(kDumpType == 0x41164);

class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) : m_handle(handle) {}
  // Closes the file on each way out of createMiniDump, an exception included.
  ~FileHandle() {
    if (IsValid()) CloseHandle(m_handle);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  // CreateFileW reports failure with INVALID_HANDLE_VALUE, not null, so a null test alone would
  // miss it.
  bool IsValid() const { return m_handle != INVALID_HANDLE_VALUE && m_handle != nullptr; }
  HANDLE Get() const { return m_handle; }

 private:
  HANDLE m_handle;
};

}  // namespace

void TranslateSeException(unsigned int code, EXCEPTION_POINTERS* pointers) { throw SE_Exception(code, pointers); }

void SE_Exception::createMiniDump() {
  try {
    Log(u"*CRASH* occured. Generating dump", kLogError);
    // Dumps hold process memory: they go only into the product's own data folder, never a drive's root.
    CStringW folder;
    if (FAILED(_AtlModule.GetDataFolder(folder)) || folder.IsEmpty()) return;
    SYSTEMTIME now{};
    GetSystemTime(&now);
    CStringW name;
    name.Format(kDumpNameFormat, kDumpName, now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond,
                now.wMilliseconds);
    CStringW path;
    path.Format(kDumpPathFormat, folder.GetString(), name.GetString());
    Log(u"%s", kLogInfo, path.GetString());

    // CREATE_ALWAYS replaces an existing file by a new one (0600, never through a symbolic link).
    FileHandle file(CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                nullptr));
    if (!file.IsValid()) {
      Log(u"Error in %hs: Failed to create dump (0x%x)", kLogError, "SE_Exception::createMiniDump", GetLastError());
      return;
    }
    // FALSE says that the pointers lie in the address space of the process calling
    // MiniDumpWriteDump.
    MINIDUMP_EXCEPTION_INFORMATION info{GetCurrentThreadId(), m_pointers, FALSE};
    // Without exception pointers the dump is still requested, only with no exception record in it.
    if (MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), file.Get(), kDumpType,
                          m_pointers != nullptr ? &info : nullptr, nullptr, nullptr)) {
      if (IsDebugLogging()) Log(u"Minidump created.\n", kLogDebug);
    } else {
      const HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
      zyn::LogFailure(hr);
    }
  } catch (const std::exception&) {
    // Out of memory while dumping: the procedure still ends normally.
  }
}
