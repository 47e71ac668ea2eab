// Named pipes ("\\.\pipe\NAME", names case-insensitive) over Unix stream sockets, byte mode, blocking.
//
// Server: the instances of a name live in one process. While any instance is open, that process keeps one
// listening socket for the name in the object folder (platform/Root.h; the endpoint's file name is a short hash,
// reached through the folder's descriptor when the full path would not fit a socket address), and holds the
// name's lock file so that no other process can serve it (CreateNamedPipeW there fails with
// ERROR_ACCESS_DENIED); a process that dies leaves nothing that blocks a later server. ConnectNamedPipe accepts
// one client from that socket.
//
// Client: CreateFileW("\\.\pipe\NAME", ...) (platform/files.h) never waits: ERROR_FILE_NOT_FOUND when no
// process serves the name. A client that arrives while no instance is waiting in ConnectNamedPipe is queued
// by the listening socket and served by the next instance that connects (where the platform would fail it with
// ERROR_PIPE_BUSY), as long as an instance may still take it: clients queue up to `maxInstances` less the
// instances that carry a client, so while every instance carries one the open fails at once with
// ERROR_PIPE_BUSY. The same holds for the moment between a server's last instance closing and its next one:
// the name outlives its last instance by the default time-out of CreateNamedPipeW (50 ms for 0, at most 5 s);
// clients still queued when no instance came by then see a broken pipe, later ones ERROR_FILE_NOT_FOUND.
//
// Both ends check that the peer runs as this user (SO_PEERCRED): the server when it accepts, the client when it
// connects. A peer of another user is dropped and the call fails with ERROR_ACCESS_DENIED.
//
// ReadFile blocks until the whole count has arrived or the peer has closed (then the bytes so far, or FALSE with
// ERROR_BROKEN_PIPE when there were none). WriteFile writes everything or fails with ERROR_NO_DATA once the peer
// has gone (never SIGPIPE). FlushFileBuffers returns at once: written bytes stay readable after a disconnect or a
// close. CloseHandle of either end breaks the connection at once, so a read or write still running on it
// returns (a ConnectNamedPipe still waiting goes on waiting for a client).
#pragma once

#include "platform/handles.h"

struct SECURITY_ATTRIBUTES;
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;

#define PIPE_ACCESS_INBOUND 0x00000001
#define PIPE_ACCESS_OUTBOUND 0x00000002
#define PIPE_ACCESS_DUPLEX 0x00000003

#define PIPE_TYPE_BYTE 0x00000000
#define PIPE_TYPE_MESSAGE 0x00000004
#define PIPE_READMODE_BYTE 0x00000000
#define PIPE_READMODE_MESSAGE 0x00000002
#define PIPE_WAIT 0x00000000
#define PIPE_NOWAIT 0x00000001
#define PIPE_ACCEPT_REMOTE_CLIENTS 0x00000000
#define PIPE_REJECT_REMOTE_CLIENTS 0x00000008

#define PIPE_UNLIMITED_INSTANCES 255

// Creates one server instance of `name`. Offered: PIPE_ACCESS_DUPLEX and byte-type, byte-read, blocking pipes
// (PIPE_REJECT_REMOTE_CLIENTS is accepted; every client is local); anything else fails with
// ERROR_NOT_SUPPORTED. `maxInstances` 1..PIPE_UNLIMITED_INSTANCES; the first instance's value holds for the
// name, and one more instance than that fails with ERROR_PIPE_BUSY. Buffer sizes are advisory; the first
// instance's default time-out is how long the name waits for a next instance after its last one (above). The
// pipe is owner-only whatever `security` says (a malformed descriptor fails with ERROR_INVALID_SECURITY_DESCR).
// INVALID_HANDLE_VALUE with the last error on failure: ERROR_INVALID_NAME (not "\\.\pipe\..."),
// ERROR_INVALID_PARAMETER, ERROR_ACCESS_DENIED (another process serves the name), ...
HANDLE CreateNamedPipeW(LPCWSTR name, DWORD openMode, DWORD pipeMode, DWORD maxInstances, DWORD outBufferSize,
                        DWORD inBufferSize, DWORD defaultTimeOut, LPSECURITY_ATTRIBUTES security);

// Waits until a client connects to the instance. FALSE with ERROR_PIPE_CONNECTED when a client had connected
// before the call (or the instance is connected already): that counts as connected. FALSE with
// ERROR_ACCESS_DENIED when the client is another user's (it is dropped; the instance may wait again).
// `overlapped` must be null (ERROR_INVALID_PARAMETER).
BOOL ConnectNamedPipe(HANDLE pipe, LPOVERLAPPED overlapped);

// Ends the instance's connection (the client's reads then end after the data written so far, its writes fail);
// the instance may then wait for a new client. ERROR_INVALID_HANDLE for a handle that is no server instance.
BOOL DisconnectNamedPipe(HANDLE pipe);

namespace zyn {

// The client open behind CreateFileW("\\.\pipe\" + name): GENERIC_READ and / or GENERIC_WRITE. Fails at once
// with ERROR_FILE_NOT_FOUND (nobody serves the name), ERROR_PIPE_BUSY (no instance may take one more client),
// ERROR_ACCESS_DENIED (the server is another user's), ERROR_NOT_SUPPORTED (FILE_FLAG_OVERLAPPED).
HANDLE OpenPipeClient(const WCHAR* name, DWORD desiredAccess, DWORD flagsAndAttributes);

// Test hook: the user id both ends expect of their peer in place of this process's own (-1: its own again).
void SetPeerUidOverrideForTests(long long uid);

// Test hook: while set, ConnectNamedPipe asks `fault` first and, when it gives an error code other than 0, fails
// with that error at once (as when descriptors run out). Null removes it.
using PipeConnectFault = DWORD (*)();
void SetPipeConnectFaultForTests(PipeConnectFault fault);

}  // namespace zyn
