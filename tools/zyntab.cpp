// A tab process on the command line: creates Service through COM and calls one IService method per run,
// printing the result as JSON, or "error 0x%08x: <text>" with exit status 1.
//   zyntab settings                       every setting and path
//   zyntab set NAME unset|disabled|enabled
//   zyntab reset
//   zyntab WelcomePageWasShown
//   zyntab localserver COMMAND [PARAM...]  a command for the local product server, relayed by the broker
#include "broker/PipeFrame.h"
#include "com/zynMqtIEBrokerLib.h"
#include "platform/atl.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/strings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Getter = HRESULT (STDMETHODCALLTYPE ISettings::*)(SETTING_VALUE*);
using Putter = HRESULT (STDMETHODCALLTYPE ISettings::*)(SETTING_VALUE);

struct SettingEntry {
  const char* name;
  Getter get;
  Putter put;  // null for read-only values
};

const SettingEntry kSettings[] = {
    {"dnt", &ISettings::get_dnt, &ISettings::put_dnt},
    {"dntSocial", &ISettings::get_dntSocial, &ISettings::put_dntSocial},
    {"dntAdTracking", &ISettings::get_dntAdTracking, &ISettings::put_dntAdTracking},
    {"dntWebAnalytics", &ISettings::get_dntWebAnalytics, &ISettings::put_dntWebAnalytics},
    {"dntOthers", &ISettings::get_dntOthers, &ISettings::put_dntOthers},
    {"phishing", &ISettings::get_phishing, &ISettings::put_phishing},
    {"tidewell", &ISettings::get_tidewell, &ISettings::put_tidewell},
    {"hostmender", &ISettings::get_hostmender, &ISettings::put_hostmender},
    {"hostmenderAutoRedirect", &ISettings::get_hostmenderAutoRedirect, &ISettings::put_hostmenderAutoRedirect},
    {"community", &ISettings::get_community, &ISettings::put_community},
    {"bazarkit", &ISettings::get_bazarkit, &ISettings::put_bazarkit},
    {"tidewellAvailable", &ISettings::get_tidewellAvailable, nullptr},
    {"serp", &ISettings::get_serp, &ISettings::put_serp},
    {"serpPopup", &ISettings::get_serpPopup, &ISettings::put_serpPopup},
    {"welcomePageShown", &ISettings::get_welcomePageShown, nullptr},
};

const char* const kValueNames[] = {"unset", "disabled", "enabled"};

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string BstrText(BSTR text) { return text == nullptr ? std::string() : zyn::Utf16ToUtf8({text, SysStringLen(text)}); }

int Fail(HRESULT hr) {
  WCHAR buffer[512] = {0};
  std::string text = "Unknown error";
  if (FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, static_cast<DWORD>(hr), 0,
                     buffer, 512, nullptr) != 0) {
    CStringW wide(buffer);
    wide.TrimRight();
    text = zyn::Utf16ToUtf8(wide.view());
  }
  std::printf("error 0x%08x: %s\n", static_cast<unsigned>(hr), text.c_str());
  return 1;
}

int Usage() {
  std::fprintf(stderr,
               "usage: zyntab settings | set NAME unset|disabled|enabled | reset | WelcomePageWasShown |\n"
               "              localserver COMMAND [PARAM...]\n");
  return 2;
}

// ---- the local-server relay: Task type 3 on the broker's pipe ----
// No IService method sends this task, so this tab speaks the pipe itself; the few protobuf fields are written
// and read here by hand (the generated message code lives in the loaded library only).

void PutVarint(std::string& out, uint64_t value) {
  for (; value >= 0x80; value >>= 7) out += static_cast<char>((value & 0x7F) | 0x80);
  out += static_cast<char>(value);
}

void PutBytes(std::string& out, uint32_t field, const std::string& bytes) {
  PutVarint(out, field << 3 | 2);
  PutVarint(out, bytes.size());
  out += bytes;
}

bool GetVarint(const std::string& in, size_t& at, uint64_t& value) {
  value = 0;
  for (int shift = 0; at < in.size() && shift < 64; shift += 7) {
    const auto byte = static_cast<unsigned char>(in[at++]);
    value |= static_cast<uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return true;
  }
  return false;
}

// Task { type = LocalServerQuery (3); localquery (4) = { commandID (1); param (2)... } }
std::string LocalServerTask(uint32_t command, const std::vector<std::string>& params) {
  std::string query;
  PutVarint(query, 1 << 3);
  PutVarint(query, command);
  for (const std::string& param : params) PutBytes(query, 2, param);
  std::string task;
  PutVarint(task, 1 << 3);
  PutVarint(task, 3);
  PutBytes(task, 4, query);
  return task;
}

// The values (field 1) of a LocalServerCommandResponse; false when it does not parse.
bool ParseValues(const std::string& reply, std::vector<std::string>& values) {
  for (size_t at = 0; at < reply.size();) {
    uint64_t key = 0, length = 0;
    if (!GetVarint(reply, at, key)) return false;
    switch (key & 7) {
      case 0:
        if (!GetVarint(reply, at, length)) return false;
        break;
      case 2:
        if (!GetVarint(reply, at, length) || length > reply.size() - at) return false;
        if (key >> 3 == 1) values.push_back(reply.substr(at, length));
        at += length;
        break;
      case 1:
      case 5: {
        const size_t size = (key & 7) == 1 ? 8 : 4;
        if (size > reply.size() - at) return false;
        at += size;
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

// One request frame to the broker, one reply frame back.
HRESULT ExchangeWithBroker(const std::string& request, std::string& reply) {
  HANDLE pipe = CreateFileW(u"\\\\.\\pipe\\zynMqtIEBroker.PipeName", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) return zyn::HResultFromLastError();
  const auto length = EncodeFrameLength(static_cast<uint32_t>(request.size()));
  const std::string frame = std::string(length.begin(), length.end()) + request;
  DWORD done = 0;
  HRESULT hr = S_OK;
  uint8_t replyLength[kFrameLengthBytes] = {};
  if (!WriteFile(pipe, frame.data(), static_cast<DWORD>(frame.size()), &done, nullptr) ||
      !ReadFile(pipe, replyLength, kFrameLengthBytes, &done, nullptr)) {
    hr = zyn::HResultFromLastError();
  } else if (done != kFrameLengthBytes) {
    hr = E_FAIL;  // closed without a reply
  } else {
    reply.assign(DecodeFrameLength(replyLength), '\0');
    if (!reply.empty() && (!ReadFile(pipe, reply.data(), static_cast<DWORD>(reply.size()), &done, nullptr) ||
                           done != reply.size())) {
      hr = E_FAIL;
    }
  }
  CloseHandle(pipe);
  return hr;
}

int RelayToLocalServer(int argc, char** argv) {
  if (argc < 3) return Usage();
  char* end = nullptr;
  const unsigned long command = std::strtoul(argv[2], &end, 10);
  if (end == argv[2] || *end != '\0' || command > 0xFFFFFFFFul) return Usage();
  std::vector<std::string> params(argv + 3, argv + argc);
  std::string reply;
  HRESULT hr = ExchangeWithBroker(LocalServerTask(static_cast<uint32_t>(command), params), reply);
  if (FAILED(hr)) return Fail(hr);
  std::vector<std::string> values;
  if (reply.empty() || !ParseValues(reply, values)) return Fail(E_FAIL);
  std::string json = "{\"values\": [";
  for (size_t i = 0; i < values.size(); ++i) json += (i == 0 ? "" : ", ") + JsonString(values[i]);
  std::printf("%s]}\n", json.c_str());
  return 0;
}

int PrintSettings(ISettings* settings) {
  std::string json = "{";
  CComBSTR programPath, dataPath;
  HRESULT hr = settings->get_programPath(&programPath);
  if (FAILED(hr)) return Fail(hr);
  hr = settings->get_dataPath(&dataPath);
  if (FAILED(hr)) return Fail(hr);
  json += "\"programPath\": " + JsonString(BstrText(programPath)) + ", \"dataPath\": " + JsonString(BstrText(dataPath));
  for (const auto& entry : kSettings) {
    SETTING_VALUE value = unset;
    hr = (settings->*entry.get)(&value);
    if (FAILED(hr)) return Fail(hr);
    int index = static_cast<int>(value);
    std::string text = index >= 0 && index <= 2 ? JsonString(kValueNames[index]) : std::to_string(index);
    json += std::string(", ") + JsonString(entry.name) + ": " + text;
  }
  std::printf("%s}\n", json.c_str());
  return 0;
}

int Run(int argc, char** argv) {
  if (argc < 2) return Usage();
  if (std::strcmp(argv[1], "localserver") == 0) return RelayToLocalServer(argc, argv);
  CComPtr<IService> service;
  HRESULT hr = CoCreateInstance(CLSID_Service, nullptr, CLSCTX_INPROC_SERVER, IID_IService,
                                reinterpret_cast<void**>(&service));
  if (FAILED(hr)) return Fail(hr);
  std::string command = argv[1];

  if (command == "WelcomePageWasShown") {
    if (argc != 2) return Usage();
    hr = service->WelcomePageWasShown();
    if (FAILED(hr)) return Fail(hr);
    std::printf("{\"result\": \"ok\"}\n");
    return 0;
  }

  CComPtr<ISettings> settings;
  if (command != "settings" && command != "set" && command != "reset") return Usage();
  hr = service->get_settings(&settings);
  if (FAILED(hr)) return Fail(hr);
  if (command == "settings") return argc == 2 ? PrintSettings(settings) : Usage();
  if (command == "reset") {
    if (argc != 2) return Usage();
    hr = settings->Reset();
    if (FAILED(hr)) return Fail(hr);
    return PrintSettings(settings);
  }
  if (argc != 4) return Usage();
  for (const auto& entry : kSettings) {
    if (std::strcmp(entry.name, argv[2]) != 0) continue;
    if (entry.put == nullptr) {
      std::fprintf(stderr, "%s is read-only\n", entry.name);
      return 2;
    }
    for (int v = 0; v <= 2; ++v) {
      if (std::strcmp(kValueNames[v], argv[3]) != 0) continue;
      hr = (settings->*entry.put)(static_cast<SETTING_VALUE>(v));
      if (FAILED(hr)) return Fail(hr);
      std::printf("{%s: %s}\n", JsonString(entry.name).c_str(), JsonString(kValueNames[v]).c_str());
      return 0;
    }
    return Usage();
  }
  std::fprintf(stderr, "unknown setting %s\n", argv[2]);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  int rc = Run(argc, argv);
  std::fflush(stdout);
  ExitProcess(static_cast<UINT>(rc));
}
