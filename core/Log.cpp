#include "core/Log.h"

#include "module/zynMqtIEBrokerModule.h"
#include "platform/kernel32/files.h"
#include "platform/kernel32/process.h"
#include "platform/kernel32/threads.h"
#include "platform/msvcrt/textfile.h"

#include <exception>

namespace {

constexpr WCHAR kLinePrefix[] = u"%04d-%02d-%02d %02d:%02d.%02d :\t%s\t[%04d]\t";
constexpr WCHAR kLogPathFormat[] = u"%s\\log\\%sx%d.log";
constexpr WCHAR kLogName[] = u"mqtBroker";
constexpr int kLogBitness = 32;
// One delete of an oversized file per line: when the file cannot be replaced the line is dropped, so the
// limit holds and the writer never loops.
constexpr int kWriteAttempts = 2;

}  // namespace

bool IsDebugLogging() { return _AtlModule.IsDebugLogging(); }

void Log(const WCHAR* format, const WCHAR* level, ...) {
  va_list args;
  va_start(args, level);
  FormatLogLine(format, level, args);
  va_end(args);
}

void LogDebug(const WCHAR* format, ...) {
  if (!IsDebugLogging()) return;
  va_list args;
  va_start(args, format);
  FormatLogLine(format, kLogDebug, args);
  va_end(args);
}

void FormatLogLine(const WCHAR* format, const WCHAR* level, va_list args) {
  if (format == nullptr || level == nullptr) return;
  try {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    CStringW message;
    message.FormatV(format, args);
    // The prefix is formatted on its own and the message appended, so '%' in the message stays as it is.
    CStringW line;
    line.Format(kLinePrefix, now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, level,
                static_cast<int>(GetCurrentThreadId()));
    line += message;
    line += u'\n';
    WriteLogLine(line);
  } catch (const std::exception&) {
    // The log writer reports nothing about itself.
  }
}

namespace {

// The log file, kept open between lines under the log lock; before each line it is checked to be still the file
// of its path (another process may have deleted it at the size limit), else the path is opened anew.
struct OpenLogFile {
  CStringW folder;  // the data folder the path was built from
  CStringW path;
  zyn::TextFile file;
};

OpenLogFile& CachedLog() {
  static OpenLogFile* log = new OpenLogFile();  // never destroyed: threads may log during process exit
  return *log;
}

}  // namespace

void WriteLogLine(const CStringW& line) {
  // The log file is always opened in text mode: the line is encoded before the lock is taken.
  std::string bytes;
  try {
    bytes = zyn::TextFile::Encode(line.view(), true);
  } catch (const std::exception&) {
    return;
  }
  zyn::CriticalSectionLock lock(_AtlModule.GetLogLock());
  try {
    OpenLogFile& log = CachedLog();
    for (int attempt = 0; attempt < kWriteAttempts; ++attempt) {
      CStringW folder;
      if (FAILED(_AtlModule.GetDataFolder(folder)) || folder.IsEmpty()) return;
      if (folder != log.folder) {
        log.file.Close();
        log.path.Format(kLogPathFormat, folder.GetString(), kLogName, kLogBitness);
        log.folder = folder;
      }
      const CStringW& path = log.path;
      LONGLONG size = log.file.SizeIfStillNamed();
      if (size < 0) {
        log.file.Close();
        if (!log.file.Open(path, u"a+, ccs=UTF-8")) return;
        size = log.file.Size();
        if (size < 0) return;
      }
      if (size <= _AtlModule.GetMaxLogSize()) {
        if (!log.file.WriteEncoded(bytes)) log.file.Close();
        return;
      }
      log.file.Close();
      if (!DeleteFileW(path)) return;
    }
  } catch (const std::exception&) {
    // The line is dropped.
  }
}
