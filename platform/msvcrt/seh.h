// Structured exceptions of the platform layer: the exception record and the x86-64 thread context as the
// platform lays them out, the exception codes, and the per-thread translator that turns a hardware fault
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL) into a C++ exception thrown at the faulting instruction.
//
// How it works: the first _set_se_translator call installs process-wide signal handlers that run on a
// per-thread alternate signal stack. When a fault arrives on a thread with a translator, the handler copies
// the signal context into the thread's exception record and context and snapshots the faulting stack (for
// dumps), then returns into a small stub on the faulting thread's stack that looks like a call made by the
// faulting instruction; the stub calls the translator, and the C++ exception it throws unwinds from there
// into the faulting code. Only a stack overflow, which leaves no room on the thread's stack, is thrown from
// the handler itself, on the alternate stack. This needs every frame between the fault and the catch to
// carry unwind tables and, for the faulting function itself, -fnon-call-exceptions (set for the whole
// build).
//
// A thread without a translator gets what it would get without this layer: the handler that was installed
// before (for example a sanitizer's) or the default action, which ends the process.
//
// Caveats:
//  - The fault interrupts code at any instruction. Throwing allocates the exception object with malloc and
//    the unwinder takes the loader's lock: a fault inside malloc, the loader or any code that holds a lock
//    the unwinder or the catch handler needs deadlocks or corrupts state. Only faults in ordinary library
//    code are recoverable. Objects that the faulting code was changing are left half-changed.
//  - A stack overflow is thrown from signal context (see above); a runtime that tracks signal handlers
//    (ThreadSanitizer) then considers the thread still inside the handler.
//  - A translator that returns instead of throwing gives the fault the default action of its signal.
//  - Frames without unwind tables between the fault and the catch end the process (std::terminate). So
//    does a fault in a function the compiler has proven unable to throw: it takes accesses to a function's
//    own local variables for ones that never fault, so a stack overflow in a function whose only memory
//    accesses are to its own frame, and that calls nothing that might throw, is not catchable.
//  - A fault inside the translator itself, or a second fault while the handler is running, gets the
//    default action. A fault while an exception is already unwinding (in a destructor) terminates.
//  - EXCEPTION_POINTERS handed to the translator point at per-thread storage: they stay valid until the
//    next fault on the same thread, not beyond.
//  - Signals sent with kill() or raise() are not translated (they are not faults of the thread).
#pragma once

#include "platform/base/wintypes.h"

#include <cstddef>
#include <cstdint>

#define EXCEPTION_MAXIMUM_PARAMETERS 15

#define EXCEPTION_ACCESS_VIOLATION ((DWORD)0xC0000005L)
#define EXCEPTION_IN_PAGE_ERROR ((DWORD)0xC0000006L)
#define EXCEPTION_DATATYPE_MISALIGNMENT ((DWORD)0x80000002L)
#define EXCEPTION_ARRAY_BOUNDS_EXCEEDED ((DWORD)0xC000008CL)
#define EXCEPTION_FLT_DENORMAL_OPERAND ((DWORD)0xC000008DL)
#define EXCEPTION_FLT_DIVIDE_BY_ZERO ((DWORD)0xC000008EL)
#define EXCEPTION_FLT_INEXACT_RESULT ((DWORD)0xC000008FL)
#define EXCEPTION_FLT_INVALID_OPERATION ((DWORD)0xC0000090L)
#define EXCEPTION_FLT_OVERFLOW ((DWORD)0xC0000091L)
#define EXCEPTION_FLT_STACK_CHECK ((DWORD)0xC0000092L)
#define EXCEPTION_FLT_UNDERFLOW ((DWORD)0xC0000093L)
#define EXCEPTION_INT_DIVIDE_BY_ZERO ((DWORD)0xC0000094L)
#define EXCEPTION_INT_OVERFLOW ((DWORD)0xC0000095L)
#define EXCEPTION_PRIV_INSTRUCTION ((DWORD)0xC0000096L)
#define EXCEPTION_ILLEGAL_INSTRUCTION ((DWORD)0xC000001DL)
#define EXCEPTION_STACK_OVERFLOW ((DWORD)0xC00000FDL)

#define EXCEPTION_NONCONTINUABLE 0x1

// x86-64 context flags.
#define CONTEXT_AMD64 0x00100000L
#define CONTEXT_CONTROL (CONTEXT_AMD64 | 0x00000001L)
#define CONTEXT_INTEGER (CONTEXT_AMD64 | 0x00000002L)
#define CONTEXT_SEGMENTS (CONTEXT_AMD64 | 0x00000004L)
#define CONTEXT_FLOATING_POINT (CONTEXT_AMD64 | 0x00000008L)
#define CONTEXT_DEBUG_REGISTERS (CONTEXT_AMD64 | 0x00000010L)
#define CONTEXT_FULL (CONTEXT_CONTROL | CONTEXT_INTEGER | CONTEXT_FLOATING_POINT)

struct alignas(16) M128A {
  ULONGLONG Low;
  LONGLONG High;
};

// The FXSAVE image of the x87/SSE state (512 bytes).
struct alignas(16) XMM_SAVE_AREA32 {
  WORD ControlWord;
  WORD StatusWord;
  BYTE TagWord;
  BYTE Reserved1;
  WORD ErrorOpcode;
  DWORD ErrorOffset;
  WORD ErrorSelector;
  WORD Reserved2;
  DWORD DataOffset;
  WORD DataSelector;
  WORD Reserved3;
  DWORD MxCsr;
  DWORD MxCsr_Mask;
  M128A FloatRegisters[8];
  M128A XmmRegisters[16];
  BYTE Reserved4[96];
};

// The x86-64 thread context in the platform's layout (1232 bytes); also the layout of a dump's context.
struct alignas(16) CONTEXT {
  DWORD64 P1Home, P2Home, P3Home, P4Home, P5Home, P6Home;
  DWORD ContextFlags;
  DWORD MxCsr;
  WORD SegCs, SegDs, SegEs, SegFs, SegGs, SegSs;
  DWORD EFlags;
  DWORD64 Dr0, Dr1, Dr2, Dr3, Dr6, Dr7;
  DWORD64 Rax, Rcx, Rdx, Rbx, Rsp, Rbp, Rsi, Rdi;
  DWORD64 R8, R9, R10, R11, R12, R13, R14, R15;
  DWORD64 Rip;
  XMM_SAVE_AREA32 FltSave;
  M128A VectorRegister[26];
  DWORD64 VectorControl;
  DWORD64 DebugControl;
  DWORD64 LastBranchToRip, LastBranchFromRip, LastExceptionToRip, LastExceptionFromRip;
};
static_assert(sizeof(CONTEXT) == 1232, "x86-64 context layout");
static_assert(offsetof(CONTEXT, Rip) == 0xF8, "x86-64 context layout");
typedef CONTEXT* PCONTEXT;

struct EXCEPTION_RECORD {
  DWORD ExceptionCode;
  DWORD ExceptionFlags;
  EXCEPTION_RECORD* ExceptionRecord;
  void* ExceptionAddress;
  DWORD NumberParameters;
  ULONG_PTR ExceptionInformation[EXCEPTION_MAXIMUM_PARAMETERS];
};
typedef EXCEPTION_RECORD* PEXCEPTION_RECORD;

struct EXCEPTION_POINTERS {
  PEXCEPTION_RECORD ExceptionRecord;
  PCONTEXT ContextRecord;
};
typedef EXCEPTION_POINTERS* PEXCEPTION_POINTERS;
typedef struct EXCEPTION_POINTERS _EXCEPTION_POINTERS;

// The translator: called on the faulting thread with the exception code and pointers; it is expected to
// throw a C++ exception.
typedef void (*_se_translator_function)(unsigned int code, EXCEPTION_POINTERS* pointers);

// Installs `translator` for the calling thread (null removes it) and returns the previous one.
_se_translator_function _set_se_translator(_se_translator_function translator);

namespace zyn {

// The stack bytes of the calling thread as they were at the fault that produced `pointers`: from the
// faulting stack pointer (less the red zone) up to the end of the thread's stack. False when `pointers`
// are not the calling thread's last translated fault or no snapshot could be taken.
bool GetFaultStackSnapshot(const EXCEPTION_POINTERS* pointers, uint64_t* address, const uint8_t** bytes,
                           size_t* size);

// Fills `context` with the calling thread's registers at the point of the call.
void CaptureCurrentContext(CONTEXT* context);

}  // namespace zyn
