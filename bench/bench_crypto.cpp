// Throughput of the crypto unit's AES-256-CBC and SHA-1 against OpenSSL's EVP in the same run.
// Each case runs OpenSSL first and then the unit; the unit's row carries the ratio of its throughput
// to OpenSSL's as the counter "vs_openssl" (1.0 = equal, higher is faster).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "reputation/crypto/Cbc.h"
#include "reputation/crypto/Sha1.h"

namespace {

// The key is 32 bytes as AES-256 requires. The same key and kIv go to both libraries, so each pair
// of cases does the same work.
const uint8_t kKey[32] = {0x60, 0x3d, 0xeb, 0x10, 0x15, 0xca, 0x71, 0xbe, 0x2b, 0x73, 0xae,
                          0xf0, 0x85, 0x7d, 0x77, 0x81, 0x1f, 0x35, 0x2c, 0x07, 0x3b, 0x61,
                          0x08, 0xd7, 0x2d, 0x98, 0x10, 0xa3, 0x09, 0x14, 0xdf, 0xf4};
const uint8_t kIv[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// Maps "name/bytes", for example "sha1/1024", to the last OpenSSL rate in bytes per second.
// Measure fills it in the OpenSSL cases and reads it in the unit's cases, so it has to outlive a
// single benchmark run.
std::map<std::string, double>& OpenSslRates() {
  static std::map<std::string, double> rates;
  return rates;
}

// Runs `op` in the benchmark loop and records bytes per second; the unit's run is compared with OpenSSL's.
template <typename Op>
void Measure(benchmark::State& state, const std::string& name, bool openssl, Op op) {
  // The first argument set by Sizes is the number of bytes handled per iteration.
  const auto bytes = static_cast<size_t>(state.range(0));
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) op();
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  // The rate is worked out here because the comparison below needs it before the library computes
  // its own figure. For example, 1000 iterations of 1024 bytes in 0.001 s give 1.024e9 bytes per
  // second.
  const double rate = static_cast<double>(state.iterations()) * static_cast<double>(bytes) / elapsed.count();
  const std::string key = name + "/" + std::to_string(bytes);
  // The library may call a case several times while it looks for a suitable iteration count. Each
  // OpenSSL call overwrites the entry, so the last and usually longest run is what the unit is
  // compared with. If a filter leaves the OpenSSL case out, the key is absent and the counter is
  // simply not reported.
  if (openssl) {
    OpenSslRates()[key] = rate;
  } else if (auto it = OpenSslRates().find(key); it != OpenSslRates().end()) {
    state.counters["vs_openssl"] = rate / it->second;
  }
}

// Owns the fetched cipher and its context. Both are set by member initialisers, so they exist
// before the constructor body uses them. The lambdas capture the object by reference, as a copy
// would free both pointers a second time.
struct EvpCipher {
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EvpCipher(bool encrypt) {
    EVP_CipherInit_ex(ctx, cipher, nullptr, kKey, kIv, encrypt ? 1 : 0);
    // With padding on, a decrypting update holds back its last block, so input and output would no
    // longer line up in the shared buffer. With padding off, 16 bytes in give 16 bytes out, and
    // the length must be a multiple of 16.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
  }
  ~EvpCipher() {
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
  }
};

// Whole blocks in place with a prepared key, chaining continuing from call to call on both sides.
void OpenSslCbc(benchmark::State& state, bool encrypt) {
  // The fill is the input of the first iteration only. The work is in place, so every later
  // iteration takes the output of the one before.
  std::vector<uint8_t> data(static_cast<size_t>(state.range(0)), 0x5a);
  EvpCipher evp(encrypt);
  int outLength = 0;
  Measure(state, encrypt ? "cbc_encrypt" : "cbc_decrypt", true, [&] {
    EVP_CipherUpdate(evp.ctx, data.data(), &outLength, data.data(), static_cast<int>(data.size()));
    benchmark::DoNotOptimize(data.data());
  });
}

void UnitCbc(benchmark::State& state, bool encrypt) {
  std::vector<uint8_t> data(static_cast<size_t>(state.range(0)), 0x5a);
  // Expanded outside the measured lambda, as the EvpCipher constructor does its key set-up before
  // Measure starts the clock.
  Aes256Schedule schedule;
  if (encrypt) {
    Aes256ExpandEncryptKey(kKey, &schedule);
  } else {
    Aes256ExpandDecryptKey(kKey, &schedule);
  }
  uint8_t chain[16];
  std::copy(kIv, kIv + 16, chain);
  Measure(state, encrypt ? "cbc_encrypt" : "cbc_decrypt", false, [&] {
    if (encrypt) {
      Aes256CbcEncrypt(schedule, chain, data.data(), data.size());
    } else {
      Aes256CbcDecrypt(schedule, chain, data.data(), data.size());
    }
    benchmark::DoNotOptimize(data.data());
  });
}

// The unit expands the key schedule in every call; this pair includes the key set-up on both sides.
void OpenSslCbcWithKey(benchmark::State& state, bool encrypt) {
  std::vector<uint8_t> data(static_cast<size_t>(state.range(0)), 0x5a);
  EvpCipher evp(encrypt);
  int outLength = 0;
  Measure(state, encrypt ? "cbc_encrypt_with_key" : "cbc_decrypt_with_key", true, [&] {
    // The null cipher keeps the one chosen in the constructor while key and IV are set again. The
    // cost weighs most at small sizes: 16 bytes spread it over one block, 65536 bytes over 4096.
    EVP_CipherInit_ex(evp.ctx, nullptr, nullptr, kKey, kIv, encrypt ? 1 : 0);
    EVP_CipherUpdate(evp.ctx, data.data(), &outLength, data.data(), static_cast<int>(data.size()));
    benchmark::DoNotOptimize(data.data());
  });
}

void UnitCbcWithKey(benchmark::State& state, bool encrypt) {
  std::vector<uint8_t> data(static_cast<size_t>(state.range(0)), 0x5a);
  Measure(state, encrypt ? "cbc_encrypt_with_key" : "cbc_decrypt_with_key", false, [&] {
    // Schedule and chain live inside the lambda so that their set-up is timed and each iteration
    // starts again from kIv.
    Aes256Schedule schedule;
    uint8_t chain[16];
    std::copy(kIv, kIv + 16, chain);
    if (encrypt) {
      Aes256ExpandEncryptKey(kKey, &schedule);
      Aes256CbcEncrypt(schedule, chain, data.data(), data.size());
    } else {
      Aes256ExpandDecryptKey(kKey, &schedule);
      Aes256CbcDecrypt(schedule, chain, data.data(), data.size());
    }
    benchmark::DoNotOptimize(data.data());
  });
}

// A whole digest (init, update, final) per iteration on both sides.
void OpenSslSha1(benchmark::State& state) {
  std::vector<uint8_t> data(static_cast<size_t>(state.range(0)), 0x5a);
  // Fetched once, outside the timed lambda, so the algorithm lookup does not count against
  // OpenSSL.
  EVP_MD* md = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  uint8_t digest[20];
  unsigned int digestLength = 0;
  Measure(state, "sha1", true, [&] {
    EVP_DigestInit_ex(ctx, md, nullptr);
    EVP_DigestUpdate(ctx, data.data(), data.size());
    EVP_DigestFinal_ex(ctx, digest, &digestLength);
    benchmark::DoNotOptimize(digest);
  });
  EVP_MD_CTX_free(ctx);
  EVP_MD_free(md);
}

void UnitSha1(benchmark::State& state) {
  std::vector<uint8_t> data(static_cast<size_t>(state.range(0)), 0x5a);
  uint8_t digest[20];
  Measure(state, "sha1", false, [&] {
    Sha1(data.data(), data.size(), digest);
    benchmark::DoNotOptimize(digest);
  });
}

// These are 1, 64 and 4096 AES blocks. A new size must stay a multiple of 16 for the CBC cases and
// fit in an int for EVP_CipherUpdate.
void Sizes(benchmark::internal::Benchmark* b) { b->Arg(16)->Arg(1024)->Arg(64 * 1024); }

}  // namespace

// Cases run in the order they are registered unless interleaving is asked for, so each OpenSSL
// line must stand before its unit line. Otherwise no rate is stored yet when the unit looks for
// it.
BENCHMARK_CAPTURE(OpenSslCbc, encrypt, true)->Apply(Sizes);
BENCHMARK_CAPTURE(UnitCbc, encrypt, true)->Apply(Sizes);
BENCHMARK_CAPTURE(OpenSslCbc, decrypt, false)->Apply(Sizes);
BENCHMARK_CAPTURE(UnitCbc, decrypt, false)->Apply(Sizes);
BENCHMARK(OpenSslSha1)->Apply(Sizes);
BENCHMARK(UnitSha1)->Apply(Sizes);
BENCHMARK_CAPTURE(OpenSslCbcWithKey, encrypt, true)->Apply(Sizes);
BENCHMARK_CAPTURE(UnitCbcWithKey, encrypt, true)->Apply(Sizes);
BENCHMARK_CAPTURE(OpenSslCbcWithKey, decrypt, false)->Apply(Sizes);
BENCHMARK_CAPTURE(UnitCbcWithKey, decrypt, false)->Apply(Sizes);

BENCHMARK_MAIN();
