// Mini-dumps of the calling process in the platform's standard layout, so that standard dump readers open
// them: the "MDMP" header and stream directory, then system information, process information, the thread
// list (the dumped thread with its context and stack), the exception (code, address, parameters and the
// thread's context), the module list (every ELF image mapped in the process, with its build id as the
// debug record) and a memory list (the stack bytes again, where readers look for memory).
//
// The dump describes a Linux process as Linux dump readers (lldb, breakpad's tools) expect: the platform id
// is Linux, module names are native paths with the ELF build id, and the exception's code is the signal
// number of the fault (SIGSEGV for EXCEPTION_ACCESS_VIOLATION, ...; 0 for a code no fault produces) with
// the faulting address (the data address of an access fault, else the instruction's); the exception's
// parameters are kept as the record has them, and its thread context says where it happened.
//
// Only the calling process can be dumped, and only one thread: the exception's thread when exception
// information is given (its context and stack as they were at the fault), else the calling thread at the
// call. Other threads are not suspended or listed. The dump type selects nothing beyond these streams.
#pragma once

#include "platform/msvcrt/seh.h"

typedef enum _MINIDUMP_TYPE {
  MiniDumpNormal = 0x00000000,
  MiniDumpWithDataSegs = 0x00000001,
  MiniDumpWithFullMemory = 0x00000002,
  MiniDumpWithHandleData = 0x00000004,
  MiniDumpFilterMemory = 0x00000008,
  MiniDumpScanMemory = 0x00000010,
  MiniDumpWithUnloadedModules = 0x00000020,
  MiniDumpWithIndirectlyReferencedMemory = 0x00000040,
  MiniDumpFilterModulePaths = 0x00000080,
  MiniDumpWithProcessThreadData = 0x00000100,
  MiniDumpWithPrivateReadWriteMemory = 0x00000200,
  MiniDumpWithoutOptionalData = 0x00000400,
  MiniDumpWithFullMemoryInfo = 0x00000800,
  MiniDumpWithThreadInfo = 0x00001000,
  MiniDumpWithCodeSegs = 0x00002000,
  MiniDumpWithoutAuxiliaryState = 0x00004000,
  MiniDumpWithFullAuxiliaryState = 0x00008000,
  MiniDumpWithPrivateWriteCopyMemory = 0x00010000,
  MiniDumpIgnoreInaccessibleMemory = 0x00020000,
  MiniDumpWithTokenInformation = 0x00040000,
} MINIDUMP_TYPE;

#pragma pack(push, 4)
struct MINIDUMP_EXCEPTION_INFORMATION {
  DWORD ThreadId;
  EXCEPTION_POINTERS* ExceptionPointers;
  BOOL ClientPointers;
};
#pragma pack(pop)
typedef MINIDUMP_EXCEPTION_INFORMATION* PMINIDUMP_EXCEPTION_INFORMATION;

struct MINIDUMP_USER_STREAM_INFORMATION;
struct MINIDUMP_CALLBACK_INFORMATION;
typedef MINIDUMP_USER_STREAM_INFORMATION* PMINIDUMP_USER_STREAM_INFORMATION;
typedef MINIDUMP_CALLBACK_INFORMATION* PMINIDUMP_CALLBACK_INFORMATION;

// Writes the dump into `file` (a handle of platform/kernel32/files.h, written from its current position). User
// streams and callbacks are not supported (ERROR_NOT_SUPPORTED when given). FALSE with the last error when
// `process`/`processId` are not the calling process (ERROR_INVALID_PARAMETER) or the write fails; a failed
// write leaves a partial file.
BOOL MiniDumpWriteDump(HANDLE process, DWORD processId, HANDLE file, MINIDUMP_TYPE dumpType,
                       PMINIDUMP_EXCEPTION_INFORMATION exceptionParam, PMINIDUMP_USER_STREAM_INFORMATION userStreamParam,
                       PMINIDUMP_CALLBACK_INFORMATION callbackParam);
