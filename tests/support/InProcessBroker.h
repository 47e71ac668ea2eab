// A broker in the test process, and the tab-side IService objects that talk to it over its pipe. Header only:
// used by programs that link the library's code.
#pragma once

#include "broker/BrokerServer.h"
#include "com/Service.h"
#include "module/zynMqtIEBrokerModule.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace zyntest {

// Starts the broker's server object on the first call; later calls return the same object. It is kept for the
// rest of the process: its threads are never stopped.
inline CComObject<CBrokerServer>* InProcessBroker() {
  static CComObject<CBrokerServer>* const server = CreateBrokerServerObject();
  return server;
}

// Retries `call` for a few seconds while the broker's pipe (or its settings block) is not there yet.
template <class F>
HRESULT Eventually(F call) {
  HRESULT hr = E_FAIL;
  for (int i = 0; i < 500; ++i) {
    hr = call();
    if (hr != HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) && hr != HRESULT_FROM_WIN32(ERROR_PIPE_BUSY)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return hr;
}

// A tab's IService object.
inline CComPtr<IService> NewService() {
  CComPtr<IService> service;
  EXPECT_EQ(CService::CreateInstance(&service), S_OK);
  return service;
}

}  // namespace zyntest
