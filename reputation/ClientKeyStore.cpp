#include "reputation/ClientKeyStore.h"

#include "Quernel.pb.h"
#include "broker/Messages.h"
#include "core/Query.h"
#include "core/Utilities.h"
#include "platform/advapi32/registry.h"
#include "platform/base/base.h"
#include "platform/crypt32/data_protection.h"
#include "reputation/crypto/Hkdf.h"

#include <chrono>
#include <memory>
#include <string>

const WCHAR kClientKeysKeyPath[] = u"Software\\Nexil Software\\MQTv2\\Keys\\";

namespace {

using com::nexil::cloud::sorvat::proto::QnClientRegistrationRequest;
using com::nexil::cloud::sorvat::proto::QnClientRegistrationResponse;

constexpr WCHAR kKeyValue[] = u"key";
constexpr WCHAR kKeyIdValue[] = u"keyId";
constexpr WCHAR kTimestampValue[] = u"timestamp";
constexpr WCHAR kRegistrationHostSetting[] = u"RegistrationHost";

// Zero means "not set", so a test cannot fix the clock at 1970 itself.
std::atomic<int64_t> g_timeForTests{0};

// Seconds since 1970.
int64_t CurrentTime() {
  const int64_t fixed = g_timeForTests.load();
  if (fixed != 0) return fixed;
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A REG_BINARY value: its size first, then its data.
LONG ReadBinary(HKEY key, LPCWSTR name, std::vector<uint8_t>& data) {
  DWORD type = 0;
  DWORD size = 0;
  // Without a buffer the call yields just type and size, enough to refuse a wrong type before
  // allocating.
  LONG rc = RegQueryValueExW(key, name, nullptr, &type, nullptr, &size);
  if (rc != ERROR_SUCCESS) return rc;
  if (type != REG_BINARY) return ERROR_INVALID_DATA;
  std::vector<uint8_t> read(size);
  // A zero-length value succeeds with an empty vector; the callers judge whether empty is
  // acceptable.
  if (size != 0) {
    rc = RegQueryValueExW(key, name, nullptr, &type, read.data(), &size);
    if (rc != ERROR_SUCCESS) return rc;
    if (type != REG_BINARY) return ERROR_INVALID_DATA;
    // The value may have shrunk since the size was asked, so the vector is cut to what the second
    // call delivered. Had it grown, that call would have failed instead.
    read.resize(size);
  }
  data = std::move(read);
  return ERROR_SUCCESS;
}

LONG ReadQword(HKEY key, LPCWSTR name, int64_t& value) {
  DWORD type = 0;
  uint64_t read = 0;
  DWORD size = sizeof read;
  const LONG rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&read), &size);
  if (rc != ERROR_SUCCESS) return rc;
  // Both checks come before `value` is written, so a failure leaves the caller's number alone.
  if (type != REG_QWORD || size != sizeof read) return ERROR_INVALID_DATA;
  value = static_cast<int64_t>(read);
  return ERROR_SUCCESS;
}

// The data protection calls allocate their output with LocalAlloc and leave freeing it to the
// caller.
struct LocalMemory {
  void operator()(BYTE* memory) const { LocalFree(memory); }
};
using LocalBytes = std::unique_ptr<BYTE, LocalMemory>;

// The stored "key" value as the client key: unsealed for the current user, or taken as it is when it cannot be
// unsealed but is a bare 32-byte key. A key of any other length is refused.
LONG OpenStoredKey(std::vector<uint8_t>& stored) {
  DATA_BLOB sealed{static_cast<DWORD>(stored.size()), stored.data()};
  DATA_BLOB plain{0, nullptr};
  if (!CryptUnprotectData(&sealed, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &plain)) {
    const DWORD error = GetLastError();
    if (stored.size() == kClientKeySize) return ERROR_SUCCESS;
    // A last error of 0 would read as ERROR_SUCCESS and pass the still sealed bytes off as a key.
    return error != 0 ? static_cast<LONG>(error) : ERROR_INVALID_DATA;
  }
  // Ownership is taken before the length check, so the early return frees the buffer too.
  const LocalBytes owned(plain.pbData);
  if (plain.cbData != kClientKeySize) return ERROR_INVALID_DATA;
  stored.assign(plain.pbData, plain.pbData + plain.cbData);
  return ERROR_SUCCESS;
}

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

}  // namespace

void SetClientKeyStoreTimeForTests(int64_t seconds) { g_timeForTests = seconds; }

ClientKeyStore::ClientKeyStore() : m_sequence(CurrentTime()) {}

// fetch_add returns the value before the increment, hence the + 1: a store built at second
// 1700000000 hands out 1700000001, then 1700000002. Concurrent callers never get the same number.
int64_t ClientKeyStore::NextSequence() { return m_sequence.fetch_add(1) + 1; }

CStringW ClientKeyStore::GetKeyId() {
  // Must run before the lock below is taken, as it locks m_lock itself. Its failure is not
  // reported here; it shows in the text returned.
  EnsureKey();
  std::lock_guard<std::mutex> lock(m_lock);
  return m_keyIdText;
}

HRESULT ClientKeyStore::Derive(uint64_t n, std::vector<uint8_t>& out) {
  EnsureKey();
  out.assign(kClientKeySize, 0);
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_key.size() != kClientKeySize) return E_FAIL;
  if (SecDeriveKey(m_key.data(), n, out.data()) != 0) {
    // A failed derivation may have written part of the output, so the zeros are restored.
    out.assign(kClientKeySize, 0);
    return E_FAIL;
  }
  return S_OK;
}

void ClientKeyStore::ResetForTests() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_keyIdText.Empty();
  m_key.clear();
  m_keyId.clear();
  m_expiration = 0;
  m_loaded.store(false);
}

void ClientKeyStore::EnsureKey() {
  std::lock_guard<std::mutex> lock(m_lock);
  // Tested under the lock: threads that waited while another fetched the key find it ready and do
  // not register again.
  if (m_loaded.load()) return;
  // A failure is not remembered, so the next call tries both again. The lock is held throughout,
  // including the network exchange, and other callers wait for it. Once set, the flag stays set,
  // so expiry is checked only while loading.
  if (SUCCEEDED(Load()) || SUCCEEDED(Register())) m_loaded.store(true);
}

HRESULT ClientKeyStore::Load() {
  // The clock gives seconds and the stored expiry is in milliseconds: 1700000000 becomes
  // 1700000000000.
  const uint64_t now = static_cast<uint64_t>(CurrentTime()) * 1000u;
  CRegKey key;
  // Opens without creating; a missing key is an ordinary failure that sends EnsureKey on to
  // Register.
  LONG rc = key.Open(HKEY_CURRENT_USER, kClientKeysKeyPath, KEY_QUERY_VALUE | KEY_WOW64_32KEY);
  if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);

  std::vector<uint8_t> clientKey;
  std::vector<uint8_t> keyId;
  int64_t expiration = 0;
  rc = ReadBinary(key, kKeyValue, clientKey);
  if (rc == ERROR_SUCCESS) rc = OpenStoredKey(clientKey);
  if (rc == ERROR_SUCCESS) rc = ReadBinary(key, kKeyIdValue, keyId);
  // With an empty id the expiry is not read and stays 0, which the comparison at the end treats as
  // expired, so a key without an id leads to registration.
  if (rc == ERROR_SUCCESS && !keyId.empty()) rc = ReadQword(key, kTimestampValue, expiration);
  if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);

  // The members are filled before the expiry is judged, so an expired key is still at hand when
  // Register builds its request.
  m_key = std::move(clientKey);
  m_keyId = std::move(keyId);
  BytesToHex(m_keyId, m_keyIdText);  // an empty id leaves the text as it was
  m_expiration = expiration;
  // An expiry equal to the current time still passes; one millisecond less does not.
  return static_cast<uint64_t>(m_expiration) >= now ? S_OK : E_FAIL;
}

HRESULT ClientKeyStore::Register() {
  QnClientRegistrationRequest request;
  FillIdentity(request.mutable_identity());
  if (!m_key.empty()) request.set_old_key_id(m_key.data(), m_key.size());

  CStringW host;
  uint16_t port = kRegistrationPort;
  if (FAILED(GetCloudHost(kRegistrationHostSetting, kRegistrationPort, host, port))) return E_FAIL;
  Query query;
  HRESULT hr = query.Open(host, port, kRegistrationPath, TRUE, u"POST");
  if (SUCCEEDED(hr)) hr = query.Send(SerializeToBuffer(request));
  // Closed on success and failure alike; the response body is a member of `query` and is read
  // afterwards.
  query.Close();
  if (FAILED(hr) || query.m_responseBody.empty()) return E_FAIL;

  // Only a whole answer with a usable key and its id replaces what is held.
  QnClientRegistrationResponse response;
  if (!ParseFromVector(response, query.m_responseBody)) return E_FAIL;
  if (response.key().size() != kClientKeySize || response.key_id().empty()) return E_FAIL;

  m_keyId = Bytes(response.key_id());
  BytesToHex(m_keyId, m_keyIdText);
  m_key = Bytes(response.key());
  if (response.has_key_expiration()) m_expiration = response.key_expiration();
  // With an expiry of 0 nothing is written, and the key lives only as long as this object.
  if (m_expiration != 0) return Save();
  return S_OK;
}

HRESULT ClientKeyStore::Save() {
  CRegKey key;
  LONG rc = key.Create(HKEY_CURRENT_USER, kClientKeysKeyPath, nullptr, REG_OPTION_NON_VOLATILE,
                       KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_WOW64_32KEY);
  if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);

  DATA_BLOB plain{static_cast<DWORD>(m_key.size()), m_key.data()};
  DATA_BLOB sealed{0, nullptr};
  // Sealing comes before the first write, so when it fails the values already in the registry stay
  // untouched.
  if (!CryptProtectData(&plain, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &sealed)) {
    return zyn::HResultFromLastError();  // never the bare key in its place
  }
  const LocalBytes owned(sealed.pbData);
  rc = key.SetBinaryValue(kKeyValue, sealed.pbData, sealed.cbData);
  if (rc == ERROR_SUCCESS) rc = key.SetBinaryValue(kKeyIdValue, m_keyId.data(), static_cast<ULONG>(m_keyId.size()));
  if (rc == ERROR_SUCCESS) rc = key.SetQWORDValue(kTimestampValue, static_cast<ULONGLONG>(m_expiration));
  return rc == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(rc);
}
