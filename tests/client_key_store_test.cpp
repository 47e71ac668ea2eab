// The client-key store against a registration service on loopback (HTTPS): registration and the sealed cache,
// the cached key and its expiry, answers that must not be taken, the derived request keys, and concurrent
// callers.
#include "reputation/ClientKeyStore.h"

#include "Quernel.pb.h"
#include "Urlinfo.pb.h"
#include "module/zynMqtIEBrokerModule.h"
#include "platform/advapi32/registry.h"
#include "platform/crypt32/data_protection.h"
#include "platform/crypt32/data_protection_key.h"
#include "reputation/QueryUrlInfoTask.h"
#include "tests/support/CloudDouble.h"
#include "tests/support/DataFolder.h"
#include "tests/support/HexText.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/kdf.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using com::nexil::cloud::sorvat::proto::Identity;
using com::nexil::cloud::sorvat::proto::QnClientRegistrationRequest;
using com::nexil::cloud::sorvat::proto::QnClientRegistrationResponse;
using Bytes = std::vector<uint8_t>;

constexpr int64_t kNow = 1'700'000'000;  // seconds
constexpr int64_t kNowMs = kNow * 1000;
constexpr int64_t kLater = kNowMs + 86'400'000;

Bytes Sequence(uint8_t first, size_t count) {
  Bytes bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(first + i);
  return bytes;
}
std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
Bytes FromText(const std::string& text) { return Bytes(text.begin(), text.end()); }

const Bytes kIssuedKey = Sequence(0x40, 32);
const Bytes kIssuedId = {0x00, 0xAB, 0x7F};
const Bytes kCachedKey = Sequence(0x80, 32);
const Bytes kCachedId = {0x0C, 0x0D};

std::string Answer(const std::optional<Bytes>& key, const std::optional<Bytes>& keyId,
                   std::optional<int64_t> expiration) {
  QnClientRegistrationResponse response;
  if (keyId) response.set_key_id(Text(*keyId));
  if (key) response.set_key(Text(*key));
  if (expiration) response.set_key_expiration(*expiration);
  return response.SerializeAsString();
}

Bytes Seal(const Bytes& plain) {
  DATA_BLOB in{static_cast<DWORD>(plain.size()), const_cast<BYTE*>(plain.data())};
  DATA_BLOB out{0, nullptr};
  if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) return {};
  Bytes sealed(out.pbData, out.pbData + out.cbData);
  LocalFree(out.pbData);
  return sealed;
}

std::optional<Bytes> Unseal(const Bytes& sealed) {
  DATA_BLOB in{static_cast<DWORD>(sealed.size()), const_cast<BYTE*>(sealed.data())};
  DATA_BLOB out{0, nullptr};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    return std::nullopt;
  }
  Bytes plain(out.pbData, out.pbData + out.cbData);
  LocalFree(out.pbData);
  return plain;
}

// A key sealed in the layer's earlier layout: "ZDP1", a 16-byte IV, AES-256-CBC of the 32-byte key (48 bytes)
// and a 20-byte HMAC-SHA1. That layout no longer opens.
Bytes OldLayoutBlob() {
  Bytes blob = {'Z', 'D', 'P', '1'};
  const Bytes rest = Sequence(0x11, 16 + 48 + 20);
  blob.insert(blob.end(), rest.begin(), rest.end());
  return blob;
}

// HKDF-SHA1 (RFC 5869) by another implementation: salt n big-endian, the key as input keying material, no info.
Bytes ReferenceDerive(const Bytes& key, uint64_t n) {
  uint8_t salt[8];
  for (int i = 0; i < 8; ++i) salt[i] = static_cast<uint8_t>(n >> (56 - 8 * i));
  Bytes out(32);
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_KDF_CTX* context = EVP_KDF_CTX_new(kdf);
  char digest[] = "SHA1";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<uint8_t*>(key.data()), key.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt, sizeof salt),
      OSSL_PARAM_construct_end(),
  };
  if (EVP_KDF_derive(context, out.data(), out.size(), params) != 1) out.clear();
  EVP_KDF_CTX_free(context);
  EVP_KDF_free(kdf);
  return out;
}

struct StoredValue {
  LONG rc = ERROR_FILE_NOT_FOUND;
  DWORD type = REG_NONE;
  Bytes data;
};

StoredValue ReadValue(LPCWSTR name) {
  StoredValue value;
  CRegKey key;
  value.rc = key.Open(HKEY_CURRENT_USER, kClientKeysKeyPath, KEY_QUERY_VALUE);
  if (value.rc != ERROR_SUCCESS) return value;
  DWORD size = 0;
  value.rc = RegQueryValueExW(key, name, nullptr, &value.type, nullptr, &size);
  if (value.rc != ERROR_SUCCESS) return value;
  value.data.resize(size);
  value.rc = RegQueryValueExW(key, name, nullptr, &value.type, value.data.data(), &size);
  return value;
}

bool KeysStored() {
  CRegKey key;
  return key.Open(HKEY_CURRENT_USER, kClientKeysKeyPath, KEY_QUERY_VALUE) == ERROR_SUCCESS;
}

void WriteValue(LPCWSTR name, DWORD type, const Bytes& data) {
  CRegKey key;
  ASSERT_EQ(key.Create(HKEY_CURRENT_USER, kClientKeysKeyPath), ERROR_SUCCESS);
  ASSERT_EQ(key.SetValue(name, type, data.data(), static_cast<ULONG>(data.size())), ERROR_SUCCESS);
}

Bytes Qword(int64_t value) {
  Bytes bytes(8);
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
  return bytes;
}

// A cached key as a previous broker left it.
void Cache(const Bytes& keyValue, const Bytes& keyId, std::optional<int64_t> timestamp) {
  WriteValue(u"key", REG_BINARY, keyValue);
  WriteValue(u"keyId", REG_BINARY, keyId);
  if (timestamp) WriteValue(u"timestamp", REG_QWORD, Qword(*timestamp));
}

class ClientKeyStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(m_service.Port(), 0);
    zyntest::UseDataFolder(zyntest::CloudSection({{"RegistrationHost", m_service.HostSetting()}}));
    RegDeleteTreeW(HKEY_CURRENT_USER, kClientKeysKeyPath);
    _AtlModule.GetSettingsStore().GetClientKeyStore()->ResetForTests();  // the module's store, as the task's
    SetClientKeyStoreTimeForTests(kNow);
    AnswerWith(Answer(kIssuedKey, kIssuedId, kLater));
  }
  void TearDown() override { SetClientKeyStoreTimeForTests(0); }

  void AnswerWith(std::string body, int status = 200) {
    m_service.Handle("POST", kPath, zyntest::Answer(std::move(body), status));
  }

  std::vector<zyntest::CloudDouble::Request> Registrations() const { return m_service.RequestsTo(kPath); }

  // The registration requests received, parsed.
  std::vector<QnClientRegistrationRequest> Sent() const {
    std::vector<QnClientRegistrationRequest> sent;
    for (const auto& request : Registrations()) {
      QnClientRegistrationRequest parsed;
      EXPECT_TRUE(parsed.ParseFromString(request.body));
      sent.push_back(parsed);
    }
    return sent;
  }

  static constexpr char kPath[] = "/V1/REG";
  zyntest::CloudDouble m_service{true};
};

// First use: one registration carrying the identity and no previous key; the key, its id and expiry are cached
// with the key sealed for the user; the id is upper-case hex and later calls ask nothing more.
TEST_F(ClientKeyStoreTest, FirstUseRegistersOnceAndCachesTheKeySealed) {
  ClientKeyStore store;
  EXPECT_EQ(store.GetKeyId(), u"00AB7F");
  Bytes derived;
  EXPECT_EQ(store.Derive(7, derived), S_OK);
  EXPECT_EQ(derived, ReferenceDerive(kIssuedKey, 7));
  EXPECT_EQ(store.GetKeyId(), u"00AB7F");

  const auto requests = Registrations();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  const auto sent = Sent();
  EXPECT_TRUE(sent[0].has_identity());
  EXPECT_EQ(sent[0].identity().browsertype(), Identity::IE);
  EXPECT_FALSE(sent[0].has_old_key_id());
  EXPECT_FALSE(sent[0].has_metadata());

  const StoredValue key = ReadValue(u"key");
  ASSERT_EQ(key.rc, ERROR_SUCCESS);
  EXPECT_EQ(key.type, static_cast<DWORD>(REG_BINARY));
  EXPECT_NE(key.data, kIssuedKey) << "the key is never stored bare";
  EXPECT_EQ(Unseal(key.data), kIssuedKey);
  const StoredValue keyId = ReadValue(u"keyId");
  EXPECT_EQ(keyId.type, static_cast<DWORD>(REG_BINARY));
  EXPECT_EQ(keyId.data, kIssuedId);
  const StoredValue timestamp = ReadValue(u"timestamp");
  EXPECT_EQ(timestamp.type, static_cast<DWORD>(REG_QWORD));
  EXPECT_EQ(timestamp.data, Qword(kLater));

  // The next broker process finds the cache and asks nothing.
  ClientKeyStore next;
  EXPECT_EQ(next.GetKeyId(), u"00AB7F");
  EXPECT_EQ(next.Derive(7, derived), S_OK);
  EXPECT_EQ(derived, ReferenceDerive(kIssuedKey, 7));
  EXPECT_EQ(Registrations().size(), 1u);
}

// The exchange in bytes: the request is {2 identity {5 browserType IE}} and, once a key is held, {3 old_key_id};
// the answer {2 key_id, 3 key, 4 key_expiration int64} is read by those numbers.
TEST_F(ClientKeyStoreTest, RequestAndAnswerBytes) {
  AnswerWith(Text(zyntest::FromHex("12 03 00AB7F  1A 20 404142434445464748494A4B4C4D4E4F505152535455565758595A5B5C5D5E5F"
                                   "  20 80 88 AF A8 BD 31")));
  ClientKeyStore store;
  EXPECT_EQ(store.GetKeyId(), u"00AB7F");
  Bytes derived;
  EXPECT_EQ(store.Derive(7, derived), S_OK);
  EXPECT_EQ(derived, ReferenceDerive(kIssuedKey, 7));
  EXPECT_EQ(ReadValue(u"timestamp").data, Qword(1'700'086'400'000));
  ASSERT_EQ(Registrations().size(), 1u);
  EXPECT_EQ(zyntest::SpacedHex(Registrations()[0].body, zyntest::HexCase::kUpper), "12 02 28 02");

  // Expired: the next registration names the key held.
  SetClientKeyStoreTimeForTests(kLater / 1000 + 1);
  ClientKeyStore later;
  (void)later.Derive(8, derived);  // whatever the answer's expiry makes of it
  ASSERT_EQ(Registrations().size(), 2u);
  EXPECT_EQ(zyntest::SpacedHex(Registrations()[1].body, zyntest::HexCase::kUpper),
            "12 02 28 02 1A 20 40 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 51 52 53 54 55 56 57 58 59 5A 5B "
            "5C 5D 5E 5F");
}

// What the cache holds decides between using it and registering, and what the registration sends as the key
// held (the expired key itself).
TEST_F(ClientKeyStoreTest, TheCacheIsUsedWhileValidElseRegistrationFollows) {
  struct Case {
    const char* what;
    std::function<void()> cache;
    HRESULT load;
    bool registers;
    std::optional<Bytes> oldKey;  // sent with the registration
  };
  const Bytes sealed = Seal(kCachedKey);
  ASSERT_GT(sealed.size(), 32u);
  const Case cases[] = {
      {"sealed, expiring now", [&] { Cache(sealed, kCachedId, kNowMs); }, S_OK, false, {}},
      {"bare 32 bytes", [&] { Cache(kCachedKey, kCachedId, kNowMs); }, S_OK, false, {}},
      {"expired a millisecond ago", [&] { Cache(sealed, kCachedId, kNowMs - 1); }, E_FAIL, true, kCachedKey},
      {"no key id, no timestamp", [&] { Cache(sealed, {}, std::nullopt); }, E_FAIL, true, kCachedKey},
      {"no key id, timestamp ignored", [&] { Cache(sealed, {}, kLater); }, E_FAIL, true, kCachedKey},
      {"nothing cached", [] {}, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), true, std::nullopt},
      {"key as text",
       [&] {
         Cache(sealed, kCachedId, kLater);
         WriteValue(u"key", REG_SZ, {'a', 0, 0, 0});
       },
       HRESULT_FROM_WIN32(ERROR_INVALID_DATA), true, std::nullopt},
      {"bare 31 bytes", [&] { Cache(Sequence(1, 31), kCachedId, kLater); }, HRESULT_FROM_WIN32(ERROR_INVALID_DATA),
       true, std::nullopt},
      {"bare 33 bytes", [&] { Cache(Sequence(1, 33), kCachedId, kLater); }, HRESULT_FROM_WIN32(ERROR_INVALID_DATA),
       true, std::nullopt},
      {"sealed 16-byte key", [&] { Cache(Seal(Sequence(1, 16)), kCachedId, kLater); },
       HRESULT_FROM_WIN32(ERROR_INVALID_DATA), true, std::nullopt},
      {"sealed in the old layout", [&] { Cache(OldLayoutBlob(), kCachedId, kLater); },
       HRESULT_FROM_WIN32(ERROR_INVALID_DATA), true, std::nullopt},
      {"timestamp as a DWORD",
       [&] {
         Cache(sealed, kCachedId, std::nullopt);
         WriteValue(u"timestamp", REG_DWORD, {1, 2, 3, 4});
       },
       HRESULT_FROM_WIN32(ERROR_INVALID_DATA), true, std::nullopt},
      {"key id missing",
       [&] {
         Cache(sealed, kCachedId, kLater);
         CRegKey key;
         key.Open(HKEY_CURRENT_USER, kClientKeysKeyPath);
         key.DeleteValue(u"keyId");
       },
       HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RegDeleteTreeW(HKEY_CURRENT_USER, kClientKeysKeyPath);
    m_service.ClearRequests();
    c.cache();
    EXPECT_EQ(ClientKeyStore().Load(), c.load);

    ClientKeyStore store;
    Bytes derived;
    EXPECT_EQ(store.Derive(1, derived), S_OK);
    if (!c.registers) {
      EXPECT_EQ(store.GetKeyId(), u"0C0D");
      EXPECT_EQ(derived, ReferenceDerive(kCachedKey, 1));
      EXPECT_TRUE(Registrations().empty());
      continue;
    }
    EXPECT_EQ(store.GetKeyId(), u"00AB7F");
    EXPECT_EQ(derived, ReferenceDerive(kIssuedKey, 1));
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].has_old_key_id(), c.oldKey.has_value());
    if (c.oldKey) {
      EXPECT_EQ(FromText(sent[0].old_key_id()), *c.oldKey);
    }
    EXPECT_EQ(Unseal(ReadValue(u"key").data), kIssuedKey);
    EXPECT_EQ(ReadValue(u"keyId").data, kIssuedId);
  }
}

// A key cached in the old sealed layout is not a lasting failure: the store registers, caches the new key in
// the current layout, and the next process uses that cache.
TEST_F(ClientKeyStoreTest, AKeySealedInTheOldLayoutIsReplacedByRegistration) {
  ASSERT_FALSE(Seal(kCachedKey).empty());  // the user's sealing key exists, as it did for the old blob
  Cache(OldLayoutBlob(), kCachedId, kLater);
  ClientKeyStore store;
  Bytes derived;
  EXPECT_EQ(store.Derive(3, derived), S_OK);
  EXPECT_EQ(derived, ReferenceDerive(kIssuedKey, 3));
  EXPECT_EQ(Registrations().size(), 1u);
  EXPECT_EQ(Unseal(ReadValue(u"key").data), kIssuedKey);

  ClientKeyStore next;
  EXPECT_EQ(next.Load(), S_OK);
  EXPECT_EQ(next.GetKeyId(), u"00AB7F");
  EXPECT_EQ(Registrations().size(), 1u);
}

// An answer that is not a whole registration with a 32-byte key and its id, or no answer at all, changes
// nothing: no key, no id, nothing stored, and the next call asks again.
TEST_F(ClientKeyStoreTest, AnAnswerWithoutAUsableKeyIsAFailure) {
  const std::string whole = Answer(kIssuedKey, kIssuedId, kLater);
  struct Case {
    const char* what;
    std::string body;
    int status;
  };
  const Case cases[] = {
      {"empty answer", "", 200},
      {"server error, empty", "", 500},
      {"server error, text", "<html>error</html>", 500},
      {"not a message", "\xff\xff\xff", 200},
      {"cut inside the key", whole.substr(0, 2 + kIssuedId.size() + 2 + 10), 200},
      {"no key", Answer(std::nullopt, kIssuedId, kLater), 200},
      {"no key id", Answer(kIssuedKey, std::nullopt, kLater), 200},
      {"empty key id", Answer(kIssuedKey, Bytes{}, kLater), 200},
      {"16-byte key", Answer(Sequence(1, 16), kIssuedId, kLater), 200},
      {"33-byte key", Answer(Sequence(1, 33), kIssuedId, kLater), 200},
      {"nothing but an expiry", Answer(std::nullopt, std::nullopt, kLater), 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AnswerWith(c.body, c.status);
    m_service.ClearRequests();
    ClientKeyStore store;
    EXPECT_EQ(store.Register(), E_FAIL);
    EXPECT_EQ(store.GetKeyId(), u"");
    Bytes derived = {1, 2, 3};
    EXPECT_EQ(store.Derive(1, derived), E_FAIL);
    EXPECT_EQ(derived, Bytes(32, 0));
    EXPECT_FALSE(KeysStored());
    // Register, then the two key-ensuring steps of GetKeyId and Derive, each of which tries again.
    EXPECT_EQ(Registrations().size(), 3u);
  }
}

// The exchange itself fails: nobody listens, or the service's certificate is not trusted (the key held would
// travel in the request, so trust is never skipped).
TEST_F(ClientKeyStoreTest, RegistrationFailsWithoutATrustedServer) {
  {
    zyntest::UseDataFolder(
        zyntest::CloudSection({{"RegistrationHost", m_service.HostSetting()}}, /*trustTestCertificate=*/false));
    ClientKeyStore store;
    EXPECT_EQ(store.Register(), E_FAIL);
    EXPECT_TRUE(Registrations().empty()) << "no request reaches an untrusted server";
    EXPECT_FALSE(KeysStored());
  }
  {
    zyntest::CloudDouble gone(true);
    zyntest::UseDataFolder(zyntest::CloudSection({{"RegistrationHost", gone.HostSetting()}}));
    gone.Stop();
    ClientKeyStore store;
    EXPECT_EQ(store.Register(), E_FAIL);
    EXPECT_EQ(store.GetKeyId(), u"");
    EXPECT_FALSE(KeysStored());
  }
  {
    zyntest::UseDataFolder(zyntest::CloudSection({}));
    ClientKeyStore store;
    EXPECT_EQ(store.Register(), E_FAIL) << "no registration host set";
  }
}

// A key that cannot be sealed is not stored at all, never bare in its place.
TEST_F(ClientKeyStoreTest, AKeyThatCannotBeSealedIsNotStored) {
  ASSERT_FALSE(Seal(kCachedKey).empty());  // the user's sealing key exists
  namespace fs = std::filesystem;
  const fs::path keyFile = zyn::DataProtectionKeyPath();
  fs::permissions(keyFile, fs::perms::others_read, fs::perm_options::add);  // now refused
  ClientKeyStore store;
  EXPECT_EQ(store.Register(), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
  fs::permissions(keyFile, fs::perms::others_read, fs::perm_options::remove);
  EXPECT_EQ(Registrations().size(), 1u);
  EXPECT_EQ(ReadValue(u"key").rc, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(ReadValue(u"keyId").rc, ERROR_FILE_NOT_FOUND);
}

// An expired cached key stays in use while registration fails, and each call tries again until it succeeds.
TEST_F(ClientKeyStoreTest, AnExpiredKeyServesUntilRegistrationSucceeds) {
  Cache(Seal(kCachedKey), kCachedId, kNowMs - 1);
  AnswerWith("");
  ClientKeyStore store;
  EXPECT_EQ(store.GetKeyId(), u"0C0D");
  Bytes derived;
  EXPECT_EQ(store.Derive(5, derived), S_OK);
  EXPECT_EQ(derived, ReferenceDerive(kCachedKey, 5));
  EXPECT_EQ(Registrations().size(), 2u);

  AnswerWith(Answer(kIssuedKey, kIssuedId, kLater));
  EXPECT_EQ(store.GetKeyId(), u"00AB7F");
  EXPECT_EQ(store.GetKeyId(), u"00AB7F");
  EXPECT_EQ(Registrations().size(), 3u);
  EXPECT_EQ(FromText(Sent().back().old_key_id()), kCachedKey);
  EXPECT_EQ(ReadValue(u"timestamp").data, Qword(kLater));
}

// An answer without an expiry: the key is used by this process but not cached, so the next one registers again.
TEST_F(ClientKeyStoreTest, AKeyWithoutExpiryIsUsedButNotCached) {
  AnswerWith(Answer(kIssuedKey, kIssuedId, std::nullopt));
  ClientKeyStore store;
  EXPECT_EQ(store.GetKeyId(), u"00AB7F");
  Bytes derived;
  EXPECT_EQ(store.Derive(9, derived), S_OK);
  EXPECT_EQ(derived, ReferenceDerive(kIssuedKey, 9));
  EXPECT_FALSE(KeysStored());

  ClientKeyStore next;
  EXPECT_EQ(next.GetKeyId(), u"00AB7F");
  EXPECT_EQ(Registrations().size(), 2u);
}

// Request keys are HKDF-SHA1 with the sequence number as big-endian salt: each number its own key.
TEST_F(ClientKeyStoreTest, DerivedKeysFollowTheSequenceNumber) {
  Cache(Seal(kCachedKey), kCachedId, kLater);
  ClientKeyStore store;
  std::set<Bytes> seen;
  for (uint64_t n : {uint64_t{0}, uint64_t{1}, uint64_t{2}, uint64_t{0x0102030405060708}, ~uint64_t{0}}) {
    SCOPED_TRACE(n);
    Bytes derived;
    EXPECT_EQ(store.Derive(n, derived), S_OK);
    EXPECT_EQ(derived, ReferenceDerive(kCachedKey, n));
    seen.insert(derived);
  }
  EXPECT_EQ(seen.size(), 5u);
}

// Sequence numbers start after the construction time in seconds and are unique under concurrent callers.
TEST_F(ClientKeyStoreTest, SequenceNumbersAreUniqueAcrossThreads) {
  ClientKeyStore store;
  EXPECT_EQ(store.NextSequence(), kNow + 1);
  constexpr int kThreads = 16;
  constexpr int kEach = 2000;
  std::vector<std::vector<int64_t>> taken(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) taken[t].push_back(store.NextSequence());
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<int64_t> all;
  for (const auto& numbers : taken) all.insert(numbers.begin(), numbers.end());
  ASSERT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
  EXPECT_EQ(*all.begin(), kNow + 2);
  EXPECT_EQ(*all.rbegin(), kNow + 1 + kThreads * kEach);
  EXPECT_TRUE(Registrations().empty()) << "numbering needs no key";
}

// Pipe workers that need the key at once, against a slow service: one registration, and every caller gets the
// registered key.
TEST_F(ClientKeyStoreTest, ConcurrentCallersRegisterOnce) {
  const std::string answer = Answer(kIssuedKey, kIssuedId, kLater);
  m_service.Handle("POST", kPath, [answer](const httplib::Request&, httplib::Response& response) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    response.set_content(answer, "application/octet-stream");
  });
  ClientKeyStore store;
  constexpr int kThreads = 12;
  std::vector<CStringW> ids(kThreads);
  std::vector<Bytes> keys(kThreads);
  std::vector<HRESULT> results(kThreads, E_UNEXPECTED);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      if (t % 2 == 0) ids[t] = store.GetKeyId();
      results[t] = store.Derive(42, keys[t]);
      if (t % 2 == 1) ids[t] = store.GetKeyId();
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(Registrations().size(), 1u);
  const Bytes expected = ReferenceDerive(kIssuedKey, 42);
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(ids[t], u"00AB7F");
    EXPECT_EQ(results[t], S_OK);
    EXPECT_EQ(keys[t], expected);
  }
}

// The broker's URL-information request names the key id in its path: while the key store has none (its
// registration failed), nothing is sent, even though a registration later in the same exchange would succeed.
// This uses the module's own key store, as the task does.
TEST_F(ClientKeyStoreTest, NoUrlInfoRequestGoesOutWithoutAKeyId) {
  zyntest::CloudDouble urlInfo;
  ASSERT_NE(urlInfo.Port(), 0);
  zyntest::WriteIni(zyntest::CloudSection(
      {{"RegistrationHost", m_service.HostSetting()}, {"UrlInfoHost", urlInfo.HostSetting()}}));
  std::atomic<int> registrations{0};
  const std::string issued = Answer(kIssuedKey, kIssuedId, kLater);
  m_service.Handle("POST", kPath, [&](const httplib::Request&, httplib::Response& out) {
    if (registrations++ == 0) {
      out.status = 500;  // one passing failure
      return;
    }
    out.set_content(issued, "application/octet-stream");
  });
  remote::task::Task task;
  task.set_type(remote::task::Task::UrlInfo);
  task.mutable_urlinfo()->add_url("http://a.test/");

  QueryUrlInfoTask first;
  Bytes reply;
  EXPECT_EQ(first.Execute(task, &reply), E_FAIL);
  EXPECT_EQ(urlInfo.RequestsTo("/urlinfo/").size(), 0u) << "no request without a key id";

  // The next request registers and goes out under the id (the double's answer is no body: that fails after).
  QueryUrlInfoTask next;
  next.Execute(task, &reply);
  const auto sent = urlInfo.RequestsTo("/urlinfo/");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].path.rfind("/urlinfo/v3/_MD/00AB7F/", 0), 0u) << sent[0].path;
  EXPECT_EQ(registrations.load(), 2);
}

}  // namespace
