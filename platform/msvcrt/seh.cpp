// Signal-based structured exceptions (see seh.h for the model and its caveats).
#include "platform/msvcrt/seh.h"

#include "platform/kernel32/proc_maps.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <pthread.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr size_t kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);
constexpr size_t kAltStackSize = 128 * 1024;
constexpr uint64_t kRedZone = 128;
constexpr uint64_t kMaxSnapshot = 1024 * 1024;
constexpr uint64_t kMaxStackDistance = 256ull * 1024 * 1024;
constexpr uint64_t kOverflowReach = 64 * 1024;

// The handlers that were installed before ours, for threads without a translator.
struct sigaction g_previous[kSignalCount];
std::once_flag g_handlersOnce;

// What the handler fills on a fault; one per thread that installed a translator.
struct FaultState {
  int signal = 0;
  EXCEPTION_RECORD record{};
  CONTEXT context{};
  EXCEPTION_POINTERS pointers{};
  uint64_t stackLow = 0;   // the thread's stack mapping when the translator was first installed
  uint64_t stackHigh = 0;
  void* snapshotMap = nullptr;  // mmap'ed in the handler (async-signal-safe), replaced at the next fault
  size_t snapshotMapSize = 0;
  uint64_t snapshotAddress = 0;
  const uint8_t* snapshotBytes = nullptr;
  size_t snapshotSize = 0;
};

// Plain pointers in the static TLS block, so the handler reads them without TLS set-up or allocation.
thread_local _se_translator_function t_translator __attribute__((tls_model("initial-exec"))) = nullptr;
thread_local FaultState* t_state __attribute__((tls_model("initial-exec"))) = nullptr;
thread_local bool t_handling __attribute__((tls_model("initial-exec"))) = false;

void ReleaseSnapshot(FaultState* st) {
  if (st->snapshotMap != nullptr) munmap(st->snapshotMap, st->snapshotMapSize);
  st->snapshotMap = nullptr;
  st->snapshotMapSize = 0;
  st->snapshotBytes = nullptr;
  st->snapshotSize = 0;
  st->snapshotAddress = 0;
}

// Alternate signal stacks are kept for reuse: a worker thread per request would otherwise map and unmap one
// each time. The pool is never destroyed (threads may end during process exit).
struct AltStackPool {
  std::mutex lock;
  std::vector<void*> free;
};

AltStackPool& Pool() {
  static AltStackPool* pool = new AltStackPool();
  return *pool;
}

constexpr size_t kMaxPooledAltStacks = 64;

// A mapping of `mapSize` bytes whose first page is a guard.
void* AcquireAltStack(size_t mapSize, size_t page) {
  {
    std::lock_guard<std::mutex> guard(Pool().lock);
    if (!Pool().free.empty()) {
      void* map = Pool().free.back();
      Pool().free.pop_back();
      return map;
    }
  }
  void* map = mmap(nullptr, mapSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (map == MAP_FAILED) return nullptr;
  mprotect(map, page, PROT_NONE);  // guard below the stack
  return map;
}

void ReleaseAltStack(void* map, size_t mapSize) {
  {
    std::lock_guard<std::mutex> guard(Pool().lock);
    if (Pool().free.size() < kMaxPooledAltStacks) {
      Pool().free.push_back(map);
      return;
    }
  }
  munmap(map, mapSize);
}

// Per-thread set-up: the fault state and an alternate signal stack; undone when the thread ends.
class ThreadSetup {
 public:
  ThreadSetup() : m_state(std::make_unique<FaultState>()) {
    // The thread's stack bounds from its attributes (cheap for new threads); the memory map only as fallback.
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      void* base = nullptr;
      size_t size = 0;
      if (pthread_attr_getstack(&attr, &base, &size) == 0 && base != nullptr) {
        m_state->stackLow = reinterpret_cast<uint64_t>(base);
        m_state->stackHigh = m_state->stackLow + size;
      }
      pthread_attr_destroy(&attr);
    }
    MemoryMapping stack;
    if (m_state->stackHigh == 0 && zyn::FindMapping(reinterpret_cast<uint64_t>(__builtin_frame_address(0)), &stack)) {
      m_state->stackLow = stack.start;
      m_state->stackHigh = stack.end;
    }
    InstallAltStack();
    t_state = m_state.get();
  }
  ThreadSetup(const ThreadSetup&) = delete;
  ThreadSetup& operator=(const ThreadSetup&) = delete;

  ~ThreadSetup() {
    t_translator = nullptr;
    t_state = nullptr;
    ReleaseSnapshot(m_state.get());
    if (m_altStack == nullptr) return;
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && current.ss_sp == AltStackBase()) {
      if (current.ss_flags & SS_ONSTACK) return;  // never free the stack we run on
      if (m_previous.ss_flags & SS_DISABLE) {
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
      } else {
        sigaltstack(&m_previous, nullptr);
      }
    }
    ReleaseAltStack(m_altStack, m_altStackMapSize);
  }

 private:
  using MemoryMapping = zyn::MemoryMapping;

  void* AltStackBase() const { return static_cast<uint8_t*>(m_altStack) + getpagesize(); }

  void InstallAltStack() {
    stack_t old{};
    if (sigaltstack(nullptr, &old) != 0) return;
    if (!(old.ss_flags & SS_DISABLE) && old.ss_size >= kAltStackSize) return;  // a large enough one is set
    const size_t page = static_cast<size_t>(getpagesize());
    m_altStackMapSize = kAltStackSize + page;
    void* map = AcquireAltStack(m_altStackMapSize, page);
    if (map == nullptr) return;
    stack_t ss{};
    ss.ss_sp = static_cast<uint8_t*>(map) + page;
    ss.ss_size = kAltStackSize;
    if (sigaltstack(&ss, nullptr) != 0) {
      ReleaseAltStack(map, m_altStackMapSize);
      return;
    }
    m_altStack = map;
    m_previous = old;
  }

  std::unique_ptr<FaultState> m_state;
  void* m_altStack = nullptr;
  size_t m_altStackMapSize = 0;
  stack_t m_previous{};
};

void EnsureThreadSetup() {
  static thread_local ThreadSetup setup;
  (void)setup;
}

void ContextFromUcontext(const ucontext_t* uc, CONTEXT* ctx) {
  std::memset(ctx, 0, sizeof(*ctx));
  const greg_t* g = uc->uc_mcontext.gregs;
  ctx->ContextFlags = CONTEXT_FULL;
  ctx->Rax = static_cast<DWORD64>(g[REG_RAX]);
  ctx->Rcx = static_cast<DWORD64>(g[REG_RCX]);
  ctx->Rdx = static_cast<DWORD64>(g[REG_RDX]);
  ctx->Rbx = static_cast<DWORD64>(g[REG_RBX]);
  ctx->Rsp = static_cast<DWORD64>(g[REG_RSP]);
  ctx->Rbp = static_cast<DWORD64>(g[REG_RBP]);
  ctx->Rsi = static_cast<DWORD64>(g[REG_RSI]);
  ctx->Rdi = static_cast<DWORD64>(g[REG_RDI]);
  ctx->R8 = static_cast<DWORD64>(g[REG_R8]);
  ctx->R9 = static_cast<DWORD64>(g[REG_R9]);
  ctx->R10 = static_cast<DWORD64>(g[REG_R10]);
  ctx->R11 = static_cast<DWORD64>(g[REG_R11]);
  ctx->R12 = static_cast<DWORD64>(g[REG_R12]);
  ctx->R13 = static_cast<DWORD64>(g[REG_R13]);
  ctx->R14 = static_cast<DWORD64>(g[REG_R14]);
  ctx->R15 = static_cast<DWORD64>(g[REG_R15]);
  ctx->Rip = static_cast<DWORD64>(g[REG_RIP]);
  ctx->EFlags = static_cast<DWORD>(g[REG_EFL]);
  const uint64_t seg = static_cast<uint64_t>(g[REG_CSGSFS]);
  ctx->SegCs = static_cast<WORD>(seg & 0xFFFF);
  ctx->SegGs = static_cast<WORD>((seg >> 16) & 0xFFFF);
  ctx->SegFs = static_cast<WORD>((seg >> 32) & 0xFFFF);
  ctx->SegSs = (uc->uc_flags & 0x2 /* UC_SIGCONTEXT_SS */) ? static_cast<WORD>(seg >> 48) : WORD(0x2B);
  if (uc->uc_mcontext.fpregs != nullptr) {
    static_assert(sizeof(XMM_SAVE_AREA32) == 512 && sizeof(*uc->uc_mcontext.fpregs) == 512, "FXSAVE image");
    std::memcpy(&ctx->FltSave, uc->uc_mcontext.fpregs, sizeof(ctx->FltSave));
    ctx->MxCsr = ctx->FltSave.MxCsr;
  }
}

DWORD ReadWriteFlag(const ucontext_t* uc) {
  const uint64_t err = static_cast<uint64_t>(uc->uc_mcontext.gregs[REG_ERR]);
  if (err & 0x10) return 8;  // instruction fetch
  return (err & 0x2) ? 1 : 0;
}

void FillRecord(int sig, const siginfo_t* info, const ucontext_t* uc, EXCEPTION_RECORD* rec) {
  std::memset(rec, 0, sizeof(*rec));
  rec->ExceptionAddress = reinterpret_cast<void*>(uc->uc_mcontext.gregs[REG_RIP]);
  const uint64_t addr = reinterpret_cast<uint64_t>(info->si_addr);
  const uint64_t rsp = static_cast<uint64_t>(uc->uc_mcontext.gregs[REG_RSP]);
  switch (sig) {
    case SIGSEGV:
      if (info->si_code != SI_KERNEL && addr + kOverflowReach >= rsp && addr <= rsp + 4096) {
        rec->ExceptionCode = EXCEPTION_STACK_OVERFLOW;
        rec->NumberParameters = 2;
        rec->ExceptionInformation[0] = ReadWriteFlag(uc);
        rec->ExceptionInformation[1] = addr;
        break;
      }
      rec->ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
      rec->NumberParameters = 2;
      rec->ExceptionInformation[0] = ReadWriteFlag(uc);
      // A general-protection fault has no address; the platform reports all ones.
      rec->ExceptionInformation[1] = info->si_code == SI_KERNEL ? ~ULONG_PTR(0) : addr;
      break;
    case SIGBUS:
      if (info->si_code == BUS_ADRALN) {
        rec->ExceptionCode = EXCEPTION_DATATYPE_MISALIGNMENT;
        break;
      }
      rec->ExceptionCode = EXCEPTION_IN_PAGE_ERROR;
      rec->NumberParameters = 3;
      rec->ExceptionInformation[0] = ReadWriteFlag(uc);
      rec->ExceptionInformation[1] = addr;
      rec->ExceptionInformation[2] = 0xC000009C;  // device data error
      break;
    case SIGFPE:
      switch (info->si_code) {
        case FPE_INTDIV: rec->ExceptionCode = EXCEPTION_INT_DIVIDE_BY_ZERO; break;
        case FPE_INTOVF: rec->ExceptionCode = EXCEPTION_INT_OVERFLOW; break;
        case FPE_FLTDIV: rec->ExceptionCode = EXCEPTION_FLT_DIVIDE_BY_ZERO; break;
        case FPE_FLTOVF: rec->ExceptionCode = EXCEPTION_FLT_OVERFLOW; break;
        case FPE_FLTUND: rec->ExceptionCode = EXCEPTION_FLT_UNDERFLOW; break;
        case FPE_FLTRES: rec->ExceptionCode = EXCEPTION_FLT_INEXACT_RESULT; break;
        case FPE_FLTSUB: rec->ExceptionCode = EXCEPTION_ARRAY_BOUNDS_EXCEEDED; break;
        default: rec->ExceptionCode = EXCEPTION_FLT_INVALID_OPERATION; break;
      }
      break;
    default:  // SIGILL
      rec->ExceptionCode = (info->si_code == ILL_PRVOPC || info->si_code == ILL_PRVREG) ? EXCEPTION_PRIV_INSTRUCTION
                                                                                        : EXCEPTION_ILLEGAL_INSTRUCTION;
      break;
  }
}

// Copies the faulting stack while it is still intact (the catch handler later runs on top of it).
void TakeStackSnapshot(FaultState* st, uint64_t rsp) {
  ReleaseSnapshot(st);
  if (st->stackHigh == 0 || rsp >= st->stackHigh || st->stackHigh - rsp > kMaxStackDistance) return;
  uint64_t start = rsp >= kRedZone ? rsp - kRedZone : 0;
  uint64_t end = std::min(st->stackHigh, start + kMaxSnapshot);
  const size_t page = static_cast<size_t>(getpagesize());
  size_t mapSize = (static_cast<size_t>(end - start) + page - 1) / page * page;
  void* map = mmap(nullptr, mapSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) return;
  size_t copied = 0;
  uint64_t low = zyn::ReadOwnMemoryTail(start, map, static_cast<size_t>(end - start), &copied);
  st->snapshotMap = map;
  st->snapshotMapSize = mapSize;
  st->snapshotAddress = low;
  st->snapshotBytes = static_cast<const uint8_t*>(map) + (low - start);
  st->snapshotSize = copied;
}

size_t SignalIndex(int sig) {
  for (size_t i = 0; i < kSignalCount; ++i) {
    if (kSignals[i] == sig) return i;
  }
  return 0;
}

// The fault is not ours to translate: hand it to the handler that was there before, or let the default
// action end the process.
void PassOn(int sig, siginfo_t* info, void* uc) {
  const struct sigaction& prev = g_previous[SignalIndex(sig)];
  if ((prev.sa_flags & SA_SIGINFO) && prev.sa_sigaction != nullptr) {
    prev.sa_sigaction(sig, info, uc);
    return;
  }
  if (!(prev.sa_flags & SA_SIGINFO) && prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN) {
    prev.sa_handler(sig);
    return;
  }
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  // A fault recurs when the instruction runs again; a sent signal has to be raised again.
  if (info->si_code <= 0) raise(sig);
}

struct HandlingScope {
  HandlingScope() { t_handling = true; }
  ~HandlingScope() { t_handling = false; }
  HandlingScope(const HandlingScope&) = delete;
  HandlingScope& operator=(const HandlingScope&) = delete;
};

[[noreturn]] void DefaultAction(int sig) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  std::abort();
}

}  // namespace

// Runs the translator for the calling thread's last fault; the translator throws from here. Reached either
// from the signal handler itself (stack overflow) or, for every other fault, through zyn_seh_raise_stub on
// the faulting thread's own stack after the handler has returned.
extern "C" __attribute__((visibility("hidden"), noreturn)) void zyn_seh_raise_translated() {
  FaultState* st = t_state;
  _se_translator_function translator = t_translator;
  if (st != nullptr && translator != nullptr) {
    HandlingScope scope;
    translator(st->record.ExceptionCode, &st->pointers);
  }
  // The translator returned: the fault gets the default action.
  DefaultAction(st != nullptr ? st->signal : SIGSEGV);
}

// The frame the handler makes the faulting thread return into: it looks like a call made by the faulting
// instruction (the return address is that instruction + 1, so unwinders and the personality routine look
// up the instruction itself), realigns the stack and calls zyn_seh_raise_translated. Its CFI lets the
// C++ unwinder step from here into the faulting frame with that frame's stack pointer and registers.
extern "C" void zyn_seh_raise_stub();
asm(R"(
  .pushsection .text
  .p2align 4
  .globl zyn_seh_raise_stub
  .hidden zyn_seh_raise_stub
  .type zyn_seh_raise_stub, @function
zyn_seh_raise_stub:
  .cfi_startproc
  pushq %rbp
  .cfi_def_cfa_offset 16
  .cfi_offset %rbp, -16
  movq %rsp, %rbp
  .cfi_def_cfa_register %rbp
  andq $-16, %rsp
  call zyn_seh_raise_translated
  ud2
  .cfi_endproc
  .size zyn_seh_raise_stub, .-zyn_seh_raise_stub
  .popsection
)");

namespace {

void FaultHandler(int sig, siginfo_t* info, void* ucv) {
  const int savedErrno = errno;
  FaultState* st = t_state;
  if (t_translator == nullptr || st == nullptr || t_handling || info->si_code <= 0) {
    PassOn(sig, info, ucv);
    errno = savedErrno;
    return;
  }
  auto* uc = static_cast<ucontext_t*>(ucv);
  st->signal = sig;
  FillRecord(sig, info, uc, &st->record);
  ContextFromUcontext(uc, &st->context);
  st->pointers.ExceptionRecord = &st->record;
  st->pointers.ContextRecord = &st->context;
  TakeStackSnapshot(st, st->context.Rsp);
  if (st->record.ExceptionCode == EXCEPTION_STACK_OVERFLOW) {
    // No room left on the thread's stack: throw from here, on the alternate stack, through the signal frame.
    zyn_seh_raise_translated();
  }
  // Leave the handler normally (so the signal mask and any runtime that wraps handlers are restored) into
  // the stub, as if the faulting instruction had called it. The words written lie in the faulting frame's
  // red zone, which the snapshot above has kept; that frame is being left by the exception.
  greg_t* g = uc->uc_mcontext.gregs;
  const uint64_t rsp = static_cast<uint64_t>(g[REG_RSP]) - 8;
  *reinterpret_cast<uint64_t*>(rsp) = static_cast<uint64_t>(g[REG_RIP]) + 1;
  g[REG_RSP] = static_cast<greg_t>(rsp);
  g[REG_RIP] = reinterpret_cast<greg_t>(&zyn_seh_raise_stub);
  errno = savedErrno;
}

void InstallHandlers() {
  for (size_t i = 0; i < kSignalCount; ++i) {
    struct sigaction sa {};
    sa.sa_sigaction = FaultHandler;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    sigaction(kSignals[i], &sa, &g_previous[i]);
  }
}

}  // namespace

_se_translator_function _set_se_translator(_se_translator_function translator) {
  std::call_once(g_handlersOnce, InstallHandlers);
  if (translator != nullptr) EnsureThreadSetup();
  _se_translator_function previous = t_translator;
  t_translator = translator;
  return previous;
}

namespace zyn {

bool GetFaultStackSnapshot(const EXCEPTION_POINTERS* pointers, uint64_t* address, const uint8_t** bytes,
                           size_t* size) {
  const FaultState* st = t_state;
  if (st == nullptr || pointers != &st->pointers || st->snapshotSize == 0) return false;
  *address = st->snapshotAddress;
  *bytes = st->snapshotBytes;
  *size = st->snapshotSize;
  return true;
}

void CaptureCurrentContext(CONTEXT* context) {
  ucontext_t uc;
  getcontext(&uc);
  ContextFromUcontext(&uc, context);
}

}  // namespace zyn
