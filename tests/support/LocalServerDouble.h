// A stand-in for the local product server: a real HTTP or HTTPS server (cpp-httplib) on 127.0.0.1 that answers
// POST "/command" with LocalServerCommandResponse messages as the product does (the handshake word for
// ACKNOWLEDGEMENT, two identity texts for GET_GUIDS, "yes"/"no" for the yes/no commands), or misbehaves when
// told to. It records every request it receives. A test may also replace the answering altogether (SetHandler)
// to script plain HTTP answers for any path.
#pragma once

#include "LocalServer.pb.h"

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zyntest {

// The PEM file (native path, under ZYNMQT_ROOT) of a throwaway self-signed certificate for "localhost",
// 127.0.0.1 and ::1, made once per process; HTTPS doubles present it. Trusted only where a test names it.
const std::string& TestCertificateFile();

// Ends the connection of `request` at once, without an answer: a FIN, or with `reset` a TCP reset. The server
// then writes its answer into nothing.
void DropConnection(const httplib::Request& request, bool reset);

class LocalServerDouble {
 public:
  enum class Mode {
    kAnswer,   // the product's answer
    kFail,     // status 500 with a text body
    kStall,    // reads the request and never answers (until the double stops)
    kClose,    // closes the connection without an answer
    kReset,    // resets the connection without an answer
    kGarbage,  // status 200 with bytes that are not a LocalServerCommandResponse
  };

  struct Request {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;  // as received, by name
    std::string body;
    int port = 0;             // the double's
    uint64_t sequence = 0;    // order of arrival across all doubles of the process
    bool ownProcess = false;  // the client is this process (a broker elsewhere may probe the fixed ports too)

    // The values of header `name` (case-insensitive).
    std::vector<std::string> Header(const std::string& name) const;
  };

  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  explicit LocalServerDouble(bool https = false);
  ~LocalServerDouble();
  LocalServerDouble(const LocalServerDouble&) = delete;
  LocalServerDouble& operator=(const LocalServerDouble&) = delete;

  // Listens on 127.0.0.1:`port` (0: a free port the system picks). False when the port cannot be bound.
  bool Start(int port = 0);
  // Releases stalled requests and stops listening.
  void Stop();
  int Port() const { return m_port; }

  void SetMode(Mode mode);                  // for every command
  void SetModeFor(int command, Mode mode);  // for one command id
  void SetHandshakeWord(std::string word);  // the first value of the ACKNOWLEDGEMENT answer
  // The values answered for a command id (GET_GUIDS: GUID, XUID; the yes/no commands: "yes" or "no").
  void SetAnswer(int command, std::vector<std::string> values);
  // Replaces the product's behaviour for every request (the request is still recorded).
  void SetHandler(Handler handler);

  std::vector<Request> Requests() const;
  // The bodies of the recorded requests, parsed (one that does not parse gives an empty message).
  std::vector<LocalServerCommandRequest> Commands() const;

  static constexpr char kDefaultGuid[] = "6F1C2A9E-0D4B-4C1A-9E2F-7A3B5C8D1E42";
  static constexpr char kDefaultXuid[] = "XU-20240611-77";

 private:
  void Serve(const httplib::Request& request, httplib::Response& response);
  Mode ModeFor(int command) const;

  std::unique_ptr<httplib::Server> m_server;
  std::thread m_listener;
  int m_port = 0;

  mutable std::mutex m_lock;
  std::condition_variable m_released;
  bool m_stopping = false;
  Mode m_mode = Mode::kAnswer;
  std::map<int, Mode> m_modes;
  std::map<int, std::vector<std::string>> m_answers;
  Handler m_handler;
  std::vector<Request> m_requests;
};

}  // namespace zyntest
