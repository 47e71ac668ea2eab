// A stand-in for a cloud service: a real HTTP or HTTPS server (cpp-httplib) on 127.0.0.1, on a port the system
// picks. A test installs a handler per verb and path prefix and reads back every request that arrived. A request
// that no handler takes is recorded and answered 404 with an empty body. The HTTPS form presents the throwaway
// certificate of TestCertificateFile(); CloudSection() names that file as "CaFile" so that the client trusts it.
//
//   zyntest::CloudDouble registration(true);
//   registration.Handle("POST", "/V1/REG", [](const httplib::Request& in, httplib::Response& out) { ... });
//   zyntest::UseDataFolder(zyntest::CloudSection({{"RegistrationHost", registration.HostSetting()}}));
#pragma once

#include "tests/support/LocalServerDouble.h"

#include <httplib.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace zyntest {

class CloudDouble {
 public:
  struct Request {
    std::string method;
    std::string path;  // without the query string
    std::vector<std::pair<std::string, std::string>> headers;  // as received, in order
    std::string body;

    // The values of header `name` (case-insensitive).
    std::vector<std::string> Header(const std::string& name) const;
  };

  // Runs on the server's threads, several at once; it may block (a slow service) or call DropConnection.
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  // Starts listening at once; Port() is 0 when that failed.
  explicit CloudDouble(bool https = false);
  ~CloudDouble();
  CloudDouble(const CloudDouble&) = delete;
  CloudDouble& operator=(const CloudDouble&) = delete;

  // Answers requests of verb `method` ("" for any) whose path starts with `pathPrefix`. Of several matching
  // handlers the one with the longest prefix wins; installing one for the same verb and prefix replaces it.
  void Handle(const std::string& method, const std::string& pathPrefix, Handler handler);

  int Port() const { return m_port; }
  // "localhost:<port>", the value of a host setting of section "Cloud".
  std::string HostSetting() const;
  // Stops listening: later connections are refused (the port stays reserved by nobody).
  void Stop();

  std::vector<Request> Requests() const;
  // The recorded requests whose path starts with `pathPrefix`.
  std::vector<Request> RequestsTo(const std::string& pathPrefix) const;
  void ClearRequests();

 private:
  struct Route {
    std::string method;
    std::string prefix;
    Handler handler;
  };

  void Serve(const httplib::Request& request, httplib::Response& response);

  std::unique_ptr<LocalServerDouble> m_server;  // the listener, with its handling replaced by Serve
  int m_port = 0;

  mutable std::mutex m_lock;
  std::vector<Route> m_routes;
  std::vector<Request> m_requests;
};

// Section "Cloud" of nexil5.ini with `keys` (name, value) in order, followed by "CaFile" naming the test
// certificate unless `trustTestCertificate` is false. Pass it to UseDataFolder or WriteIni.
std::string CloudSection(const std::vector<std::pair<std::string, std::string>>& keys,
                         bool trustTestCertificate = true);

// A handler that answers `status` with `body` (content type application/octet-stream).
CloudDouble::Handler Answer(std::string body, int status = 200);

}  // namespace zyntest
