// The add-on's data folder for a test: "C:\data" (ZYNMQT_ROOT/data) with its log folder and its ini file, named in
// the registry as the data folder, and the log written there.
#pragma once

#include <string>

namespace zyntest {

// Makes the folder and names it; `ini` is the whole text of nexil5.ini.
void UseDataFolder(const std::string& ini);
// Replaces the text of nexil5.ini.
void WriteIni(const std::string& ini);
// Removes the log file, so that the next line starts it anew and a test counts only its own lines.
void StartNewLog();
// The log's text so far (empty when there is none).
std::string LogText();
// How many lines of the log have `level` ("DEBUG", "INFO", "ERROR") and a message that holds `text`.
int CountInLog(const std::string& level, const std::string& text);

}  // namespace zyntest
