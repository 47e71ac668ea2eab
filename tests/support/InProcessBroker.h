// A broker in the test process, and the tab-side IService objects that talk to it over its pipe. Header only:
// used by programs that link the library's code.
#pragma once

#include "broker/BrokerServer.h"
#include "com/Service.h"
#include "module/zynMqtIEBrokerModule.h"
#include "tests/support/DataFolder.h"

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

// Waits (up to 20 s) until the in-process broker has finished its initialisation and every request it began, by
// its debug log: the broker must then no longer use what a test is about to take down (a double, the folder).
inline void WaitForBrokerIdle() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto busy = [] {
    return CountInLog("DEBUG", "<< CBrokerServer::InitBrokerProc end") == 0 ||
           CountInLog("DEBUG", ">> CBrokerServer::ProcessRequest begin") !=
               CountInLog("DEBUG", "<< CBrokerServer::ProcessRequest end");
  };
  while (busy() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the worker's last steps after its end line
}

// A tab's IService object.
inline CComPtr<IService> NewService() {
  CComPtr<IService> service;
  EXPECT_EQ(CService::CreateInstance(&service), S_OK);
  return service;
}

}  // namespace zyntest
