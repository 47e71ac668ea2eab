// Reading the log in tests: its lines and their parts.
#pragma once

#include <string>
#include <vector>

namespace zyntest {

// A log line "yyyy-mm-dd hh:mm.ss :\t<level>\t[<thread id>]\t<message>" in its parts.
struct LogLine {
  std::string level, threadId, message;
};

// False when the line does not have that shape.
bool ParseLogLine(const std::string& line, LogLine* out);

// The lines of a log's text without the byte order mark, split at CR LF.
std::vector<std::string> SplitLines(std::string text);

}  // namespace zyntest
