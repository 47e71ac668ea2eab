// Where a pipe name lives on the system, and the process's serving of it: the socket endpoint of a name, its
// address (short whatever the object folder's length), the listening socket shared by the instances of a name,
// and the user check of a connected peer. Internal to the pipe layer (platform/pipes.h).
#pragma once

#include "platform/base.h"
#include "platform/unique_fd.h"

#include <chrono>
#include <memory>
#include <string>

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

namespace zyn {

// The socket and lock file of one pipe name: "pipe.<hash>" in the object folder, the hash over the name with
// its case folded (pipe names ignore case).
struct PipeEndpoint {
  std::string directory;
  std::string file;

  std::string SocketPath() const { return directory + "/" + file; }
  std::string LockPath() const { return directory + "/" + file + ".lock"; }
};

// The endpoint of `name` (what follows "\\.\pipe\") in the current object folder; false with ERROR_INVALID_NAME
// for an empty name or one beyond the platform's 256 characters of a whole pipe name.
bool PipeEndpointFor(const WCHAR* name, PipeEndpoint* endpoint);

// A Unix socket address for an endpoint. When the full path does not fit sun_path, the address goes through
// "/proc/self/fd/<folder>/", with the folder held open while the address is in use.
class PipeSocketAddress {
 public:
  // False with the last error when the folder cannot be opened.
  bool Init(const PipeEndpoint& endpoint);
  const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&m_address); }
  socklen_t Length() const { return m_length; }

 private:
  sockaddr_un m_address{};
  socklen_t m_length = 0;
  UniqueFd m_directory;
};

// The listening socket of a name served by this process, shared by its instances.
class PipeListener {
 public:
  PipeListener() = default;
  PipeListener(const PipeListener&) = delete;
  PipeListener& operator=(const PipeListener&) = delete;
  int Fd() const { return m_socket.Get(); }

 private:
  friend class PipeListenerRegistry;
  PipeEndpoint m_endpoint;
  UniqueFd m_lock;
  UniqueFd m_socket;
  pid_t m_owner = 0;  // a child forked meanwhile holds copies only
  unsigned m_maxInstances = 0;
  unsigned m_instances = 0;
  unsigned m_connected = 0;             // instances carrying a client
  UniqueFd m_placeholder;               // fills the queue while every instance carries a client
  unsigned m_placeholdersQueued = 0;    // placeholders not yet taken off the queue
  std::chrono::milliseconds m_linger{0};
  std::chrono::steady_clock::time_point m_closeAt;  // once the last instance has gone
};

// One instance's share of its name's listener. When the last one goes, the listener stays for the first
// instance's default time-out, so that clients arriving or queued meanwhile are served by the next instance
// (a server hands each client to a worker and creates the next instance, and the worker may finish first);
// without a new instance by then, the listener closes (queued clients see a broken pipe) and the endpoint is
// removed.
//
// The listener queues only as many clients as instances may still take (the name's maximum less the instances
// carrying a client), so that a queued client is always served; while every instance carries one, a
// placeholder of the listener's own fills the queue and a new client fails at once (ERROR_PIPE_BUSY).
class PipeListenerLease {
 public:
  // Serves `endpoint` with one more instance: starts listening when this process serves no instance of it yet
  // (ERROR_ACCESS_DENIED when another process serves it), ERROR_PIPE_BUSY beyond the first instance's
  // `maxInstances`. Valid() is false (with the last error set) on failure.
  PipeListenerLease(const PipeEndpoint& endpoint, unsigned maxInstances, std::chrono::milliseconds linger);
  ~PipeListenerLease();
  PipeListenerLease(const PipeListenerLease&) = delete;
  PipeListenerLease& operator=(const PipeListenerLease&) = delete;

  bool Valid() const { return m_listener != nullptr; }
  const PipeListener& Listener() const { return *m_listener; }

  // Whether the instance carries a client now: the listener's queue follows the count of those.
  void SetConnected(bool connected);

  // Takes the next client off the listener's queue (accept4), passing over placeholders: the socket, or an
  // invalid one with errno set (EAGAIN when none is queued).
  UniqueFd Accept();

 private:
  std::shared_ptr<PipeListener> m_listener;
  bool m_connected = false;
};

// Whether the peer of the connected socket `fd` runs as this process's effective user (or the user of
// SetPeerUidOverrideForTests); false with ERROR_ACCESS_DENIED otherwise.
bool PeerIsSameUser(int fd);

}  // namespace zyn
