#include "broker/RemoteTask.h"

#include "broker/Messages.h"
#include "broker/PipeFrame.h"
#include "broker/ScopedHandle.h"
#include "core/Log.h"
#include "core/SEException.h"
#include "platform/kernel32/files.h"

#include <exception>
#include <new>

const WCHAR kBrokerPipeName[] = u"\\\\.\\pipe\\zynMqtIEBroker.PipeName";

HRESULT RemoteTask::Run() {
  HRESULT hr = SetupTask();
  if (FAILED(hr)) return hr;
  hr = SendTask();
  if (FAILED(hr)) return hr;
  return ProcessTaskResonse();
}

bool RemoteTask::ParseReply(google::protobuf::MessageLite& response, const WCHAR* deserializing) const {
  if (m_reply.empty()) return false;
  if (IsDebugLogging()) Log(deserializing, kLogDebug);
  return ParseFromVector(response, m_reply);
}

HRESULT RemoteTask::SendTask() {
  std::vector<uint8_t> request;
  try {
    request = SerializeToBuffer(m_task);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  if (request.empty()) return E_INVALIDARG;
  return SendTaskData(request);
}

HRESULT RemoteTask::SendTaskData(const std::vector<uint8_t>& request) {
  if (request.size() > kMaxPipeBody) return E_INVALIDARG;
  ScopedSeTranslator translator;
  ScopedHandle pipe;  // closed on every way out, unwinding included
  try {
    // When every pipe instance is taken, CreateFileW fails with ERROR_PIPE_BUSY, which is returned
    // like any other error; there is no wait or retry.
    pipe.Reset(CreateFileW(kBrokerPipeName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!pipe) return zyn::HResultFromLastError();

    const uint32_t requestSize = static_cast<uint32_t>(request.size());
    // A 300-byte request is announced as 2C 01 00 00.
    const auto requestLength = EncodeFrameLength(requestSize);
    DWORD transferred = 0;
    if (!WriteFile(pipe.Get(), requestLength.data(), kFrameLengthBytes, &transferred, nullptr)) {
      return zyn::HResultFromLastError();
    }
    if (!WriteFile(pipe.Get(), request.data(), requestSize, &transferred, nullptr)) {
      return zyn::HResultFromLastError();
    }

    uint8_t replyLength[kFrameLengthBytes] = {};
    transferred = 0;
    BOOL ok = ReadFile(pipe.Get(), replyLength, kFrameLengthBytes, &transferred, nullptr);
    if (transferred < kFrameLengthBytes) return ok ? E_FAIL : zyn::HResultFromLastError();

    const uint32_t replySize = DecodeFrameLength(replyLength);
    // Checked before the vector is sized, so a length field cannot ask for more than 16 MiB.
    if (replySize > kMaxPipeBody) return E_FAIL;
    std::vector<uint8_t> body(replySize);
    transferred = 0;
    ok = ReadFile(pipe.Get(), body.data(), replySize, &transferred, nullptr);
    if (transferred != replySize) return E_FAIL;
    if (!ok) return zyn::HResultFromLastError();
    // Appends, so an object used for a second exchange would hold both bodies in m_reply.
    m_reply.insert(m_reply.end(), body.begin(), body.end());
    return S_OK;
  } catch (SE_Exception& e) {
    e.createMiniDump();
    return E_UNEXPECTED;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (const std::exception&) {
    return E_FAIL;
  }
}
