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

// How many lines of a log's text have the level `level` ("DEBUG", "INFO", "ERROR") and a message that holds
// `text` (an empty `text`: every line of that level). A message with line breaks counts once, by its first line.
int CountLines(const std::string& logText, const std::string& level, const std::string& text);

}  // namespace zyntest
