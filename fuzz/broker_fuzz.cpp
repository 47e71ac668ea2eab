// libFuzzer target: each input is the byte stream a client writes to the broker's pipe. The broker's request
// reader parses it as one request frame and, when that holds a Task, the task runs and its reply is written,
// as a worker does it. The client end closes right after writing when the input holds less than the frame it
// announces (so the reader sees the end of the stream instead of waiting), else after the reply.
#include "broker/BrokerServer.h"
#include "broker/PipeFrame.h"
#include "broker/RemoteTask.h"
#include "broker/ScopedHandle.h"
#include "module/zynMqtIEBrokerModule.h"
#include "platform/advapi32/registry.h"
#include "platform/kernel32/files.h"
#include "platform/kernel32/named_pipes.h"

#include <google/protobuf/stubs/logging.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Inputs stay within what a socket buffers, so writing the whole input before reading never blocks.
constexpr size_t kMaxInput = 64 * 1024;

// An instance that never connects: it keeps the pipe's name served between two inputs.
HANDLE g_keepServed = INVALID_HANDLE_VALUE;

HANDLE NewInstance() {
  return CreateNamedPipeW(kBrokerPipeName, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                          PIPE_UNLIMITED_INSTANCES, 12, 12, 100, nullptr);
}

std::string g_root;

void RemoveRoot() {
  std::error_code ec;
  std::filesystem::remove_all(g_root, ec);
}

// The data folder C:\data with its "log" folder, debug logging on and a small maximum, so that every log line
// of the broker is formatted and written and the log file is replaced now and then (4096 bytes, the least
// maximum taken).
void UseDataFolder() {
  const std::filesystem::path data = std::filesystem::path(std::getenv("ZYNMQT_ROOT")) / "data";
  std::filesystem::create_directories(data / "log");
  std::ofstream(data / "nexil5.ini", std::ios::binary | std::ios::trunc)
      << "[Common]\r\nDebugLogging=1\r\nLogMaxSize=4096\r\n";
  CRegKey key;
  if (key.Create(HKEY_LOCAL_MACHINE, u"Software\\NEXIL Software\\Nexil") != ERROR_SUCCESS ||
      key.SetStringValue(u"DataFolder", u"C:\\data") != ERROR_SUCCESS) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A root of this process's own (under ZYNMQT_ROOT when set): libFuzzer's merge runs the target in a child
  // process while the parent holds the pipe's name, and each needs its own.
  const char* base = std::getenv("ZYNMQT_ROOT");
  std::string templ =
      ((base != nullptr ? std::filesystem::path(base) : std::filesystem::temp_directory_path()) / "zynfuzz-XXXXXX")
          .string();
  if (mkdtemp(templ.data()) == nullptr) std::abort();
  g_root = templ;
  setenv("ZYNMQT_ROOT", g_root.c_str(), 1);
  std::atexit(RemoveRoot);
  UseDataFolder();
  google::protobuf::SetLogHandler(nullptr);  // unparsable inputs are the normal case here
  _AtlModule.GetSettingsStore().Init();     // as the broker's initialisation does, so the settings task works
  g_keepServed = NewInstance();
  if (g_keepServed == INVALID_HANDLE_VALUE) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  ScopedHandle instance(NewInstance());
  ScopedHandle client(CreateFileW(kBrokerPipeName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                                  nullptr));
  if (!instance || !client) std::abort();
  if (!ConnectNamedPipe(instance.Get(), nullptr) && GetLastError() != static_cast<DWORD>(ERROR_PIPE_CONNECTED)) {
    std::abort();
  }
  DWORD written = 0;
  if (!WriteFile(client.Get(), data, static_cast<DWORD>(size), &written, nullptr)) std::abort();
  const bool wholeFrame =
      size >= kFrameLengthBytes && DecodeFrameLength(data) <= size - kFrameLengthBytes;
  if (!wholeFrame) client.Reset();

  remote::task::Task task;
  std::vector<uint8_t> reply;
  if (SUCCEEDED(CBrokerServer::GetTaskData(instance.Get(), task))) {
    CBrokerServer::ExecuteTask(task, &reply);
    CBrokerServer::SendTaskResponse(instance.Get(), reply);
  }
  return 0;
}
