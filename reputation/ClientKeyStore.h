// The client key of the URL-information exchange: the key that the registration service hands out, its id and
// expiry, cached in the registry (HKCU "Software\Nexil Software\MQTv2\Keys\", the key sealed for the current
// user), the per-request key derived from it for a request sequence number, and those sequence numbers.
// One store lives in the settings store; the broker's pipe workers use it concurrently.
#pragma once

#include "platform/base/strings.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

// HKCU "Software\Nexil Software\MQTv2\Keys\"
extern const WCHAR kClientKeysKeyPath[];
// The registration exchange: POST to the host of setting "RegistrationHost", over TLS.
inline constexpr uint16_t kRegistrationPort = 443;
inline constexpr WCHAR kRegistrationPath[] = u"/V1/REG";
// Length of the client key and of every derived key.
inline constexpr size_t kClientKeySize = 32;

class ClientKeyStore {
 public:
  ClientKeyStore();
  ClientKeyStore(const ClientKeyStore&) = delete;
  ClientKeyStore& operator=(const ClientKeyStore&) = delete;

  // The next request sequence number (one atomic increment; the first is the construction time in seconds + 1).
  int64_t NextSequence();
  // The key id as upper-case hexadecimal text once a key is held (loaded or registered first); else empty.
  CStringW GetKeyId();
  // The 32-byte key of request `n` (HKDF-SHA1 of the client key, salt n). E_FAIL without a 32-byte client key;
  // `out` then holds 32 zero bytes.
  HRESULT Derive(uint64_t n, std::vector<uint8_t>& out);

  // Reads the cached key, id and expiry. The first failing read (HRESULT of its registry or unsealing error)
  // leaves the members as they were; otherwise they take what was read, and an expired key gives E_FAIL.
  HRESULT Load();
  // Asks the registration service for a new key (sending the key held, if any). E_FAIL, with the members
  // unchanged, when the exchange fails or the answer does not parse whole or lacks a 32-byte key or its id;
  // otherwise the members take the answer and it is saved when it carries an expiry (Save's result).
  HRESULT Register();
  // Writes key (sealed), id and expiry to the registry; the first failing write ends it.
  HRESULT Save();
  // Test seam: forgets the key held, so that the next use loads or registers again.
  void ResetForTests();

 private:
  // Load, else Register, until one of them has succeeded once.
  void EnsureKey();

  CStringW m_keyIdText;
  std::vector<uint8_t> m_key;
  std::vector<uint8_t> m_keyId;
  int64_t m_expiration = 0;  // milliseconds since 1970-01-01 00:00 UTC
  std::atomic<int64_t> m_sequence;
  std::atomic<bool> m_loaded{false};
  std::mutex m_lock;  // the key-ensuring step; key, key id, its text and expiration
};

// Test seam: the clock of later constructions and loads, in seconds since 1970 (0 restores the system clock).
void SetClientKeyStoreTimeForTests(int64_t seconds);
