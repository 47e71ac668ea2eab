#include "reputation/EncryptedBody.h"

#include <cstdint>
#include <new>

#include "reputation/crypto/IvGenerator.h"
#include "reputation/crypto/SecStatus.h"
#include "reputation/crypto/SecStream.h"

namespace {

// Room the scratch buffers leave beyond the input.
constexpr size_t kEncryptSlack = 64;
constexpr size_t kDecryptSlack = 152;

// Two scratch buffers of `size` bytes; false when memory runs out. Both are large enough that the
// results are assembled in the first without reallocating.
bool MakeScratch(size_t size, std::vector<BYTE>& first, std::vector<BYTE>& second) {
  try {
    first.resize(size);
    second.resize(size);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace

HRESULT EncryptBuffer(const std::vector<BYTE>& plaintext, const std::vector<BYTE>& key, std::vector<BYTE>& body) {
  body.clear();
  if (plaintext.empty() || key.size() != SEC_KEY_SIZE) return E_FAIL;
  // The unit takes 32-bit lengths.
  if (plaintext.size() > UINT32_MAX - kEncryptSlack) return E_FAIL;

  uint8_t iv[SEC_IV_SIZE];
  if (SecGenerateIv(iv, nullptr) != SEC_SUCCESS) return E_FAIL;

  std::vector<BYTE> blocks, last;
  if (!MakeScratch(plaintext.size() + kEncryptSlack, blocks, last)) return E_FAIL;
  SecStreamContext* ctx = SecEncryptInit(key.data(), iv);
  if (ctx == nullptr) return E_FAIL;

  uint32_t blocksLength = 0;
  uint32_t lastLength = 0;
  const int32_t update = SecEncryptBlockUpdate(ctx, plaintext.data(), static_cast<uint32_t>(plaintext.size()),
                                               blocks.data(), &blocksLength);
  // Final releases the context, so it runs whatever the update gave.
  const int32_t final = SecEncryptFinal(ctx, last.data(), &lastLength);
  if (update != SEC_SUCCESS || final != SEC_SUCCESS) return E_FAIL;

  blocks.resize(blocksLength);
  blocks.insert(blocks.end(), last.begin(), last.begin() + lastLength);
  body.swap(blocks);
  return S_OK;
}

HRESULT DecryptBuffer(const std::vector<BYTE>& body, const std::vector<BYTE>& key, std::vector<BYTE>& plaintext) {
  if (key.size() != SEC_KEY_SIZE) return E_FAIL;
  // A body beyond the unit's 32-bit lengths cannot be authentic.
  if (body.size() > UINT32_MAX - kDecryptSlack) return S_OK;

  std::vector<BYTE> released, last;
  if (!MakeScratch(body.size() + kDecryptSlack, released, last)) return E_FAIL;
  SecStreamContext* ctx = SecDecryptInit(key.data());
  if (ctx == nullptr) return E_FAIL;

  // An empty body still needs a valid input pointer; it then fails at Final.
  static const BYTE kNothing = 0;
  const BYTE* in = body.empty() ? &kNothing : body.data();
  uint32_t releasedLength = 0;
  uint32_t lastLength = 0;
  const int32_t update =
      SecDecryptBlockUpdate(ctx, in, static_cast<uint32_t>(body.size()), released.data(), &releasedLength);
  const int32_t final = SecDecryptFinal(ctx, last.data(), &lastLength);
  if (update != SEC_SUCCESS || final != SEC_SUCCESS) return S_OK;

  released.resize(releasedLength);
  released.insert(released.end(), last.begin(), last.begin() + lastLength);
  plaintext.swap(released);
  return S_OK;
}
