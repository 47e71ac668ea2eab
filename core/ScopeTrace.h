// Marks the entry and exit of an operation in the log at DEBUG: ">> name begin", "<< name end (in N ms)".
//   ScopeTrace trace(Utf8ToWide("CBrokerServer::PipeLoopProc"));
// With debug logging off it only reads the tick count.
#pragma once

#include "platform/base/strings.h"

class ScopeTrace {
 public:
  explicit ScopeTrace(const CStringW& name);
  ~ScopeTrace();
  ScopeTrace(const ScopeTrace&) = delete;
  ScopeTrace& operator=(const ScopeTrace&) = delete;

 private:
  CStringW m_name;
  DWORD m_start;
};
