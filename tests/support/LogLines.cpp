#include "tests/support/LogLines.h"

#include <cctype>

namespace zyntest {

bool ParseLogLine(const std::string& line, LogLine* out) {
  static const std::string shape = "dddd-dd-dd dd:dd.dd :\t";
  if (line.size() < shape.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    // In the pattern 'd' stands for one digit; other characters must match exactly.
    if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(line[i])) : line[i] != shape[i]) return false;
  }
  const size_t tab = line.find('\t', shape.size());
  if (tab == std::string::npos || tab + 1 >= line.size() || line[tab + 1] != '[') return false;
  const size_t close = line.find("]\t", tab + 2);
  if (close == std::string::npos) return false;
  // After the 22 characters of the pattern, "INFO\t[1234]\thello" gives "INFO", "1234" and
  // "hello". The thread id is checked afterwards, so a false result can leave the parts filled.
  out->level = line.substr(shape.size(), tab - shape.size());
  out->threadId = line.substr(tab + 2, close - tab - 2);
  out->message = line.substr(close + 2);
  if (out->threadId.size() < 4) return false;
  for (char c : out->threadId) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::vector<std::string> SplitLines(std::string text) {
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  std::vector<std::string> lines;
  size_t pos = 0;
  // "a\r\n\r\nb" gives "a", "" and "b", while a final CR LF adds no empty line.
  while (pos < text.size()) {
    size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) {
      lines.push_back(text.substr(pos));
      break;
    }
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 2;
  }
  return lines;
}

int CountLines(const std::string& logText, const std::string& level, const std::string& text) {
  int count = 0;
  for (const std::string& line : SplitLines(logText)) {
    LogLine parsed;
    if (!ParseLogLine(line, &parsed)) continue;  // a later line of a message with line breaks
    if (parsed.level == level && parsed.message.find(text) != std::string::npos) ++count;
  }
  return count;
}

}  // namespace zyntest
