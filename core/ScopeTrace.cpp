#include "core/ScopeTrace.h"

#include "core/Log.h"
#include "platform/kernel32/threads.h"

ScopeTrace::ScopeTrace(const CStringW& name) : m_name(name) {
  if (IsDebugLogging()) Log(u">> %s begin", kLogDebug, m_name.GetString());
  m_start = GetTickCount();
}

ScopeTrace::~ScopeTrace() {
  if (IsDebugLogging()) {
    // The unsigned subtraction stays right if the tick count wraps to zero in between.
    Log(u"<< %s end (in %d ms)", kLogDebug, m_name.GetString(), static_cast<int>(GetTickCount() - m_start));
  }
}
