// EncryptBuffer / DecryptBuffer: body layout, round trips, and bodies that must not open.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "reputation/EncryptedBody.h"
#include "reputation/crypto/Cbc.h"
#include "reputation/crypto/Hkdf.h"
#include "reputation/crypto/Hmac.h"
#include "tests/support/HexText.h"

namespace {

using Bytes = std::vector<BYTE>;

using zyntest::FromHex;

// Takes the low byte of each draw. The generator is passed by reference, so successive calls give
// different data, while the fixed seed makes a failing run repeatable.
Bytes Random(size_t length, std::mt19937& rng) {
  Bytes b(length);
  for (auto& x : b) x = static_cast<BYTE>(rng());
  return b;
}

// Derives a request key from the client key 00 01 .. 1f and the sequence number, so RequestKey(7)
// and RequestKey(8) differ only through the sequence.
Bytes RequestKey(uint64_t sequence) {
  Bytes clientKey(32);
  for (size_t i = 0; i < clientKey.size(); ++i) clientKey[i] = static_cast<BYTE>(i);
  Bytes key(32);
  SecDeriveKey(clientKey.data(), sequence, key.data());
  return key;
}

// Preloaded into outputs so that "left alone" can be told from "cleared" and from "overwritten".
const Bytes kSentinel = {0xde, 0xad, 0xbe, 0xef};

class EncryptedBodyTest : public testing::Test {
 protected:
  Bytes key_ = RequestKey(7);
  std::mt19937 rng_{42};

  Bytes Encrypt(const Bytes& plain) {
    Bytes body;
    EXPECT_EQ(EncryptBuffer(plain, key_, body), S_OK);
    return body;
  }

  // DecryptBuffer of a body that must not open: S_OK and the output exactly as it was.
  void ExpectRefused(const Bytes& body, const Bytes& key, const std::string& what) {
    // The status is S_OK even for a refused body, so the untouched output is the only sign of
    // refusal a caller gets.
    Bytes out = kSentinel;
    EXPECT_EQ(DecryptBuffer(body, key, out), S_OK) << what;
    EXPECT_EQ(out, kSentinel) << what;
  }
};

TEST_F(EncryptedBodyTest, BodyIsIvCiphertextAndTag) {
  const struct {
    // The body is 16 (IV) + padded ciphertext + 20 (tag). Padding adds at least one byte: 15 pads
    // to 16 and gives 52, but 16 pads to 32 and gives 68.
    size_t plain, body;
  } cases[] = {{1, 52}, {15, 52}, {16, 68}, {32, 84}, {100, 148}};
  for (const auto& c : cases) {
    const Bytes plain = Random(c.plain, rng_);
    const Bytes body = Encrypt(plain);
    ASSERT_EQ(body.size(), c.body) << c.plain;

    // IV, then CBC of the plaintext under that IV, then HMAC-SHA1 of the plaintext.
    Aes256Schedule schedule;
    Aes256ExpandEncryptKey(key_.data(), &schedule);
    // A copy of the IV, because the CBC call takes its chaining block through a writable pointer.
    Bytes chain(body.begin(), body.begin() + 16);
    Bytes cipher(Aes256CbcPaddedLength(plain.size()));
    Aes256CbcEncryptPadded(schedule, chain.data(), plain.data(), plain.size(), cipher.data());
    EXPECT_EQ(Bytes(body.begin() + 16, body.end() - 20), cipher);
    BYTE tag[20];
    HmacSha1(key_.data(), key_.size(), plain.data(), plain.size(), tag);
    EXPECT_EQ(Bytes(body.end() - 20, body.end()), Bytes(tag, tag + 20));
  }
}

TEST_F(EncryptedBodyTest, RoundTripsEverySizeUpTo4096) {
  Bytes body = kSentinel;
  // Empty plaintext is an error, and the old content of the output is cleared rather than kept.
  EXPECT_EQ(EncryptBuffer({}, key_, body), E_FAIL);
  EXPECT_TRUE(body.empty());

  for (size_t length = 1; length <= 4096; ++length) {
    const Bytes plain = Random(length, rng_);
    body = Encrypt(plain);
    ASSERT_EQ(body.size(), 36 + 16 * (length / 16 + 1));
    Bytes out = kSentinel;  // replaced, not appended to
    ASSERT_EQ(DecryptBuffer(body, key_, out), S_OK);
    ASSERT_EQ(out, plain) << length;
  }
}

TEST_F(EncryptedBodyTest, EachBodyHasItsOwnIv) {
  const Bytes plain = Random(40, rng_);
  const Bytes a = Encrypt(plain), b = Encrypt(plain);
  EXPECT_NE(Bytes(a.begin(), a.begin() + 16), Bytes(b.begin(), b.begin() + 16));
  EXPECT_NE(a, b);
  for (const Bytes& body : {a, b}) {
    Bytes out;
    EXPECT_EQ(DecryptBuffer(body, key_, out), S_OK);
    EXPECT_EQ(out, plain);
  }
}

TEST_F(EncryptedBodyTest, OpensAKnownBody) {
  const Bytes key = FromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
  // 16 bytes of IV, 80 of ciphertext (64 of plaintext plus a full padding block) and 20 of tag. A
  // fixed body catches a mistake that encryption and decryption share, which a round trip would
  // miss.
  const Bytes body = FromHex(
      "000102030405060708090a0b0c0d0e0f"
      "f58c4c04d6e5f1ba779eabfb5f7bfbd6 9cfc4e967edb808d679f777bc6702c7d"
      "39f23369a9d9bacfa530e26304231461 b2eb05e2c39be9fcda6c19078c6a9d1b"
      "3f461796d6b0d6b2e0c2a72b4d80e644 862c5aee38d67f73e49bc85678c81c6d584100e6");
  Bytes out;
  ASSERT_EQ(DecryptBuffer(body, key, out), S_OK);
  EXPECT_EQ(out, FromHex("6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
                     "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710"));
}

TEST_F(EncryptedBodyTest, AnyFlippedBitOrTruncationLeavesTheOutputAlone) {
  const Bytes body = Encrypt(Random(100, rng_));
  for (size_t i = 0; i < body.size(); ++i) {
    Bytes changed = body;
    // The bit moves with the byte: byte 10 gets mask 0x04. A flip in the IV alters only the first
    // plaintext block and leaves the padding valid, so there the tag has to catch it.
    changed[i] ^= static_cast<BYTE>(1u << (i % 8));
    ExpectRefused(changed, key_, "bit flipped in byte " + std::to_string(i));
  }
  // Some cuts still look well formed: at 132 bytes the ciphertext is 96, whole blocks, so a length
  // check alone does not refuse them.
  for (size_t length = 0; length < body.size(); ++length)
    ExpectRefused(Bytes(body.begin(), body.begin() + length), key_, "truncated to " + std::to_string(length));
  Bytes longer = body;
  longer.push_back(0);
  ExpectRefused(longer, key_, "one byte appended");
}

TEST_F(EncryptedBodyTest, WrongKeyLeavesTheOutputAlone) {
  const Bytes body = Encrypt(Random(64, rng_));
  // Both keys have the right length, so these are refusals with S_OK, not the E_FAIL of a wrong
  // key size.
  ExpectRefused(body, RequestKey(8), "key of the next sequence number");
  ExpectRefused(body, Bytes(32, 0), "zero key");
}

// Bodies whose tag is right for the plaintext but whose last block does not carry a valid pad length.
TEST_F(EncryptedBodyTest, BadPaddingLeavesTheOutputAlone) {
  const Bytes plain = Random(20, rng_);
  BYTE tag[20];
  HmacSha1(key_.data(), key_.size(), plain.data(), plain.size(), tag);
  for (BYTE pad : {BYTE{0}, BYTE{17}, BYTE{0xff}}) {
    Bytes blocks = plain;
    // Appends 12 bytes of the pad value to the 20 of plaintext. A valid pad length lies between 1
    // and 16.
    blocks.resize(32, pad);
    Aes256Schedule schedule;
    Aes256ExpandEncryptKey(key_.data(), &schedule);
    Bytes iv(16, 0x33), chain = iv;
    // Encrypts in place and adds no padding of its own, so the hand-made last block survives into
    // the body.
    Aes256CbcEncrypt(schedule, chain.data(), blocks.data(), blocks.size());
    Bytes body = iv;
    body.insert(body.end(), blocks.begin(), blocks.end());
    body.insert(body.end(), tag, tag + 20);
    ExpectRefused(body, key_, "pad " + std::to_string(pad));
  }
}

TEST_F(EncryptedBodyTest, KeysThatAreNot32BytesFail) {
  const Bytes plain = Random(10, rng_);
  const Bytes good = Encrypt(plain);
  // 16 is a valid AES key length elsewhere but is refused here too. On failure the two directions
  // differ: encryption clears its output, decryption leaves it.
  for (size_t size : {0, 1, 16, 31, 33, 64}) {
    const Bytes key(size, 0x11);
    Bytes body = kSentinel;
    EXPECT_EQ(EncryptBuffer(plain, key, body), E_FAIL) << size;
    EXPECT_TRUE(body.empty()) << size;
    Bytes out = kSentinel;
    EXPECT_EQ(DecryptBuffer(good, key, out), E_FAIL) << size;
    EXPECT_EQ(out, kSentinel) << size;
  }
}

}  // namespace
