/*
 * Runs an HTTP or HTTPS server on the loopback address whose answers a test can script. Start
 * binds the port and runs the accept loop on its own thread; each request then goes through Serve
 * on a server thread, which records it, takes a snapshot of the configured handler, mode and
 * answer under m_lock, and acts on that snapshot with the lock released. Tests may therefore
 * change the setup while the server runs, and the change applies to requests that arrive later.
 * Stop first releases stalled requests and then joins the listener. HTTPS servers share one
 * self-signed certificate, and closing or resetting a connection works on its socket descriptor
 * directly.
 */
#include "tests/support/LocalServerDouble.h"

#include "core/LocalServer.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <strings.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zyntest {
namespace {

// Shared by all doubles, so that requests to different servers can be put in one order of arrival.
std::atomic<uint64_t> g_sequence{0};

// The certificate and key of every HTTPS double of the process.
struct Certificate {
  X509* cert = nullptr;
  EVP_PKEY* key = nullptr;
  std::string pemFile;
};

void AddExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Subject and issuer are the same certificate, as it signs itself.
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (extension == nullptr) throw std::runtime_error("certificate extension");
  X509_add_ext(cert, extension, -1);
  X509_EXTENSION_free(extension);
}

Certificate MakeCertificate() {
  Certificate made;
  made.key = EVP_EC_gen("P-256");
  made.cert = X509_new();
  if (made.key == nullptr || made.cert == nullptr) throw std::runtime_error("certificate allocation");
  // The field counts from zero, so 2 means X.509 version 3, which extensions require.
  X509_set_version(made.cert, 2);
  // The added 1 keeps the serial number above zero; process 4711 gets 4712.
  ASN1_INTEGER_set(X509_get_serialNumber(made.cert), static_cast<long>(getpid()) + 1);
  // Valid from an hour ago, which tolerates small clock differences, to seven days from now.
  X509_gmtime_adj(X509_getm_notBefore(made.cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(made.cert), 7L * 24 * 3600);
  X509_set_pubkey(made.cert, made.key);
  X509_NAME* name = X509_get_subject_name(made.cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  X509_set_issuer_name(made.cert, name);
  AddExtension(made.cert, NID_basic_constraints, "critical,CA:TRUE");
  AddExtension(made.cert, NID_key_usage, "critical,digitalSignature,keyCertSign");
  AddExtension(made.cert, NID_ext_key_usage, "serverAuth");
  AddExtension(made.cert, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:::1");
  // Signing comes last because the signature covers the names, dates, key and extensions set
  // above.
  if (X509_sign(made.cert, made.key, EVP_sha256()) == 0) throw std::runtime_error("certificate signature");

  const char* root = std::getenv("ZYNMQT_ROOT");
  const std::filesystem::path folder = root != nullptr ? root : std::filesystem::temp_directory_path().string();
  made.pemFile = (folder / ("localhost-" + std::to_string(getpid()) + ".pem")).string();
  FILE* file = std::fopen(made.pemFile.c_str(), "w");
  if (file == nullptr) throw std::runtime_error("certificate file");
  // Only the certificate is written. The private key stays in memory, where the HTTPS servers take
  // it from.
  PEM_write_X509(file, made.cert);
  std::fclose(file);
  return made;
}

const Certificate& TheCertificate() {
  // Made on first use, with concurrent first callers waiting for the one that builds it. If
  // building throws, nothing is kept and the next call tries again.
  static const Certificate certificate = MakeCertificate();
  return certificate;
}

int PortOf(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  return -1;
}

// The descriptor of the accepted socket with these two ports, or -1.
int FindConnection(int localPort, int remotePort) {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int found = -1;
  while (dirent* entry = readdir(dir)) {
    const int fd = std::atoi(entry->d_name);
    // Skips the standard streams and the descriptor of this listing. The entries "." and ".." turn
    // into 0 in atoi and drop out here too.
    if (fd <= 2 || fd == dirfd(dir)) continue;
    sockaddr_storage local{}, peer{};
    socklen_t localSize = sizeof local, peerSize = sizeof peer;
    // Descriptors that are not sockets fail here, and listening or unconnected sockets fail in
    // getpeername, which leaves connected sockets to compare.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) != 0) continue;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0) continue;
    if (PortOf(local) == localPort && PortOf(peer) == remotePort) {
      found = fd;
      break;
    }
  }
  closedir(dir);
  return found;
}

// Entries the server library adds to a request's headers itself; they never were on the wire.
bool IsLibraryHeader(const std::string& name) {
  for (const char* own : {"REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT"}) {
    if (name == own) return true;
  }
  return false;
}

LocalServerCommandResponse ResponseOf(const std::vector<std::string>& values) {
  LocalServerCommandResponse response;
  for (const std::string& value : values) response.add_values(value);
  return response;
}

}  // namespace

const std::string& TestCertificateFile() { return TheCertificate().pemFile; }

void DropConnection(const httplib::Request& request, bool reset) {
  // The local port is the server's, so this finds the server's end even when the client's end is
  // open in the same process.
  const int fd = FindConnection(request.local_port, request.remote_port);
  if (fd < 0) throw std::runtime_error("connection of the request not found");
  // The duplicate keeps the connection open while dup2 replaces the original. The descriptor
  // number is thus never free in between, when another thread could be given it and the server
  // would write to a stranger's file.
  const int own = dup(fd);
  if (reset) {
    // Linger switched on with a time of 0 turns the final close into a reset. The option belongs
    // to the socket, so setting it through the duplicate is enough.
    const linger abortive{1, 0};
    setsockopt(own, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
  }
  // The server's descriptor now names an unconnected socket (its writes fail); closing the last descriptor of
  // the connection sends the FIN, or with linger 0 the reset, right away.
  const int placeholder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  dup2(placeholder, fd);
  close(placeholder);
  close(own);
}

std::vector<std::string> LocalServerDouble::Request::Header(const std::string& name) const {
  std::vector<std::string> values;
  for (const auto& [key, value] : headers) {
    if (strcasecmp(key.c_str(), name.c_str()) == 0) values.push_back(value);
  }
  return values;
}

LocalServerDouble::LocalServerDouble(bool https) {
  // This holds for the whole process and outlasts the double.
  std::signal(SIGPIPE, SIG_IGN);  // the server writes to connections that clients have given up on
  if (https) {
    const Certificate& certificate = TheCertificate();
    m_server = std::make_unique<httplib::SSLServer>(certificate.cert, certificate.key);
  } else {
    m_server = std::make_unique<httplib::Server>();
  }
  m_answers[LocalServerCommandRequest::ACKNOWLEDGEMENT] = {kLocalServerHandshakeWord};
  m_answers[LocalServerCommandRequest::GET_GUIDS] = {kDefaultGuid, kDefaultXuid};
  for (int command :
       {LocalServerCommandRequest::IS_TIDEWELL_AVAILABLE, LocalServerCommandRequest::SWITCH_TO_TIDEWELL}) {
    m_answers[command] = {"yes"};
  }
  for (int command : {LocalServerCommandRequest::IS_BANKING_SITE, LocalServerCommandRequest::IS_TIDEWELL_CUSTOM_SITE}) {
    m_answers[command] = {"no"};
  }
}

LocalServerDouble::~LocalServerDouble() { Stop(); }

bool LocalServerDouble::Start(int port) {
  // An HTTPS server is not valid when its TLS context could not be set up.
  if (!m_server->is_valid()) return false;
  // Without SO_REUSEPORT (the library's default), so that a port that is taken stays taken.
  m_server->set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  m_server->set_keep_alive_max_count(1);  // one exchange per connection, as the clients make them
  m_server->set_read_timeout(2, 0);
  const Handler serve = [this](const httplib::Request& request, httplib::Response& response) {
    Serve(request, response);
  };
  m_server->Post(".*", serve).Put(".*", serve).Get(".*", serve);

  if (port == 0) {
    m_port = m_server->bind_to_any_port("127.0.0.1");
    if (m_port <= 0) return false;
  } else {
    if (!m_server->bind_to_port("127.0.0.1", port)) return false;
    m_port = port;
  }
  m_listener = std::thread([this] { m_server->listen_after_bind(); });
  // Waits up to 500 * 10 ms, about five seconds, for the accept loop, so that a caller can connect
  // as soon as Start returns true.
  for (int i = 0; i < 500 && !m_server->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return m_server->is_running();
}

void LocalServerDouble::Stop() {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // Set under the lock, so that a stalled request cannot test the flag, miss the notification
    // and then sleep for good. It is never cleared.
    m_stopping = true;
  }
  m_released.notify_all();
  // Stalled handlers have to be released before this join, because the listener finishes only
  // after its worker threads do. A second call, such as the destructor's after an explicit Stop,
  // finds nothing to join.
  if (m_listener.joinable()) {
    m_server->stop();
    m_listener.join();
  }
}

void LocalServerDouble::SetMode(Mode mode) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_mode = mode;
  // Drops the modes of single commands, so call SetMode before SetModeFor, not after it.
  m_modes.clear();
}

void LocalServerDouble::SetModeFor(int command, Mode mode) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_modes[command] = mode;
}

void LocalServerDouble::SetHandshakeWord(std::string word) {
  SetAnswer(LocalServerCommandRequest::ACKNOWLEDGEMENT, {std::move(word)});
}

void LocalServerDouble::SetAnswer(int command, std::vector<std::string> values) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_answers[command] = std::move(values);
}

void LocalServerDouble::SetHandler(Handler handler) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_handler = std::move(handler);
}

std::vector<LocalServerDouble::Request> LocalServerDouble::Requests() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_requests;
}

std::vector<LocalServerCommandRequest> LocalServerDouble::Commands() const {
  std::vector<LocalServerCommandRequest> commands;
  // Works on the copy that Requests returns, so parsing does not hold up the server. Entry i
  // belongs to recorded request i, as a body that fails to parse still adds an empty message.
  for (const Request& request : Requests()) {
    LocalServerCommandRequest command;
    if (!command.ParseFromString(request.body)) command.Clear();
    commands.push_back(command);
  }
  return commands;
}

// The caller must hold m_lock; taking it here would deadlock, since Serve already has it.
LocalServerDouble::Mode LocalServerDouble::ModeFor(int command) const {
  auto it = m_modes.find(command);
  return it != m_modes.end() ? it->second : m_mode;
}

void LocalServerDouble::Serve(const httplib::Request& request, httplib::Response& response) {
  LocalServerCommandRequest command;
  const bool parsed = command.ParseFromString(request.body);
  Handler handler;
  Mode mode;
  // The answer for a command that parses but has no entry in m_answers.
  std::vector<std::string> values{"ok"};
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // Recorded before any answer is chosen, so dropped, stalled and failed requests are listed as
    // well. The ports are swapped in FindConnection to look for the client's end of the
    // connection, which this process holds only if the client runs in it.
    Request recorded{request.method,
                     request.path,
                     {},
                     request.body,
                     m_port,
                     ++g_sequence,
                     FindConnection(request.remote_port, request.local_port) >= 0};
    for (const auto& header : request.headers) {
      if (!IsLibraryHeader(header.first)) recorded.headers.push_back(header);
    }
    m_requests.push_back(std::move(recorded));
    handler = m_handler;
    // A body that does not parse is looked up as command 0, so it normally gets the general mode.
    mode = ModeFor(parsed ? command.command() : 0);
    if (auto it = m_answers.find(command.command()); parsed && it != m_answers.end()) values = it->second;
  }
  // Runs without the lock, so a handler may call the setters or Requests itself. It takes
  // precedence over every mode.
  if (handler) {
    handler(request, response);
    return;
  }
  switch (mode) {
    case Mode::kAnswer:
      if (request.path != "/command" || !parsed) {
        response.status = 400;
        return;
      }
      response.set_content(ResponseOf(values).SerializeAsString(), "application/octet-stream");
      return;
    case Mode::kFail:
      response.status = 500;
      response.set_content("internal error", "text/plain");
      return;
    case Mode::kStall: {
      std::unique_lock<std::mutex> lock(m_lock);
      // The wait gives up m_lock, so other requests are still served meanwhile. The 503 is set
      // only once Stop has been called.
      m_released.wait(lock, [this] { return m_stopping; });
      response.status = 503;
      return;
    }
    case Mode::kClose:
    case Mode::kReset:
      DropConnection(request, mode == Mode::kReset);
      return;
    case Mode::kGarbage:
      // '<' reads as an end-group tag that opens nothing: the parse fails at the first byte.
      response.set_content("<html>not a message</html>", "text/html");
      return;
  }
}

}  // namespace zyntest
