#include "platform/pipes.h"

#include "platform/files.h"
#include "platform/namespace.h"
#include "platform/pipe_endpoint.h"
#include "platform/process.h"
#include "platform/strings.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zyn {

namespace {

constexpr DWORD kFileFlagOverlapped = 0x40000000;
// Upper limit on how long a name lingers without instances: CreateNamedPipeW turns a time-out of
// 60000 into 5000.
constexpr DWORD kMaxPipeLingerMs = 5000;
constexpr char16_t kPipePrefix[] = u"\\\\.\\pipe\\";
// 9 characters without the terminator; the name proper starts at this offset.
constexpr size_t kPipePrefixChars = sizeof(kPipePrefix) / sizeof(kPipePrefix[0]) - 1;

std::atomic<PipeConnectFault> g_connectFault{nullptr};

// The injected failure of ConnectNamedPipe, if any (SetPipeConnectFaultForTests).
bool ConnectFaultInjected() {
  PipeConnectFault fault = g_connectFault.load();
  const DWORD code = fault != nullptr ? fault() : 0;
  if (code == 0) return false;
  SetLastError(code);
  return true;
}

// Reads until `count` bytes have arrived or the peer has closed.
BOOL ReadFully(int fd, void* buffer, DWORD count, DWORD* got) {
  auto* bytes = static_cast<char*>(buffer);
  size_t total = 0;
  ExitCheckpoint();
  while (total < count) {
    ssize_t n = ::recv(fd, bytes + total, count - total, 0);
    if (n > 0) {
      total += static_cast<size_t>(n);
    } else if (n == 0 || errno == ECONNRESET) {
      // A peer that closes midway leaves a short but successful read: with 10 bytes asked and 4
      // received, the result is TRUE and *got is 4. The next read then finds nothing and reports
      // the broken pipe.
      break;
    } else if (errno != EINTR) {
      if (got) *got = static_cast<DWORD>(total);
      SetLastErrorFromErrno();
      return FALSE;
    }
  }
  ExitCheckpoint();
  if (got) *got = static_cast<DWORD>(total);
  // Asking for zero bytes succeeds without touching the socket.
  if (total == 0 && count != 0) {
    SetLastError(ERROR_BROKEN_PIPE);
    return FALSE;
  }
  return TRUE;
}

// Writes all `count` bytes; a peer that has gone fails the write with ERROR_NO_DATA, never with SIGPIPE.
BOOL WriteFully(int fd, const void* buffer, DWORD count, DWORD* put) {
  const auto* bytes = static_cast<const char*>(buffer);
  size_t total = 0;
  ExitCheckpoint();
  while (total < count) {
    ssize_t n = ::send(fd, bytes + total, count - total, MSG_NOSIGNAL);
    if (n >= 0) {
      // send may take only part of the buffer; the loop goes on from the first unsent byte.
      total += static_cast<size_t>(n);
    } else if (errno != EINTR) {
      // The count sent before the failure is reported as well.
      if (put) *put = static_cast<DWORD>(total);
      if (errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN) {
        SetLastError(ERROR_NO_DATA);
      } else {
        SetLastErrorFromErrno();
      }
      return FALSE;
    }
  }
  ExitCheckpoint();
  if (put) *put = static_cast<DWORD>(total);
  return TRUE;
}

// A connected socket; closed when the last call using it has returned.
struct PipeConnection {
  explicit PipeConnection(UniqueFd socket) : fd(std::move(socket)) {}
  // Shuts down instead of closing: calls blocked on the socket wake up, while the descriptor
  // number stays taken until its last user is done and so cannot be reused under them.
  void Break() const { ::shutdown(fd.Get(), SHUT_RDWR); }
  UniqueFd fd;
};

// A server instance: waits for a client on its name's listener, then carries one connection at a time.
class PipeInstance : public KernelObject {
 public:
  PipeInstance(const PipeEndpoint& endpoint, unsigned maxInstances, std::chrono::milliseconds linger)
      : m_lease(endpoint, maxInstances, linger) {}
  // Must be checked before Connect, which dereferences the lease's listener.
  bool Valid() const { return m_lease.Valid(); }

  BOOL Connect() {
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      if (m_state == State::kConnected) {
        SetLastError(ERROR_PIPE_CONNECTED);
        return FALSE;
      }
    }
    const int listener = m_lease.Listener().Fd();
    bool waited = false;
    for (;;) {
      UniqueFd socket = m_lease.Accept();
      if (socket.Valid()) {
        if (!PeerIsSameUser(socket.Get())) return FALSE;  // another user's client is dropped
        std::lock_guard<std::mutex> guard(m_mutex);
        m_connection = std::make_shared<PipeConnection>(std::move(socket));
        m_state = State::kConnected;
        m_lease.SetConnected(true);
        if (waited) return TRUE;
        SetLastError(ERROR_PIPE_CONNECTED);  // the client came before the call
        return FALSE;
      }
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // Instances of one name share the listener: whoever accepts first takes the client, the others wait on.
        struct pollfd pfd = {listener, POLLIN, 0};
        ExitCheckpoint();
        int ready = ::poll(&pfd, 1, -1);
        ExitCheckpoint();
        if (ready < 0 && errno != EINTR) {
          SetLastErrorFromErrno();
          return FALSE;
        }
        waited = true;
      } else if (errno != EINTR && errno != ECONNABORTED) {
        SetLastErrorFromErrno();
        return FALSE;
      }
    }
  }

  BOOL Disconnect() {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_connection) m_connection->Break();
    m_connection.reset();
    if (m_state == State::kConnected) m_state = State::kDisconnected;
    m_lease.SetConnected(false);
    return TRUE;
  }

  BOOL Read(void* buffer, DWORD bytesToRead, DWORD* bytesRead) override {
    // This copy keeps the socket open during the read, which runs without the mutex. When there is
    // no connection, Current has set the last error.
    std::shared_ptr<PipeConnection> connection = Current();
    return connection ? ReadFully(connection->fd.Get(), buffer, bytesToRead, bytesRead) : FALSE;
  }

  BOOL Write(const void* buffer, DWORD bytesToWrite, DWORD* bytesWritten) override {
    std::shared_ptr<PipeConnection> connection = Current();
    return connection ? WriteFully(connection->fd.Get(), buffer, bytesToWrite, bytesWritten) : FALSE;
  }

  // Written bytes stay readable by the client after a disconnect or close, so there is nothing to wait for.
  BOOL Flush() override { return Current() ? TRUE : FALSE; }

  // The instance takes no client any more: the listener's queue may take one more at once.
  BOOL Close() override {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_connection) m_connection->Break();
    m_lease.SetConnected(false);
    return TRUE;
  }

 private:
  enum class State { kListening, kConnected, kDisconnected };

  std::shared_ptr<PipeConnection> Current() {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_state == State::kConnected) return m_connection;
    SetLastError(m_state == State::kListening ? ERROR_PIPE_LISTENING : ERROR_PIPE_NOT_CONNECTED);
    return nullptr;
  }

  // Declared first, hence destroyed last.
  PipeListenerLease m_lease;  // outlives the connection
  std::mutex m_mutex;
  State m_state = State::kListening;
  std::shared_ptr<PipeConnection> m_connection;
};

// The client end of a connection.
class PipeClient : public KernelObject {
 public:
  PipeClient(UniqueFd socket, DWORD access) : m_connection(std::move(socket)), m_access(access) {}

  BOOL Read(void* buffer, DWORD bytesToRead, DWORD* bytesRead) override {
    // Access is checked on each call, not at open: a client opened with GENERIC_READ alone gets
    // ERROR_ACCESS_DENIED from Write, and its socket is not touched.
    if ((m_access & (GENERIC_READ | GENERIC_ALL)) == 0) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    return ReadFully(m_connection.fd.Get(), buffer, bytesToRead, bytesRead);
  }

  BOOL Write(const void* buffer, DWORD bytesToWrite, DWORD* bytesWritten) override {
    if ((m_access & (GENERIC_WRITE | GENERIC_ALL)) == 0) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    return WriteFully(m_connection.fd.Get(), buffer, bytesToWrite, bytesWritten);
  }

  BOOL Flush() override { return TRUE; }

  BOOL Close() override {
    m_connection.Break();
    return TRUE;
  }

 private:
  PipeConnection m_connection;
  DWORD m_access;
};

// Turns the null of a failed InsertHandle into INVALID_HANDLE_VALUE, the failure value of the
// functions that open pipes.
template <typename T>
HANDLE InsertPipe(std::shared_ptr<T> object) {
  HANDLE handle = InsertHandle(object);
  if (handle == nullptr) {
    // Dropping the object releases its lease or socket, which may change the last error, so the
    // code is saved first and restored afterwards.
    DWORD code = GetLastError();
    object.reset();
    SetLastErrorNonZero(code);
    return INVALID_HANDLE_VALUE;
  }
  return handle;
}

// Registers the opener during static initialisation; the variable exists only to run the comma
// expression.
[[maybe_unused]] const bool g_pipeOpenerSet = (SetPipeOpener(&OpenPipeClient), true);

}  // namespace

void SetPipeConnectFaultForTests(PipeConnectFault fault) { g_connectFault.store(fault); }

// Takes the name without its "\\.\pipe\" prefix, the same part CreateNamedPipeW passes on, so both
// sides arrive at the same endpoint.
HANDLE OpenPipeClient(const WCHAR* name, DWORD desiredAccess, DWORD flagsAndAttributes) {
  if ((flagsAndAttributes & kFileFlagOverlapped) != 0) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return INVALID_HANDLE_VALUE;
  }
  PipeEndpoint endpoint;
  PipeSocketAddress address;
  if (!PipeEndpointFor(name, &endpoint) || !address.Init(endpoint)) return INVALID_HANDLE_VALUE;
  UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket.Valid()) {
    SetLastErrorFromErrno();
    return INVALID_HANDLE_VALUE;
  }
  // Non-blocking, so that a full queue fails at once instead of waiting.
  if (::connect(socket.Get(), address.Get(), address.Length()) != 0) {
    switch (errno) {
      case ENOENT:
      case ENOTDIR:
      case ECONNREFUSED:  // a socket left by a server that died
        SetLastError(ERROR_FILE_NOT_FOUND);
        break;
      // The listener's queue, whose length follows from the server's maxInstances, is full.
      case EAGAIN:
        SetLastError(ERROR_PIPE_BUSY);
        break;
      default:
        SetLastErrorFromErrno();
        break;
    }
    return INVALID_HANDLE_VALUE;
  }
  // Back to blocking mode, which the read and write loops rely on.
  int flags = ::fcntl(socket.Get(), F_GETFL);
  if (flags < 0 || ::fcntl(socket.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    SetLastErrorFromErrno();
    return INVALID_HANDLE_VALUE;
  }
  if (!PeerIsSameUser(socket.Get())) return INVALID_HANDLE_VALUE;  // a server of another user is left at once
  return InsertPipe(std::make_shared<PipeClient>(std::move(socket), desiredAccess));
}

}  // namespace zyn

HANDLE CreateNamedPipeW(LPCWSTR name, DWORD openMode, DWORD pipeMode, DWORD maxInstances, DWORD /*outBufferSize*/,
                        DWORD /*inBufferSize*/, DWORD defaultTimeOut, LPSECURITY_ATTRIBUTES security) {
  if (name == nullptr || _wcsnicmp(name, zyn::kPipePrefix, zyn::kPipePrefixChars) != 0) {
    SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  // Only plain duplex byte pipes pass: an extra open flag or a message mode is refused. Rejecting
  // remote clients is accepted because a Unix socket has none.
  if (openMode != PIPE_ACCESS_DUPLEX || (pipeMode & ~static_cast<DWORD>(PIPE_REJECT_REMOTE_CLIENTS)) != 0) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return INVALID_HANDLE_VALUE;
  }
  // At least 1, since the listener's backlog is maxInstances - 1.
  if (maxInstances == 0 || maxInstances > PIPE_UNLIMITED_INSTANCES) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  if (!zyn::CheckObjectSecurity(security)) return INVALID_HANDLE_VALUE;
  zyn::PipeEndpoint endpoint;
  if (!zyn::PipeEndpointFor(name + zyn::kPipePrefixChars, &endpoint)) return INVALID_HANDLE_VALUE;
  // How long waiting clients wait for an instance: as on the platform, 0 stands for 50 ms.
  const std::chrono::milliseconds linger(std::min<DWORD>(defaultTimeOut == 0 ? 50 : defaultTimeOut,
                                                         zyn::kMaxPipeLingerMs));
  auto instance = std::make_shared<zyn::PipeInstance>(endpoint, maxInstances, linger);
  if (!instance->Valid()) return INVALID_HANDLE_VALUE;
  // Moved, so that InsertPipe holds the last reference and can destroy the instance on failure.
  return zyn::InsertPipe(std::move(instance));
}

BOOL ConnectNamedPipe(HANDLE pipe, LPOVERLAPPED overlapped) {
  if (overlapped != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::shared_ptr<zyn::PipeInstance> instance = zyn::LookupHandleAs<zyn::PipeInstance>(pipe);
  if (!instance || zyn::ConnectFaultInjected()) return FALSE;
  return instance->Connect();
}

// Afterwards the same handle can go back to ConnectNamedPipe for another client.
BOOL DisconnectNamedPipe(HANDLE pipe) {
  std::shared_ptr<zyn::PipeInstance> instance = zyn::LookupHandleAs<zyn::PipeInstance>(pipe);
  return instance ? instance->Disconnect() : FALSE;
}
