// Structured exceptions as C++ exceptions: a fault (access violation, division by zero, ...) on a thread
// that installed TranslateSeException is thrown as SE_Exception at the faulting instruction. Every thread
// and window procedure of the library installs it for its own thread and catches SE_Exception; no other
// C++ exception may leave it either:
//
//   DWORD SomeThreadProc(LPVOID parameter) {
//     ScopedSeTranslator translator;  // puts the previous translator back on the way out
//     try {
//       ...
//     } catch (SE_Exception& e) {
//       e.createMiniDump();
//     } catch (const std::exception& e) {
//       Log(u"Error in %hs: %hs", kLogError, "SomeClass::SomeThreadProc", e.what());
//     }
//     return 0;
//   }
#pragma once

#include "platform/msvcrt/seh.h"

// The structured exception: its code and the system's exception pointers (may be null). The pointers stay
// valid until the next fault on the same thread.
class SE_Exception {
 public:
  SE_Exception(unsigned int code, EXCEPTION_POINTERS* pointers) : m_code(code), m_pointers(pointers) {}

  unsigned int GetCode() const { return m_code; }
  EXCEPTION_POINTERS* GetExceptionPointers() const { return m_pointers; }

  // Logs the crash and writes a mini-dump of the process for this exception to
  // "<data folder>\log\qdx_mqtBroker-<UTC yyyymmddhhmmssmmm>.mdmp". No dump without a data folder.
  void createMiniDump();

 private:
  unsigned int m_code;
  EXCEPTION_POINTERS* m_pointers;
};

// The translator: throws SE_Exception with the two values.
void TranslateSeException(unsigned int code, EXCEPTION_POINTERS* pointers);

// Installs TranslateSeException for the calling thread for its scope, then restores the previous translator.
class ScopedSeTranslator {
 public:
  ScopedSeTranslator() : m_previous(_set_se_translator(TranslateSeException)) {}
  ~ScopedSeTranslator() { _set_se_translator(m_previous); }
  ScopedSeTranslator(const ScopedSeTranslator&) = delete;
  ScopedSeTranslator& operator=(const ScopedSeTranslator&) = delete;

 private:
  _se_translator_function m_previous;
};
