// The broker side of the pipe protocol. The object that becomes the broker announces it with the ready event,
// serves the broker's pipe with one worker thread per connection (one request frame in, one reply frame out)
// and runs the broker's one-time initialisation on a thread of its own. Its threads are never stopped.
#pragma once

#include "RemoteTasks.pb.h"
#include "com/zynMqtIEBrokerLib.h"
#include "module/registration.h"
#include "platform/atl.h"
#include "platform/seh.h"

#include <atomic>
#include <cstdint>
#include <vector>

// The named event that announces the broker; it exists while any process holds it.
extern const WCHAR kBrokerReadyEventName[];

// Test seam: each wait of the pipe loop's back-off after a failed instance creation or connect, in place of the
// real one (milliseconds). Null restores the real wait.
using BrokerSleep = void (*)(DWORD milliseconds);
void SetBrokerSleepForTests(BrokerSleep sleep);

// The connection point of _IBrokerServerEvents (no methods, never fired).
template <class T>
class CProxy_IBrokerServerEvents : public IConnectionPointImpl<T, &DIID__IBrokerServerEvents> {};

class CBrokerServer : public CComObjectRootEx<CComSingleThreadModel>,
                      public CComCoClass<CBrokerServer, &CLSID_BrokerServer>,
                      public ISupportErrorInfo,
                      public IConnectionPointContainerImpl<CBrokerServer>,
                      public CProxy_IBrokerServerEvents<CBrokerServer>,
                      public IBrokerServer {
 public:
  // Creates the ready event and, when it did not exist before, starts the pipe loop and the initialisation
  // thread. When the event existed already (another broker), or the pipe loop cannot start, the object stays
  // idle and holds no handle to the event.
  CBrokerServer();
  // Puts back the translator the constructor found and closes the ready event if the pipe loop never took it.
  ~CBrokerServer();
  CBrokerServer(const CBrokerServer&) = delete;
  CBrokerServer& operator=(const CBrokerServer&) = delete;

  DECLARE_REGISTRY_RESOURCEID(IDR_BROKERSERVER)
  DECLARE_NOT_AGGREGATABLE(CBrokerServer)

  BEGIN_COM_MAP(CBrokerServer)
  COM_INTERFACE_ENTRY(IBrokerServer)
  COM_INTERFACE_ENTRY(ISupportErrorInfo)
  COM_INTERFACE_ENTRY(IConnectionPointContainer)
  END_COM_MAP()

  BEGIN_CONNECTION_POINT_MAP(CBrokerServer)
  CONNECTION_POINT_ENTRY(DIID__IBrokerServerEvents)
  END_CONNECTION_POINT_MAP()

  // S_OK for IBrokerServer, S_FALSE for any other interface.
  ZYN_INTERFACE_MEMBERS(ISupportErrorInfo)

  // Thread procedures. The pipe loop's parameter is the server object (it takes the ready event from it and
  // uses nothing else); the worker's is the connected pipe instance, which it owns; the initialisation
  // ignores its parameter.
  static DWORD PipeLoopProc(LPVOID parameter);
  static DWORD ProcessRequest(LPVOID parameter);
  static DWORD InitBrokerProc(LPVOID parameter);

  // Reads one request frame and parses its body as a Task: E_INVALIDARG for a null pipe, the read's HRESULT,
  // E_FAIL for a short frame, a body above kMaxPipeBody, an empty body or one that is not a Task.
  static HRESULT GetTaskData(HANDLE pipe, remote::task::Task& task);
  // Runs the Task's task object, which writes the reply: E_FAIL when the factory has no object for the type,
  // else the task's result (E_OUTOFMEMORY / E_FAIL for a C++ exception of the task).
  static HRESULT ExecuteTask(const remote::task::Task& task, std::vector<uint8_t>* reply);
  // Writes one reply frame: the write's HRESULT, E_UNEXPECTED for a short write, E_FAIL for a reply above
  // kMaxPipeBody (nothing written).
  static HRESULT SendTaskResponse(HANDLE pipe, const std::vector<uint8_t>& reply);

 private:
  _se_translator_function m_previousTranslator = nullptr;
  // Null once the pipe loop has taken it over (or the object is idle).
  std::atomic<HANDLE> m_readyEvent{nullptr};
};
