#include "platform/pipe_endpoint.h"

#include "platform/Root.h"
#include "platform/namespace.h"
#include "platform/pipes.h"
#include "platform/process.h"
#include "platform/strings.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zyn {

namespace {

constexpr size_t kMaxPipeNameChars = 256 - 9;  // the whole name, "\\.\pipe\" included, has at most 256

std::atomic<long long> g_peerUidOverride{-1};

int FlockRetry(int fd, int operation) {
  int rc;
  do {
    rc = ::flock(fd, operation);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

}  // namespace

bool PipeEndpointFor(const WCHAR* name, PipeEndpoint* endpoint) {
  size_t length = name == nullptr ? 0 : wcslen16(name);
  if (length == 0 || length > kMaxPipeNameChars) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  std::u16string folded(name, length);
  for (char16_t& c : folded) c = ToLower(c);
  endpoint->directory = ObjectDirectory();
  endpoint->file = "pipe." + HashName(Utf16ToUtf8(folded));
  return true;
}

bool PipeSocketAddress::Init(const PipeEndpoint& endpoint) {
  m_address.sun_family = AF_UNIX;
  const std::string path = endpoint.SocketPath();
  if (path.size() < sizeof(m_address.sun_path)) {
    std::memcpy(m_address.sun_path, path.c_str(), path.size() + 1);
  } else {
    int fd;
    do {
      fd = ::open(endpoint.directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      SetLastErrorFromErrno();
      return false;
    }
    m_directory.Reset(fd);
    std::snprintf(m_address.sun_path, sizeof(m_address.sun_path), "/proc/self/fd/%d/%s", fd,
                  endpoint.file.c_str());
  }
  m_length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + std::strlen(m_address.sun_path) + 1);
  return true;
}

// The listeners of this process by socket path. Taking and dropping instances is serialised here, so a name is
// never stopped and started again at the same time. A thread of its own closes listeners whose linger is over.
class PipeListenerRegistry {
 public:
  static PipeListenerRegistry& Get() {
    static PipeListenerRegistry* registry = [] {
      auto* made = new PipeListenerRegistry();  // used by threads at exit
      // A fork waits until no thread is inside: the closer may be, and a child would find the lock held.
      ::pthread_atfork([] { Get().m_mutex.lock(); }, [] { Get().m_mutex.unlock(); }, [] { Get().m_mutex.unlock(); });
      RegisterCleanExitWork([] { Get().RemoveFilesAtExit(); });
      return made;
    }();
    return *registry;
  }

  std::shared_ptr<PipeListener> Acquire(const PipeEndpoint& endpoint, unsigned maxInstances,
                                        std::chrono::milliseconds linger) {
    std::lock_guard<std::mutex> guard(m_mutex);
    auto it = m_listeners.find(endpoint.SocketPath());
    if (it != m_listeners.end() && it->second->m_owner != ::getpid()) {
      m_listeners.erase(it);  // inherited through fork: the parent serves the name, not this process
      it = m_listeners.end();
    }
    if (it != m_listeners.end()) {
      PipeListener& listener = *it->second;
      if (listener.m_instances == 0) {
        // A lingering listener: the name starts over with this instance's settings.
        listener.m_maxInstances = maxInstances;
        listener.m_linger = linger;
        if (!Queue(listener)) return nullptr;
      } else if (listener.m_instances >= listener.m_maxInstances) {
        SetLastError(ERROR_PIPE_BUSY);
        return nullptr;
      }
      ++listener.m_instances;
      return it->second;
    }
    std::shared_ptr<PipeListener> listener = Start(endpoint, maxInstances);
    if (!listener) return nullptr;
    listener->m_instances = 1;
    listener->m_linger = linger;
    m_listeners.emplace(endpoint.SocketPath(), listener);
    return listener;
  }

  void Release(const std::shared_ptr<PipeListener>& listener, bool connected) {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (connected) {
      --listener->m_connected;
      Queue(*listener);
    }
    if (--listener->m_instances > 0) return;
    listener->m_closeAt = std::chrono::steady_clock::now() + listener->m_linger;
    if (m_closerProcess != ::getpid()) {  // none yet, or only the parent's before a fork
      std::thread([this] { CloseExpired(); }).detach();
      m_closerProcess = ::getpid();
    }
    m_lingering.notify_all();  // a child forked meanwhile may count the parent's closer among the waiters
  }

  void SetConnected(PipeListener& listener, bool connected) {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (connected) {
      ++listener.m_connected;
    } else {
      --listener.m_connected;
    }
    Queue(listener);
  }

  // A placeholder has come off the queue: the queue may take one more client again.
  void PlaceholderTaken(PipeListener& listener) {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (listener.m_placeholdersQueued > 0) --listener.m_placeholdersQueued;
    Queue(listener);
  }

 private:
  // Sets the queue of the listener to the clients that its instances may still take. A Unix listener queues one
  // client more than its backlog, and placeholders already queued count against it; while no instance may take
  // one, a new placeholder fills the queue. False with the last error when the backlog cannot be set.
  static bool Queue(PipeListener& listener) {
    const unsigned free = listener.m_maxInstances - std::min(listener.m_connected, listener.m_maxInstances);
    if (free > 0) {
      listener.m_placeholder.Reset();
      return Listen(listener, free - 1 + listener.m_placeholdersQueued);
    }
    if (!Listen(listener, listener.m_placeholdersQueued)) return false;
    if (!listener.m_placeholder.Valid()) {
      // Fails when clients came first (the queue is full then as well).
      UniqueFd placeholder = ConnectPlaceholder(listener.m_endpoint);
      if (placeholder.Valid()) {
        listener.m_placeholder = std::move(placeholder);
        ++listener.m_placeholdersQueued;
      }
    }
    return true;
  }

  static bool Listen(PipeListener& listener, unsigned backlog) {
    if (::listen(listener.Fd(), static_cast<int>(backlog)) != 0) {
      SetLastErrorFromErrno();
      return false;
    }
    return true;
  }

  // A socket of this process queued on the name's listener. It is bound (pipe clients are not), which is how
  // an instance knows it.
  static UniqueFd ConnectPlaceholder(const PipeEndpoint& endpoint) {
    UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    const sa_family_t family = AF_UNIX;
    PipeSocketAddress address;
    if (!socket.Valid() || ::bind(socket.Get(), reinterpret_cast<const sockaddr*>(&family), sizeof(family)) != 0 ||
        !address.Init(endpoint) || ::connect(socket.Get(), address.Get(), address.Length()) != 0) {
      return UniqueFd();
    }
    return socket;
  }

  [[noreturn]] void CloseExpired() {
    std::unique_lock<std::mutex> guard(m_mutex);
    for (;;) {
      const auto now = std::chrono::steady_clock::now();
      auto next = std::chrono::steady_clock::time_point::max();
      for (auto it = m_listeners.begin(); it != m_listeners.end();) {
        PipeListener& listener = *it->second;
        if (listener.m_instances == 0 && listener.m_closeAt <= now) {
          Stop(listener);
          it = m_listeners.erase(it);
          continue;
        }
        if (listener.m_instances == 0) next = std::min(next, listener.m_closeAt);
        ++it;
      }
      if (next == std::chrono::steady_clock::time_point::max()) {
        m_lingering.wait(guard);
      } else {
        m_lingering.wait_until(guard, next);
      }
    }
  }

  // A clean exit removes the files of every name this process serves; the sockets stay open for threads that
  // still use them until the process ends.
  void RemoveFilesAtExit() {
    std::lock_guard<std::mutex> guard(m_mutex);
    for (auto& [path, listener] : m_listeners) {
      if (listener->m_owner != ::getpid()) continue;
      NamespaceLock lock(listener->m_endpoint.directory);
      RemoveFiles(listener->m_endpoint);
    }
  }

  static void RemoveFiles(const PipeEndpoint& endpoint) {
    ::unlink(endpoint.SocketPath().c_str());
    ::unlink(endpoint.LockPath().c_str());
  }

  static void Stop(PipeListener& listener) {
    listener.m_placeholder.Reset();
    listener.m_placeholdersQueued = 0;
    if (listener.m_owner != ::getpid()) {
      listener.m_socket.Reset();
      listener.m_lock.Reset();
      return;
    }
    // Both files go before the socket closes, so whoever sees the name gone finds nothing left.
    NamespaceLock lock(listener.m_endpoint.directory);
    RemoveFiles(listener.m_endpoint);
    listener.m_socket.Reset();
    listener.m_lock.Reset();
  }

 private:
  // Takes the name for this process (its lock file, held exclusively while the listener lives; a dead owner's
  // lock is gone with it) and listens on a fresh socket in place of any stale one.
  static std::shared_ptr<PipeListener> Start(const PipeEndpoint& endpoint, unsigned maxInstances) {
    auto listener = std::make_shared<PipeListener>();
    listener->m_endpoint = endpoint;
    listener->m_owner = ::getpid();
    listener->m_maxInstances = maxInstances;
    NamespaceLock lock(endpoint.directory);
    if (!lock.Valid()) return nullptr;
    const std::string lockPath = endpoint.LockPath();
    const std::string socketPath = endpoint.SocketPath();
    int fd;
    do {
      fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      SetLastErrorFromErrno();
      return nullptr;
    }
    listener->m_lock.Reset(fd);
    if (FlockRetry(fd, LOCK_EX | LOCK_NB) != 0) {
      SetLastError(errno == EWOULDBLOCK ? ERROR_ACCESS_DENIED : Win32ErrorFromErrno(errno));
      return nullptr;  // served by another process
    }
    auto fail = [&]() -> std::shared_ptr<PipeListener> {
      DWORD code = GetLastError();
      listener->m_socket.Reset();
      ::unlink(socketPath.c_str());
      ::unlink(lockPath.c_str());
      SetLastErrorNonZero(code);
      return nullptr;
    };
    ::unlink(socketPath.c_str());
    listener->m_socket.Reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    PipeSocketAddress address;
    if (!listener->m_socket.Valid()) {
      SetLastErrorFromErrno();
      return fail();
    }
    if (!address.Init(endpoint)) return fail();
    // Every instance is free yet: the queue takes maxInstances clients (Queue keeps it so afterwards).
    const int backlog = static_cast<int>(maxInstances) - 1;
    if (::bind(listener->m_socket.Get(), address.Get(), address.Length()) != 0 ||
        ::chmod(socketPath.c_str(), 0600) != 0 || ::listen(listener->m_socket.Get(), backlog) != 0) {
      SetLastErrorFromErrno();
      return fail();
    }
    return listener;
  }

  std::mutex m_mutex;
  std::condition_variable m_lingering;
  pid_t m_closerProcess = 0;
  std::map<std::string, std::shared_ptr<PipeListener>> m_listeners;
};

PipeListenerLease::PipeListenerLease(const PipeEndpoint& endpoint, unsigned maxInstances,
                                     std::chrono::milliseconds linger)
    : m_listener(PipeListenerRegistry::Get().Acquire(endpoint, maxInstances, linger)) {}

PipeListenerLease::~PipeListenerLease() {
  if (m_listener) PipeListenerRegistry::Get().Release(m_listener, m_connected);
}

void PipeListenerLease::SetConnected(bool connected) {
  if (connected == m_connected) return;
  m_connected = connected;
  PipeListenerRegistry::Get().SetConnected(*m_listener, connected);
}

UniqueFd PipeListenerLease::Accept() {
  for (;;) {
    sockaddr_un peer{};
    socklen_t length = sizeof(peer);
    UniqueFd socket(::accept4(m_listener->Fd(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC));
    if (!socket.Valid() || length <= sizeof(sa_family_t)) return socket;
    PipeListenerRegistry::Get().PlaceholderTaken(*m_listener);
  }
}

bool PeerIsSameUser(int fd) {
  struct ucred credentials {};
  socklen_t length = sizeof(credentials);
  long long expected = g_peerUidOverride.load();
  if (expected < 0) expected = static_cast<long long>(::geteuid());
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
      static_cast<long long>(credentials.uid) != expected) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  return true;
}

void SetPeerUidOverrideForTests(long long uid) { g_peerUidOverride.store(uid < 0 ? -1 : uid); }

}  // namespace zyn
