// The shared log: one size-limited UTF-8 text file "<data folder>\log\mqtBrokerx32.log" that every process
// loading the library appends lines to, each "yyyy-mm-dd hh:mm.ss :\t<level>\t[<thread id>]\t<message>".
#pragma once

#include "platform/base/strings.h"

#include <cstdarg>

// The level words.
inline constexpr WCHAR kLogDebug[] = u"DEBUG";
inline constexpr WCHAR kLogInfo[] = u"INFO";
inline constexpr WCHAR kLogError[] = u"ERROR";

// Formats the message with the layer's printf rules and appends one line at `level`. Any level is written:
// callers log kLogDebug lines only when IsDebugLogging() is on, and test it before building the arguments.
// Arguments are plain values and pointers (CStringW::GetString() for strings). Never throws for its own
// failures (no data folder, no log folder, no memory): the line is dropped.
void Log(const WCHAR* format, const WCHAR* level, ...);

// Builds the line (prefix with local time, level and thread id; message; "\n") and hands it to WriteLogLine.
void FormatLogLine(const WCHAR* format, const WCHAR* level, va_list args);

// Appends `line` to the log file under the module's log lock. A file above the maximum size is deleted and
// the line starts a new one (a file can exceed the maximum by one line).
void WriteLogLine(const CStringW& line);

// The module's debug logging switch (read without a lock).
bool IsDebugLogging();

// Logs a DEBUG line when debug logging is on (the arguments are built by the caller either way).
void LogDebug(const WCHAR* format, ...);
