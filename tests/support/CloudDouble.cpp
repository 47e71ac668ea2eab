/*
 * Records each incoming HTTP request and passes it to the handler whose verb and path prefix fit
 * best. The server calls Serve on its own threads while the test thread installs handlers and
 * reads the record, so m_lock guards both m_routes and m_requests. Readers get copies, which stay
 * valid while more requests arrive.
 */
#include "tests/support/CloudDouble.h"

#include <strings.h>

namespace zyntest {
namespace {

// A text shorter than the prefix does not match, and an empty prefix matches every text.
bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// Entries the server library adds to a request's headers itself; they never were on the wire.
bool IsLibraryHeader(const std::string& name) {
  for (const char* own : {"REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT"}) {
    if (name == own) return true;
  }
  return false;
}

}  // namespace

// A repeated header yields one value per occurrence, in received order; an absent one yields an
// empty vector.
std::vector<std::string> CloudDouble::Request::Header(const std::string& name) const {
  std::vector<std::string> values;
  for (const auto& [key, value] : headers) {
    if (strcasecmp(key.c_str(), name.c_str()) == 0) values.push_back(value);
  }
  return values;
}

CloudDouble::CloudDouble(bool https) : m_server(std::make_unique<LocalServerDouble>(https)) {
  // Set before Start so that the first request already reaches Serve.
  m_server->SetHandler(
      [this](const httplib::Request& request, httplib::Response& response) { Serve(request, response); });
  if (m_server->Start()) m_port = m_server->Port();
}

// Stops the server while the routes, the record and the lock still exist; m_server is declared
// before them and would be destroyed after them.
CloudDouble::~CloudDouble() { Stop(); }

void CloudDouble::Handle(const std::string& method, const std::string& pathPrefix, Handler handler) {
  std::lock_guard<std::mutex> lock(m_lock);
  for (Route& route : m_routes) {
    if (route.method == method && route.prefix == pathPrefix) {
      route.handler = std::move(handler);
      return;
    }
  }
  m_routes.push_back({method, pathPrefix, std::move(handler)});
}

std::string CloudDouble::HostSetting() const { return "localhost:" + std::to_string(m_port); }

void CloudDouble::Stop() { m_server->Stop(); }

std::vector<CloudDouble::Request> CloudDouble::Requests() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_requests;
}

std::vector<CloudDouble::Request> CloudDouble::RequestsTo(const std::string& pathPrefix) const {
  std::vector<Request> matching;
  // Requests() returns a copy, so moving entries out leaves m_requests intact.
  for (Request& request : Requests()) {
    if (StartsWith(request.path, pathPrefix)) matching.push_back(std::move(request));
  }
  return matching;
}

void CloudDouble::ClearRequests() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_requests.clear();
}

void CloudDouble::Serve(const httplib::Request& request, httplib::Response& response) {
  // Copied under the lock but called after its release, so a blocking handler does not hold up
  // other requests and may itself call Requests() without deadlock.
  Handler handler;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    Request recorded{request.method, request.path, {}, request.body};
    for (const auto& header : request.headers) {
      if (!IsLibraryHeader(header.first)) recorded.headers.push_back(header);
    }
    m_requests.push_back(std::move(recorded));
    size_t best = 0;
    for (const Route& route : m_routes) {
      const bool verb = route.method.empty() || route.method == request.method;
      // The !handler test lets even an empty prefix match first. For "/V1/REG/x", prefix "/V1/REG"
      // (7) beats "/V1" (3); on equal length the route installed earlier stays.
      if (verb && StartsWith(request.path, route.prefix) && (!handler || route.prefix.size() > best)) {
        handler = route.handler;
        best = route.prefix.size();
      }
    }
  }
  if (!handler) {
    response.status = 404;
    return;
  }
  handler(request, response);
}

std::string CloudSection(const std::vector<std::pair<std::string, std::string>>& keys, bool trustTestCertificate) {
  std::string section = "[Cloud]\r\n";
  for (const auto& [name, value] : keys) section += name + "=" + value + "\r\n";
  if (trustTestCertificate) section += "CaFile=" + TestCertificateFile() + "\r\n";
  return section;
}

CloudDouble::Handler Answer(std::string body, int status) {
  return [body = std::move(body), status](const httplib::Request&, httplib::Response& response) {
    response.status = status;
    response.set_content(body, "application/octet-stream");
  };
}

}  // namespace zyntest
