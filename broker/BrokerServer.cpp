#include "broker/BrokerServer.h"

#include "broker/Messages.h"
#include "broker/PipeFrame.h"
#include "broker/RemoteTask.h"
#include "broker/ScopedHandle.h"
#include "broker/TaskFactory.h"
#include "core/ErrorText.h"
#include "core/LocalServer.h"
#include "core/Log.h"
#include "core/SEException.h"
#include "core/ScopeTrace.h"
#include "core/Utilities.h"
#include "module/zynMqtIEBrokerModule.h"
#include "platform/events.h"
#include "platform/files.h"
#include "platform/pipes.h"
#include "platform/security.h"
#include "platform/threads.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <exception>
#include <mutex>
#include <new>
#include <optional>

const WCHAR kBrokerReadyEventName[] = u"zynMqtIEBroker.ReadyEvent";

namespace {

constexpr DWORD kPipeBufferSize = 12;
constexpr DWORD kPipeDefaultTimeOutMs = 100;
constexpr DWORD kFirstRetryDelayMs = 100;
constexpr DWORD kMaxRetryDelayMs = 5000;
constexpr DWORD kExitFailure = static_cast<DWORD>(-1);
constexpr size_t kBodyReadStep = 64 * 1024;  // a request body grows by at most this much per read

std::atomic<BrokerSleep> g_sleep{nullptr};

// The count of workers that have ended, each after closing its instance. A back-off of the pipe loop ends early
// at the next one: it freed an instance of the pipe and its descriptors.
class WorkerEnds {
 public:
  static WorkerEnds& Get() {
    static WorkerEnds* ends = new WorkerEnds();  // used by workers still running at exit
    return *ends;
  }
  uint64_t Count() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_count;
  }
  void Signal() {
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      ++m_count;
    }
    m_changed.notify_all();
  }
  // Waits `milliseconds`, or until the count is past `seen`.
  void WaitPast(uint64_t seen, DWORD milliseconds) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return m_count != seen; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  uint64_t m_count = 0;
};

// Counts the worker's end once its instance is closed (declared before the instance's handle).
struct WorkerEndSignal {
  WorkerEndSignal() = default;
  WorkerEndSignal(const WorkerEndSignal&) = delete;
  WorkerEndSignal& operator=(const WorkerEndSignal&) = delete;
  ~WorkerEndSignal() { WorkerEnds::Get().Signal(); }
};

// One step of a back-off: `milliseconds`, or less when a worker ends after `endsSeen`.
void BackOff(DWORD milliseconds, uint64_t endsSeen) {
  if (BrokerSleep sleep = g_sleep.load()) {
    sleep(milliseconds);
  } else {
    WorkerEnds::Get().WaitPast(endsSeen, milliseconds);
  }
}

DWORD NextDelay(DWORD delay) { return std::min(delay * 2, kMaxRetryDelayMs); }

void LogException(const char* where, const std::exception& e) {
  Log(u"Error in %hs: %hs", kLogError, where, e.what());
}

// One pipe instance of the broker's pipe, or INVALID_HANDLE_VALUE with its failure logged twice.
HANDLE CreatePipeInstance() {
  CSecurityAttributes attributes;
  CreateLowIntegritySecurityAttributes(attributes);
  LogDebug(u"Creating new pipe");
  HANDLE pipe = CreateNamedPipeW(kBrokerPipeName, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                                 PIPE_UNLIMITED_INSTANCES, kPipeBufferSize, kPipeBufferSize, kPipeDefaultTimeOutMs,
                                 &attributes);
  if (pipe == INVALID_HANDLE_VALUE) {
    // The error code is fetched before any logging, which could overwrite it.
    const HRESULT hr = zyn::HResultFromLastError();
    zyn::LogFailure(hr);
    zyn::LogFailure(hr);
  }
  return pipe;
}

// Creates a pipe instance, retrying after each failure with a delay that starts at 100 ms and doubles up to
// 5 s. `failedSince`: an attempt has just failed, with the count of worker ends before it; then the first attempt
// here waits too.
HANDLE CreatePipeInstanceRetrying(std::optional<uint64_t> failedSince) {
  for (DWORD delay = kFirstRetryDelayMs;; delay = NextDelay(delay)) {
    if (failedSince) BackOff(delay, *failedSince);
    failedSince = WorkerEnds::Get().Count();
    HANDLE pipe = CreatePipeInstance();
    if (pipe != INVALID_HANDLE_VALUE) return pipe;
  }
}

void SignalReadyOnce(HANDLE readyEvent) {
  // A wait of zero only tests the event, and as it is manual-reset the test does not clear it. The
  // loop calls this once a pipe instance exists, so a client woken by the event finds a pipe to
  // open.
  if (WaitForSingleObject(readyEvent, 0) == WAIT_OBJECT_0) return;
  LogDebug(u"Signaling \"broker ready\" event");
  SetEvent(readyEvent);
}

}  // namespace

void SetBrokerSleepForTests(BrokerSleep sleep) { g_sleep.store(sleep); }

STDMETHODIMP CBrokerServer::InterfaceSupportsErrorInfo(REFIID riid) {
  return InlineIsEqualGUID(riid, IID_IBrokerServer) ? S_OK : S_FALSE;
}

CBrokerServer::CBrokerServer() {
  // The translator turns structured exceptions into the SE_Exception caught below. It applies per
  // thread, which is why each thread procedure sets up its own.
  m_previousTranslator = _set_se_translator(TranslateSeException);
  try {
    ScopeTrace trace(Utf8ToWide("CBrokerServer::CBrokerServer"));
    Log(u"Creating instance of broker server", kLogInfo);
    CSecurityAttributes attributes;
    CreateLowIntegritySecurityAttributes(attributes);
    LogDebug(u"Creating broker ready event");
    // Manual-reset and initially unsignalled: once set, it releases every waiter and stays set for
    // clients that come later.
    HANDLE readyEvent = CreateEventW(&attributes, TRUE, FALSE, kBrokerReadyEventName);
    if (readyEvent == nullptr) return;
    // CreateEventW also returns a valid handle when the name is taken, and only the last error
    // tells the cases apart, so it must be read before any other call. The constructor then ends
    // normally, but with no threads and no event stored.
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
      CloseHandle(readyEvent);  // another broker's event: holding it would keep the next broker from starting
      return;
    }
    // Stored before the thread starts, because the loop takes the handle as one of its first
    // steps.
    m_readyEvent.store(readyEvent);

    LogDebug(u"Starting pipe loop thread");
    HANDLE pipeLoop = CreateThread(nullptr, 0, PipeLoopProc, this, 0, nullptr);
    if (pipeLoop == nullptr) {
      zyn::LogFailure(zyn::HResultFromLastError());
      // There is no loop to take the event over, so it is closed here and its name is released.
      if (HANDLE unused = m_readyEvent.exchange(nullptr)) CloseHandle(unused);
      return;
    }
    LogDebug(u"Starting broker initializing thread");
    HANDLE init = CreateThread(nullptr, 0, InitBrokerProc, nullptr, 0, nullptr);
    // A failure here is only logged. The pipe loop is already running and goes on serving.
    if (init == nullptr) zyn::LogFailure(zyn::HResultFromLastError());
    // Closing a thread handle does not stop the thread.
    CloseHandle(pipeLoop);
    if (init != nullptr) CloseHandle(init);
  } catch (SE_Exception& e) {
    e.createMiniDump();
  } catch (const std::exception& e) {
    LogException("CBrokerServer::CBrokerServer", e);
  }
}

CBrokerServer::~CBrokerServer() {
  try {
    ScopeTrace trace(Utf8ToWide("CBrokerServer::~CBrokerServer"));
    _set_se_translator(m_previousTranslator);
    // Yields null if the loop has already taken the handle, and then there is nothing to close.
    if (HANDLE readyEvent = m_readyEvent.exchange(nullptr)) CloseHandle(readyEvent);
  } catch (const std::exception&) {
    // Nothing may leave a destructor.
  }
}

DWORD CBrokerServer::PipeLoopProc(LPVOID parameter) {
  ScopedSeTranslator translator;
  ScopedHandle readyEvent;  // owned by the loop from here on; closed however the loop ends
  try {
    ScopeTrace trace(Utf8ToWide("CBrokerServer::PipeLoopProc"));
    if (parameter == nullptr) {
      Log(u"invalid parameter", kLogError);
      return kExitFailure;
    }
    readyEvent.Reset(static_cast<CBrokerServer*>(parameter)->m_readyEvent.exchange(nullptr));
    Log(u"Entering pipe loop", kLogInfo);

    // The next instance is made before the current one is handed over, and an instance whose connect failed
    // waits again, so the pipe's name is served for as long as the loop runs (a live broker never looks absent).
    ScopedHandle pipe(CreatePipeInstanceRetrying(std::nullopt));
    DWORD connectDelay = kFirstRetryDelayMs;
    for (;;) {
      SignalReadyOnce(readyEvent.Get());
      LogDebug(u"Waiting for BHO to connect to pipe");
      if (!ConnectNamedPipe(pipe.Get(), nullptr) && GetLastError() != static_cast<DWORD>(ERROR_PIPE_CONNECTED)) {
        // A refused peer of another user is no failure of the loop. Others (descriptors running out, for one)
        // wait before the next try instead of spinning.
        if (GetLastError() != static_cast<DWORD>(ERROR_ACCESS_DENIED)) {
          zyn::LogFailure(zyn::HResultFromLastError());
          BackOff(connectDelay, WorkerEnds::Get().Count());
          connectDelay = NextDelay(connectDelay);
        }
        continue;
      }

      connectDelay = kFirstRetryDelayMs;
      LogDebug(u"BHO connected to pipe, processing request on new thread");
      const uint64_t endsBeforeNext = WorkerEnds::Get().Count();
      ScopedHandle next(CreatePipeInstance());
      ScopedHandle worker(CreateThread(nullptr, 0, ProcessRequest, pipe.Get(), 0, nullptr));
      if (!worker) {
        return kExitFailure;  // the instance (the client's read then fails), the spare and the event close here
      }
      pipe.Release();  // the worker owns the instance
      worker.Reset();
      // No next instance (every one carries a client, or descriptors ran out): retried with back-off, at once
      // when a worker ends.
      pipe = next ? std::move(next) : ScopedHandle(CreatePipeInstanceRetrying(endsBeforeNext));
    }
  } catch (SE_Exception& e) {
    e.createMiniDump();
  } catch (const std::exception& e) {
    LogException("CBrokerServer::PipeLoopProc", e);
  }
  return 0;
}

DWORD CBrokerServer::ProcessRequest(LPVOID parameter) {
  ScopedSeTranslator translator;
  WorkerEndSignal ended;
  ScopedHandle pipe;  // closed however the request ends; without a reply on every failure
  try {
    ScopeTrace trace(Utf8ToWide("CBrokerServer::ProcessRequest"));
    Log(u"Processing new request", kLogInfo);
    if (parameter == nullptr) {
      Log(u"invalid parameter", kLogError);
      return kExitFailure;
    }
    pipe.Reset(static_cast<HANDLE>(parameter));
    LogDebug(u"Read task info from pipe");
    remote::task::Task task;
    std::vector<uint8_t> reply;

    HRESULT hr = GetTaskData(pipe.Get(), task);
    if (FAILED(hr)) {
      zyn::LogFailure(hr);
      return static_cast<DWORD>(hr);
    }

    LogDebug(u"Executing task");
    hr = ExecuteTask(task, &reply);
    if (FAILED(hr)) {
      LogDebug(u"Task executing failed!");
      zyn::LogFailure(hr);
    }

    LogDebug(u"Sending task response data");
    hr = SendTaskResponse(pipe.Get(), reply);
    if (FAILED(hr)) {
      zyn::LogFailure(hr);
      return static_cast<DWORD>(hr);
    }

    FlushFileBuffers(pipe.Get());
    LogDebug(u"Disconnecting from pipe");
    DisconnectNamedPipe(pipe.Get());
  } catch (SE_Exception& e) {
    e.createMiniDump();
  } catch (const std::exception& e) {
    LogException("CBrokerServer::ProcessRequest", e);
  }
  return 0;
}

HRESULT CBrokerServer::GetTaskData(HANDLE pipe, remote::task::Task& task) {
  ScopeTrace trace(Utf8ToWide("CBrokerServer::GetTaskData"));
  if (pipe == nullptr) {
    Log(u"invalid parameter", kLogError);
    return E_INVALIDARG;
  }
  Log(u"Reading task data", kLogInfo);

  uint8_t lengthBytes[kFrameLengthBytes] = {};
  DWORD read = 0;
  if (!ReadFile(pipe, lengthBytes, kFrameLengthBytes, &read, nullptr)) return zyn::HResultFromLastError();
  if (read < kFrameLengthBytes) {
    Log(u"failed to read data from pipe", kLogError);
    return E_FAIL;
  }
  const uint32_t size = DecodeFrameLength(lengthBytes);
  LogDebug(u"Reading task data (size: %d)", static_cast<int>(size));
  if (size > kMaxPipeBody) {
    Log(u"task data too large (size: %u)", kLogError, size);
    return E_FAIL;
  }

  // The body is read as it arrives, so a claimed length alone reserves nothing: the buffer grows by at most
  // kBodyReadStep per read.
  std::vector<uint8_t> body;
  while (body.size() < size) {
    const size_t have = body.size();
    const DWORD step = static_cast<DWORD>(std::min<size_t>(size - have, kBodyReadStep));
    try {
      body.resize(have + step);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    read = 0;
    if (!ReadFile(pipe, body.data() + have, step, &read, nullptr)) {
      const HRESULT hr = zyn::HResultFromLastError();
      Log(u"failed to read data from pipe", kLogError);
      return have == 0 ? hr : E_FAIL;  // a body cut short after some bytes is a short read
    }
    if (read < step) {
      Log(u"failed to read data from pipe", kLogError);
      return E_FAIL;
    }
  }

  LogDebug(u"Deserializing task data");
  return ParseFromVector(task, body) ? S_OK : E_FAIL;
}

HRESULT CBrokerServer::ExecuteTask(const remote::task::Task& task, std::vector<uint8_t>* reply) {
  ScopeTrace trace(Utf8ToWide("CBrokerServer::ExecuteTask"));
  Log(u"Executing task", kLogInfo);
  // An unset protobuf enum field reads as its default value, so without this check a message
  // lacking a type would run as some real task.
  if (!task.has_type()) return E_FAIL;
  const int type = static_cast<int>(task.type());
  LogDebug(u"  task type: %d", type);
  try {
    std::unique_ptr<RemoteTask> serverTask = CreateTask(type);
    if (!serverTask) {
      Log(u"failed to create server task (type: %d)", kLogError, type);
      return E_FAIL;
    }
    return serverTask->Execute(task, reply);
  } catch (const std::bad_alloc& e) {
    LogException("CBrokerServer::ExecuteTask", e);
    return E_OUTOFMEMORY;
  } catch (const std::exception& e) {
    LogException("CBrokerServer::ExecuteTask", e);
    return E_FAIL;
  }
}

HRESULT CBrokerServer::SendTaskResponse(HANDLE pipe, const std::vector<uint8_t>& reply) {
  ScopeTrace trace(Utf8ToWide("CBrokerServer::SendTaskResponse"));
  Log(u"Writing task data", kLogInfo);
  // The limit matches the one for incoming tasks and is checked before the size is narrowed to 32
  // bits.
  if (reply.size() > kMaxPipeBody) {
    Log(u"task data too large (size: %u)", kLogError, static_cast<unsigned>(reply.size()));
    return E_FAIL;
  }
  const uint32_t size = static_cast<uint32_t>(reply.size());
  const auto lengthBytes = EncodeFrameLength(size);
  DWORD written = 0;
  if (!WriteFile(pipe, lengthBytes.data(), kFrameLengthBytes, &written, nullptr)) {
    const HRESULT hr = zyn::HResultFromLastError();
    zyn::LogFailure(hr);
    return hr;
  }
  // Holds the byte count expected of the latest write, so one check below covers both. If the
  // prefix is cut short, the body is skipped and the counts differ. A 300-byte reply ends with
  // asked and written both 300, and an empty one with both 0, which is also success.
  DWORD asked = kFrameLengthBytes;
  if (written == kFrameLengthBytes) {
    LogDebug(u"  task data size: %d", static_cast<int>(size));
    asked = size;
    written = 0;
    if (!WriteFile(pipe, reply.data(), size, &written, nullptr)) return zyn::HResultFromLastError();
  }
  if (written != asked) {
    Log(u"failed to write data to pipe", kLogError);
    return E_UNEXPECTED;
  }
  return S_OK;
}

// Works on the global _AtlModule and so needs no parameter. Nothing makes the pipe loop wait for
// it, so a request may be executed before these steps are done.
DWORD CBrokerServer::InitBrokerProc(LPVOID /*parameter*/) {
  ScopedSeTranslator translator;
  try {
    ScopeTrace trace(Utf8ToWide("CBrokerServer::InitBrokerProc"));
    Log(u"Initializing broker server", kLogInfo);
    LogDebug(u"Initializing local server connection");
    // InitGuids runs only once the local server's port is found. Settings and browser rules are
    // initialised either way.
    if (SUCCEEDED(FindLocalServerPort(_AtlModule))) {
      LogDebug(u"Initializing GUID and XUID");
      InitGuids(_AtlModule);
    }
    LogDebug(u"Initializing settings");
    _AtlModule.GetSettingsStore().Init();
    LogDebug(u"Initializing browser rules");
    _AtlModule.GetBrowserRules().Init();
  } catch (SE_Exception& e) {
    e.createMiniDump();
  } catch (const std::exception& e) {
    LogException("CBrokerServer::InitBrokerProc", e);
  }
  return 0;
}
