// Process ids, module paths and exiting.
#include "platform/process.h"

#include "platform/paths.h"
#include "platform/strings.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <dlfcn.h>
#include <link.h>
#include <pthread.h>
#include <unistd.h>

HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)); }

DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }

namespace {

// The calling thread's id, asked of the kernel once per thread. A forked child's one thread is the thread that
// forked, under a new id: the child handler forgets the cached one.
thread_local DWORD t_threadId = 0;

[[maybe_unused]] const int g_forgetThreadIdInChild = ::pthread_atfork(nullptr, nullptr, [] { t_threadId = 0; });

}  // namespace

// 0 stands for "not asked yet", both in a new thread and after the fork handler has reset it.
DWORD GetCurrentThreadId() {
  if (t_threadId == 0) t_threadId = static_cast<DWORD>(::gettid());
  return t_threadId;
}

namespace zyn {

namespace {

// The native path of the ELF object whose base is `module`, or empty with the last error set.
std::string ModulePath(HMODULE module) {
  if (module == nullptr) {
    char buffer[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (n <= 0) {
      SetLastErrorFromErrno();
      return {};
    }
    // readlink writes no terminating zero, so the string is built from the returned length.
    return std::string(buffer, static_cast<size_t>(n));
  }
  Dl_info info{};
  struct link_map* map = nullptr;
  // dladdr1 accepts any address inside an object, so the comparison with dli_fbase rejects a value
  // that lies in a module but is not its base.
  if (::dladdr1(module, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 || info.dli_fbase != module ||
      map == nullptr) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return {};
  }
  // The main program's link map entry has an empty name, so its path is taken from /proc/self/exe
  // instead.
  if (map->l_name == nullptr || map->l_name[0] == 0) return ModulePath(nullptr);
  char resolved[PATH_MAX];
  if (::realpath(map->l_name, resolved) != nullptr) return resolved;
  return map->l_name;
}

// ---- exiting ----

struct UnloadEntry {
  unsigned id;
  std::function<void()> work;
};

// The mutex guards both the list and nextId. Ids start at 1 because RegisterUnloadWork returns 0
// for empty work.
struct ExitState {
  std::mutex mutex;
  std::vector<UnloadEntry> work;
  unsigned nextId = 1;
};

// Never destroyed: it is used while the process ends.
ExitState& Exit() {
  static ExitState* state = new ExitState();
  return *state;
}

// ExitProcess claims g_exitingThread first and sets g_exiting afterwards. A thread that sees
// g_exiting true through the acquire load therefore also sees the claimed id, which ExitCheckpoint
// relies on.
std::atomic<bool> g_exiting{false};
std::atomic<DWORD> g_exitingThread{0};

// pause returns whenever a signal handler has run, so the loop goes straight back to sleep.
[[noreturn]] void ParkForever() {
  for (;;) ::pause();
}

}  // namespace

unsigned RegisterUnloadWork(std::function<void()> work) {
  if (!work) return 0;
  ExitState& state = Exit();
  std::lock_guard<std::mutex> lock(state.mutex);
  unsigned id = state.nextId++;
  state.work.push_back({id, std::move(work)});
  return id;
}

// An id that is not in the list, for example because ExitProcess has already taken the entries,
// changes nothing.
void UnregisterUnloadWork(unsigned id) {
  ExitState& state = Exit();
  std::lock_guard<std::mutex> lock(state.mutex);
  for (auto it = state.work.begin(); it != state.work.end(); ++it) {
    if (it->id == id) {
      state.work.erase(it);
      return;
    }
  }
}

void RegisterCleanExitWork(void (*work)()) {
  std::atexit(work);
  RegisterUnloadWork(work);
}

void ExitCheckpoint() {
  if (!g_exiting.load(std::memory_order_acquire)) return;
  // The thread that ends the process passes through; otherwise unload work that reaches a
  // checkpoint would park it and the process would never end.
  if (g_exitingThread.load() == GetCurrentThreadId()) return;
  ParkForever();
}

bool IsProcessExiting() { return g_exiting.load(std::memory_order_acquire); }

HMODULE ModuleOfAddress(const void* address) {
  Dl_info info{};
  if (address == nullptr || ::dladdr(address, &info) == 0 || info.dli_fbase == nullptr) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return info.dli_fbase;
}

}  // namespace zyn

DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size) {
  if (fileName == nullptr && size != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string native = zyn::ModulePath(module);
  if (native.empty()) return 0;
  std::u16string path = zyn::ToWindowsPath(native);
  // Handled before the copying below, where size - 1 would wrap around for 0 and fileName may be
  // null.
  if (size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // The terminating zero needs a place too, so a path of exactly size characters is also cut: with
  // 10 characters and size 10, 9 are copied, the zero follows and 10 is returned.
  if (path.size() >= size) {
    path.copy(fileName, size - 1);
    fileName[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  path.copy(fileName, path.size());
  fileName[path.size()] = 0;
  return static_cast<DWORD>(path.size());
}

namespace {

struct ModuleSearch {
  std::string wanted;  // a file name, or a full native path when it holds a slash
  HMODULE found = nullptr;
};

// Callback of dl_iterate_phdr for one loaded object: returning 0 goes on to the next object, 1
// ends the walk with the match stored in the search.
int MatchModule(struct dl_phdr_info* info, size_t /*size*/, void* data) {
  auto* search = static_cast<ModuleSearch*>(data);
  const ElfW(Phdr)* first = nullptr;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    if (info->dlpi_phdr[i].p_type == PT_LOAD) {
      first = &info->dlpi_phdr[i];
      break;
    }
  }
  if (first == nullptr) return 0;
  // dlpi_addr is only the load bias, which is 0 for an executable linked at a fixed address.
  // Adding the first loadable segment's address gives a place inside the object, from which
  // ModuleOfAddress finds the base that ModulePath insists on.
  HMODULE base = zyn::ModuleOfAddress(reinterpret_cast<const void*>(info->dlpi_addr + first->p_vaddr));
  if (base == nullptr) return 0;
  std::string path = zyn::ModulePath(base);
  if (path.empty()) return 0;
  // Without a slash in the wanted name only the file name counts, so "libfoo.so" matches
  // "/usr/lib/libfoo.so"; with one, the full paths are compared.
  std::string candidate = search->wanted.find('/') == std::string::npos ? path.substr(path.find_last_of('/') + 1) : path;
  if (_wcsicmp(zyn::Utf8ToUtf16(candidate).c_str(), zyn::Utf8ToUtf16(search->wanted).c_str()) == 0) {
    search->found = base;
    return 1;
  }
  return 0;
}

}  // namespace

HMODULE GetModuleHandleW(LPCWSTR moduleName) {
  ModuleSearch search;
  if (moduleName == nullptr) {
    std::string exe = zyn::ModulePath(nullptr);
    if (exe.empty()) return nullptr;
    // The full path holds a slash, so MatchModule compares whole paths and a library with the
    // executable's file name in another folder does not match.
    search.wanted = exe;
  } else {
    std::u16string_view name(moduleName);
    bool hasFolder = name.find_first_of(u"\\/") != std::u16string_view::npos;
    search.wanted = hasFolder ? zyn::ToNativePath(name) : zyn::Utf16ToUtf8(name);
    if (search.wanted.empty()) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
    if (hasFolder) {
      char resolved[PATH_MAX];
      // ModulePath resolves symbolic links, so the wanted path must be resolved as well for the
      // two to compare equal. If that fails, the converted path is used as it is.
      if (::realpath(search.wanted.c_str(), resolved) != nullptr) search.wanted = resolved;
    }
  }
  ::dl_iterate_phdr(MatchModule, &search);
  if (search.found == nullptr) SetLastError(ERROR_MOD_NOT_FOUND);
  return search.found;
}

[[noreturn]] void ExitProcess(UINT exitCode) {
  const DWORD self = GetCurrentThreadId();
  DWORD expected = 0;
  // Only the first caller swaps 0 for its own id. When the exchange fails, expected holds the id
  // of the thread that won, which tells a nested call from the unload work apart from a call by
  // another thread.
  if (!zyn::g_exitingThread.compare_exchange_strong(expected, self)) {
    if (expected == self) ::_exit(static_cast<int>(exitCode));  // from the unload work itself
    zyn::ParkForever();                                          // another thread is ending the process
  }
  zyn::g_exiting.store(true, std::memory_order_release);
  std::vector<zyn::UnloadEntry> work;
  {
    // The entries are moved out so that the mutex is free while they run: unload work may then
    // register or unregister entries without deadlocking. An entry added after this point is not
    // run.
    zyn::ExitState& state = zyn::Exit();
    std::lock_guard<std::mutex> lock(state.mutex);
    work = std::move(state.work);
    state.work.clear();
  }
  for (auto it = work.rbegin(); it != work.rend(); ++it) {
    try {
      it->work();
    } catch (...) {
      // Unload work that fails does not keep the process from ending.
    }
  }
  // _exit does not flush stdio buffers, so output still held in them would be lost without this
  // call.
  std::fflush(nullptr);
  ::_exit(static_cast<int>(exitCode));
}
