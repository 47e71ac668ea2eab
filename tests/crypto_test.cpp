// Known answers and stream behaviour of the crypto unit, on both the instruction and the portable paths.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "reputation/crypto/Aes256.h"
#include "reputation/crypto/Aes256Impl.h"
#include "reputation/crypto/AesTables.h"
#include "reputation/crypto/Cbc.h"
#include "reputation/crypto/CpuFeatures.h"
#include "reputation/crypto/Hkdf.h"
#include "reputation/crypto/Hmac.h"
#include "reputation/crypto/IvGenerator.h"
#include "reputation/crypto/SecStatus.h"
#include "reputation/crypto/SecStream.h"
#include "reputation/crypto/Sha1.h"
#include "tests/support/HexText.h"

namespace {

using Bytes = std::vector<uint8_t>;

using zyntest::FromHex;

// Writes two lower-case digits per byte, high nibble first, so 0x5a becomes "5a". Expected values
// are compared with this text as strings, so the digests in the tables must be lower case too. An
// empty input gives an empty string.
std::string ToHex(const uint8_t* data, size_t length) {
  static const char* kDigits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < length; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
  return out;
}
std::string ToHex(const Bytes& b) { return ToHex(b.data(), b.size()); }

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes Repeat(uint8_t value, size_t count) { return Bytes(count, value); }
// The cast wraps modulo 256, so a long run starts again at 0 after 0xff. Counting(0xb0, 80) just
// reaches 0xff without wrapping.
Bytes Counting(uint8_t first, size_t count) {
  Bytes b(count);
  for (size_t i = 0; i < count; ++i) b[i] = static_cast<uint8_t>(first + i);
  return b;
}
Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Chunk sizes taken in order, the last repeated; SIZE_MAX means the rest. Always at least one chunk.
using Chunking = std::vector<size_t>;
// Cuts a message into update sizes: length 40 with {15, 17, SIZE_MAX} gives 15, 17 and 8. The loop
// tests at its end, so length 0 still gives one chunk of 0 and the update function is called once.
// The pattern must not be empty, and its last entry must not be 0, or the loop would not end for a
// non-empty message.
std::vector<size_t> Split(size_t length, const Chunking& pattern) {
  std::vector<size_t> chunks;
  size_t done = 0, i = 0;
  do {
    size_t want = pattern[std::min(i++, pattern.size() - 1)];
    // Clamping to what is left keeps done from passing length, so the subtraction cannot wrap and
    // SIZE_MAX can stand for the rest.
    size_t take = std::min(want, length - done);
    chunks.push_back(take);
    done += take;
  } while (done < length);
  return chunks;
}

// The sizes sit on and beside the 16-byte AES block and the 64-byte SHA-1 block. {7, 9, ...} fills
// one block exactly with two updates, {15, 17, ...} stops a byte short and then crosses the
// boundary, and {0, ...} starts with an empty update.
const std::vector<Chunking> kChunkings = {
    {SIZE_MAX}, {1}, {15}, {16}, {17}, {63}, {65}, {15, 17, SIZE_MAX}, {0, SIZE_MAX}, {7, 9, SIZE_MAX}};

const Bytes kK2 = FromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
// The bytes 00 to 0f. The CBC functions overwrite the chain value they are given, so tests that
// call them directly work on a copy of this.
const Bytes kIv = Counting(0, 16);
const Bytes kSpPlain = FromHex(
    "6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710");
const Bytes kSpCbc = FromHex(
    "f58c4c04d6e5f1ba779eabfb5f7bfbd6 9cfc4e967edb808d679f777bc6702c7d"
    "39f23369a9d9bacfa530e26304231461 b2eb05e2c39be9fcda6c19078c6a9d1b");

// Returns everything the stream emits in order: IV, padded ciphertext, then the 20-byte tag.
// SecEncryptFinal releases the context, so ctx must not be used after it. The result has to be the
// same for each pattern, which is what the chunking tests compare.
Bytes EncryptStream(const Bytes& key, const Bytes& iv, const Bytes& plain, const Chunking& pattern) {
  SecStreamContext* ctx = SecEncryptInit(key.data(), iv.data());
  EXPECT_NE(ctx, nullptr);
  Bytes out;
  size_t offset = 0;
  // data() of an empty vector may be null, and a null input is an error to the update function. An
  // empty message therefore passes the address of a real byte with length 0.
  const uint8_t dummy = 0;
  for (size_t chunk : Split(plain.size(), pattern)) {
    // The extra 32 bytes leave room for the 16-byte IV that the first update writes and for a
    // block held back from an earlier update.
    Bytes buffer(32 + chunk);
    uint32_t written = 0;
    const uint8_t* in = plain.empty() ? &dummy : plain.data() + offset;
    EXPECT_EQ(SecEncryptBlockUpdate(ctx, in, static_cast<uint32_t>(chunk), buffer.data(), &written), SEC_SUCCESS);
    EXPECT_LE(written, buffer.size());
    out.insert(out.end(), buffer.begin(), buffer.begin() + written);
    offset += chunk;
  }
  Bytes last(SEC_ENCRYPT_FINAL_MAX);
  uint32_t written = 0;
  EXPECT_EQ(SecEncryptFinal(ctx, last.data(), &written), SEC_SUCCESS);
  out.insert(out.end(), last.begin(), last.begin() + written);
  return out;
}

// The status is that of SecDecryptFinal alone, while plain also holds what the updates released
// before the tag was checked. After a failure plain can therefore be non-empty, and its content
// counts as authentic only with SEC_SUCCESS.
struct Opened {
  int32_t status;
  Bytes plain;
};

// Each update gets a buffer of exactly its input plus one block, so ASan sees any write beyond that.
Opened DecryptStream(const Bytes& key, const Bytes& stream, const Chunking& pattern) {
  // Only the key is passed, because the decrypting side takes the IV from the first 16 bytes of
  // the stream.
  SecStreamContext* ctx = SecDecryptInit(key.data());
  EXPECT_NE(ctx, nullptr);
  Opened result{SEC_SUCCESS, {}};
  size_t offset = 0;
  for (size_t chunk : Split(stream.size(), pattern)) {
    auto buffer = std::make_unique<uint8_t[]>(chunk + 16);
    uint32_t written = 0;
    const uint8_t dummy = 0;
    const uint8_t* in = stream.empty() ? &dummy : stream.data() + offset;
    EXPECT_EQ(SecDecryptBlockUpdate(ctx, in, static_cast<uint32_t>(chunk), buffer.get(), &written), SEC_SUCCESS);
    EXPECT_LE(written, chunk + 16);
    result.plain.insert(result.plain.end(), buffer.get(), buffer.get() + written);
    offset += chunk;
  }
  auto last = std::make_unique<uint8_t[]>(32);
  // Starts at 0 so that a final call that fails without setting the count adds nothing to the
  // plaintext.
  uint32_t written = 0;
  result.status = SecDecryptFinal(ctx, last.get(), &written);
  result.plain.insert(result.plain.end(), last.get(), last.get() + written);
  return result;
}

// Every test runs on the portable code (false) and on the processor's instructions (true).
class CryptoTest : public testing::TestWithParam<bool> {
 protected:
  // Selects the code path through a process-wide switch before each test. AES and SHA support are
  // separate: a processor with only one of them still runs the "Instructions" variant, using
  // portable code for the other. The two assertions check that the switch really took effect,
  // since otherwise both variants could silently test the same code.
  void SetUp() override {
    if (GetParam() && !CryptoCpuHasAes() && !CryptoCpuHasSha()) GTEST_SKIP() << "no AES or SHA instructions";
    CryptoForcePortable(!GetParam());
    ASSERT_EQ(CryptoUseAesInstructions(), GetParam() && CryptoCpuHasAes());
    ASSERT_EQ(CryptoUseShaInstructions(), GetParam() && CryptoCpuHasSha());
  }
  // Puts the switch back so that tests outside this fixture don't inherit the portable path.
  // GoogleTest calls this even when SetUp skipped or failed.
  void TearDown() override { CryptoForcePortable(false); }
};

// Gives each test two readable names, ending in /Portable and /Instructions, so a failure shows at
// once which path broke.
INSTANTIATE_TEST_SUITE_P(Paths, CryptoTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "Instructions" : "Portable";
                         });

// Hashes the message with one update per chunk. An empty message makes a single update of length
// 0, possibly with a null pointer, which must leave the digest unchanged.
std::string Sha1Hex(const Bytes& data, const Chunking& pattern) {
  Sha1Context ctx;
  Sha1Init(&ctx);
  size_t offset = 0;
  for (size_t chunk : Split(data.size(), pattern)) {
    Sha1Update(&ctx, data.data() + offset, chunk);
    offset += chunk;
  }
  uint8_t digest[SHA1_DIGEST_SIZE];
  Sha1Final(&ctx, digest);
  return ToHex(digest, sizeof(digest));
}

TEST_P(CryptoTest, Sha1KnownAnswersInAnyChunking) {
  const struct {
    Bytes input;
    const char* digest;
  } cases[] = {
      {Text(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {Text("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {Text("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"), "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {Text("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstn"
            "opqrstu"),
       "a49b2446a02c645bf419f995b67091253a04a259"},
      {Repeat('a', 55), "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
      {Repeat('a', 56), "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
      {Repeat('a', 63), "03f09f5b158a7a8cdad920bddc29b81c18a551f5"},
      {Repeat('a', 64), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
      {Repeat('a', 65), "11655326c708d70319be2610e8a57d9a5b959d3b"},
      {Repeat('a', 119), "ee971065aaa017e0632a8ca6c77bb3bf8b1dfc56"},
      {Repeat('a', 120), "f34c1488385346a55709ba056ddd08280dd4c6d6"},
  };
  // SHA-1 padding needs one marker byte and an 8-byte length. 55 bytes fill a block exactly (55 +
  // 1 + 8 = 64) while 56 spill into a second one, and 119 and 120 do the same one block later. 63,
  // 64 and 65 lie around the block size itself.
  for (const auto& c : cases) {
    for (const auto& pattern : kChunkings) {
      EXPECT_EQ(Sha1Hex(c.input, pattern), c.digest) << "length " << c.input.size() << " chunk " << pattern[0];
    }
  }
  EXPECT_EQ(Sha1Hex(Repeat('a', 1000000), {SIZE_MAX}), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
  // Updates of 65 bytes move the position within the 64-byte block on by one each time, so over
  // the 15385 calls an update begins at each possible offset. The last call carries the remaining
  // 40 bytes.
  EXPECT_EQ(Sha1Hex(Repeat('a', 1000000), {65}), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST_P(CryptoTest, HmacSha1Rfc2202) {
  const struct {
    Bytes key, data;
    const char* tag;
  } cases[] = {
      {Repeat(0x0b, 20), Text("Hi There"), "b617318655057264e28bc0b6fb378c8ef146be00"},
      {Text("Jefe"), Text("what do ya want for nothing?"), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {Repeat(0xaa, 20), Repeat(0xdd, 50), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
      {Counting(1, 25), Repeat(0xcd, 50), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
      {Repeat(0x0c, 20), Text("Test With Truncation"), "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
      {Repeat(0xaa, 80), Text("Test Using Larger Than Block-Size Key - Hash Key First"),
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {Repeat(0xaa, 80), Text("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
       "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
  };
  // The two 80-byte keys are longer than the 64-byte SHA-1 block, so HMAC must hash them first.
  // The shorter keys are padded with zeros instead.
  for (const auto& c : cases) {
    uint8_t tag[SHA1_DIGEST_SIZE];
    ASSERT_EQ(HmacSha1(c.key.data(), c.key.size(), c.data.data(), c.data.size(), tag), SEC_SUCCESS);
    EXPECT_EQ(ToHex(tag, sizeof(tag)), c.tag);

    // The same tag again through the incremental interface, one byte per update, so buffering
    // between calls is covered as well as the one-shot function.
    HmacSha1Context ctx;
    ASSERT_EQ(HmacSha1Init(&ctx, c.key.data(), c.key.size()), SEC_SUCCESS);
    for (size_t i = 0; i < c.data.size(); ++i) ASSERT_EQ(HmacSha1Update(&ctx, &c.data[i], 1), SEC_SUCCESS);
    ASSERT_EQ(HmacSha1Final(&ctx, tag), SEC_SUCCESS);
    EXPECT_EQ(ToHex(tag, sizeof(tag)), c.tag);
  }

  uint8_t tag[SHA1_DIGEST_SIZE];
  HmacSha1Context ctx;
  const uint8_t byte = 0;
  EXPECT_EQ(HmacSha1Init(nullptr, &byte, 1), SEC_ERR_NULL_ARGUMENT);
  EXPECT_EQ(HmacSha1Init(&ctx, nullptr, 1), SEC_ERR_NULL_ARGUMENT);
  // The context must be properly initialised here, so that the errors below can come only from the
  // missing argument under test.
  ASSERT_EQ(HmacSha1Init(&ctx, &byte, 1), SEC_SUCCESS);
  // A null data pointer is refused even with length 0. This is why callers elsewhere pass the
  // address of a dummy byte for an empty message.
  EXPECT_EQ(HmacSha1Update(&ctx, nullptr, 0), SEC_ERR_NULL_ARGUMENT);
  EXPECT_EQ(HmacSha1Update(nullptr, &byte, 1), SEC_ERR_NULL_ARGUMENT);
  EXPECT_EQ(HmacSha1Final(&ctx, nullptr), SEC_ERR_NULL_ARGUMENT);
  EXPECT_EQ(HmacSha1Final(nullptr, tag), SEC_ERR_NULL_ARGUMENT);
}

TEST_P(CryptoTest, HkdfSha1Rfc5869) {
  const struct {
    Bytes ikm, salt, info;
    bool noSalt;
    const char* prk;
    const char* okm;
  } cases[] = {
      {Repeat(0x0b, 11), Counting(0x00, 13), Counting(0xf0, 10), false, "9b6c18c432a7bf8f0e71c8eb88f4b30baa2ba243",
       "085a01ea1b10f36933068b56efa5ad81a4f14b822f5b091568a9cdd4f155fda2c22e422478d305f3f896"},
      {Counting(0x00, 80), Counting(0x60, 80), Counting(0xb0, 80), false, "8adae09a2a307059478d309b26c4115a224cfaf6",
       "0bd770a74d1160f7c9f12cd5912a06ebff6adcae899d92191fe4305673ba2ffe8fa3f1a4e5ad79f3f334b3b202b2173c486ea37ce3d397"
       "ed034c7f9dfeb15c5e927336d0441f4c4300e2cff0d0900b52d3b4"},
      {Repeat(0x0b, 22), {}, {}, false, "da8c8a73c7fa77288ec6f5e7c297786aa0d32d01",
       "0ac1af7002b3d761d1e55298da9d0506b9ae52057220a306e07b6b87e8df21d0ea00033de03984d34918"},
      {Repeat(0x0c, 22), {}, {}, true, "2adccada18779e7c2077ad2eb19d3f3e731385dd",
       "2c91117204d745f3500d636a62f64f0ab3bae548aa53d423b0d1f27ebba6f5e5673a081d70cce7acfc48"},
  };
  for (const auto& c : cases) {
    uint8_t prk[SHA1_DIGEST_SIZE];
    const uint8_t empty = 0;
    // Keeps two cases apart: a null salt, meaning none was given, and a valid pointer with length
    // 0. HMAC pads a short key with zeros, so both act like a salt of zero bytes, but the function
    // has to accept either form.
    const uint8_t* salt = c.noSalt ? nullptr : (c.salt.empty() ? &empty : c.salt.data());
    ASSERT_EQ(HkdfSha1Extract(salt, c.salt.size(), c.ikm.data(), c.ikm.size(), prk), SEC_SUCCESS);
    EXPECT_EQ(ToHex(prk, sizeof(prk)), c.prk);
    // Two hex digits make a byte, so the 84 digits of the first case ask for 42 bytes. That is two
    // whole 20-byte HMAC outputs and 2 bytes of a third, which covers the cut in the last round.
    Bytes okm(std::string(c.okm).size() / 2);
    ASSERT_EQ(SecExpandKey(prk, sizeof(prk), c.info.empty() ? nullptr : c.info.data(), c.info.size(), okm.data(),
                           okm.size()),
              SEC_SUCCESS);
    EXPECT_EQ(ToHex(okm), c.okm);
  }
}

// 0x0102030405060708 has eight different bytes, so its expected key fixes the byte order in which
// the number enters the salt. 0 and UINT64_MAX look the same in either order and cover the ends of
// the range instead.
TEST_P(CryptoTest, SecDeriveKeyIsHkdfWithTheSequenceNumberAsSalt) {
  const Bytes key = Counting(0, 32);
  const struct {
    uint64_t n;
    const char* derived;
  } cases[] = {
      {0x0102030405060708ull, "f45d08724950df79f08d3d69af406e53a1c539130a7dd6db071e4da4d0ba503a"},
      {1, "ced70d40d1c6a3c942f21e55eb9aeed31dcb5ee989bdf00b32363ab263a0b65d"},
      {0, "d6c4968a67d7b987f947cf9b4671b4348984d23a00ea871a003dde4f961e760c"},
      {UINT64_MAX, "0d7d45ff2f919dc5705d86c78854dcc7d19b11d3afdf68fd4cccc4d43e3e6b7a"},
  };
  for (const auto& c : cases) {
    uint8_t out[32];
    ASSERT_EQ(SecDeriveKey(key.data(), c.n, out), SEC_SUCCESS);
    EXPECT_EQ(ToHex(out, sizeof(out)), c.derived) << c.n;
  }
  uint8_t out[32];
  EXPECT_EQ(SecDeriveKey(nullptr, 1, out), SEC_ERR_NULL_ARGUMENT);
  EXPECT_EQ(SecDeriveKey(key.data(), 1, nullptr), SEC_ERR_NULL_ARGUMENT);
}

// Spot checks that also fix the byte order of the combined tables. S-box entry 0 is 0x63, and its
// multiples by 2, 1, 1 and 3 in the AES field are c6, 63, 63 and a5, hence 0xc66363a5. For
// decryption the inverse S-box gives 0x52 for 0, and its multiples by 14, 9, 13 and 11 give 51,
// f4, a7 and 50.
TEST(AesTables, AreTheStandardOnes) {
  EXPECT_EQ(aes_tables::kSbox[0x00], 0x63);
  EXPECT_EQ(aes_tables::kSbox[0x53], 0xed);
  EXPECT_EQ(aes_tables::kSbox[0xff], 0x16);
  EXPECT_EQ(aes_tables::kInvSbox[0x63], 0x00);
  EXPECT_EQ(aes_tables::kTe[0][0x00], 0xc66363a5u);
  EXPECT_EQ(aes_tables::kTd[0][0x00], 0x51f4a750u);
}

TEST_P(CryptoTest, Aes256KeyScheduleFips197) {
  Aes256Schedule s;
  Aes256ExpandEncryptKey(kK2.data(), &s);
  // Reads word i of the schedule as its four bytes in memory order. AES-256 has 60 such words,
  // four for each of its 15 round keys.
  auto word = [&](int i) { return ToHex(s.roundKeys + 4 * i, 4); };
  // Words 0 to 7 are the key itself, so word 8 is the first computed one. Word 12 takes the
  // additional S-box step that only 256-bit keys have, and words 56 to 59 are the last round key,
  // which depends on the whole chain before it.
  EXPECT_EQ(word(8), "9ba35411");
  EXPECT_EQ(word(12), "a8b09c1a");
  EXPECT_EQ(word(56) + word(57) + word(58) + word(59), "fe4890d1e6188d0b046df344706c631e");
}

// Calls both implementations by name, so the portable switch plays no part. The guard is needed
// because the AES instructions would fault on a processor without them. Byte equality, for
// decryption too, means that both store the round keys in the same order and form.
TEST(Aes256, BothImplementationsBuildTheSameSchedules) {
  if (!CryptoCpuHasAes()) GTEST_SKIP() << "no AES instructions";
  const Bytes key = Counting(0x40, 32);
  Aes256Schedule portable, accelerated;
  Aes256ExpandEncryptKeyPortable(key.data(), &portable);
  Aes256ExpandEncryptKeyAesNi(key.data(), &accelerated);
  EXPECT_EQ(0, std::memcmp(portable.roundKeys, accelerated.roundKeys, sizeof(portable.roundKeys)));
  Aes256ExpandDecryptKeyPortable(key.data(), &portable);
  Aes256ExpandDecryptKeyAesNi(key.data(), &accelerated);
  EXPECT_EQ(0, std::memcmp(portable.roundKeys, accelerated.roundKeys, sizeof(portable.roundKeys)));
}

TEST_P(CryptoTest, Aes256BlocksFips197AndSp80038aEcb) {
  const struct {
    Bytes key, plain, cipher;
  } cases[] = {
      {Counting(0, 32), FromHex("00112233445566778899aabbccddeeff"), FromHex("8ea2b7ca516745bfeafc49904b496089")},
      {kK2, FromHex("6bc1bee22e409f96e93d7e117393172a"), FromHex("f3eed1bdb5d2a03c064b5a7e3db181f8")},
      {kK2, FromHex("ae2d8a571e03ac9c9eb76fac45af8e51"), FromHex("591ccb10d410ed26dc5ba74a31362870")},
      {kK2, FromHex("30c81c46a35ce411e5fbc1191a0a52ef"), FromHex("b6ed21b99ca6f4f9f153e7b1beafed1d")},
      {kK2, FromHex("f69f2445df4f9b17ad2b417be66c3710"), FromHex("23304b7a39f9f3ff067d8d8f9e24ecc7")},
  };
  for (const auto& c : cases) {
    // Encryption and decryption need schedules of their own: the decryption functions take one
    // built by Aes256ExpandDecryptKey, not the encryption schedule.
    Aes256Schedule enc, dec;
    Aes256ExpandEncryptKey(c.key.data(), &enc);
    Aes256ExpandDecryptKey(c.key.data(), &dec);
    uint8_t block[16];
    Aes256EncryptBlock(enc, c.plain.data(), block);
    EXPECT_EQ(ToHex(block, 16), ToHex(c.cipher));
    // Input and output are the same buffer, so this also checks that a block can be decrypted in
    // place.
    Aes256DecryptBlock(dec, block, block);
    EXPECT_EQ(ToHex(block, 16), ToHex(c.plain));
  }
}

TEST_P(CryptoTest, Aes256CbcSp80038a) {
  Aes256Schedule enc, dec;
  Aes256ExpandEncryptKey(kK2.data(), &enc);
  Aes256ExpandDecryptKey(kK2.data(), &dec);
  // In one call, and block by block with the chain carried between calls.
  for (size_t step : {size_t{64}, size_t{16}, size_t{32}}) {
    Bytes data = kSpPlain;
    Bytes chain = kIv;
    for (size_t off = 0; off < data.size(); off += step) Aes256CbcEncrypt(enc, chain.data(), data.data() + off, step);
    EXPECT_EQ(ToHex(data), ToHex(kSpCbc));
    // After encryption the chain holds the last ciphertext block, which is what a following call
    // needs as its IV.
    EXPECT_EQ(ToHex(chain), ToHex(Bytes(kSpCbc.end() - 16, kSpCbc.end())));
    // Decryption starts again from the original IV; the chain left by encryption would spoil the
    // first block.
    chain = kIv;
    for (size_t off = 0; off < data.size(); off += step) Aes256CbcDecrypt(dec, chain.data(), data.data() + off, step);
    EXPECT_EQ(ToHex(data), ToHex(kSpPlain));
  }
}

// Long messages reach the pipelined decryption; both paths must give the same bytes for every length.
TEST(Aes256, PathsAgreeOnLongMessages) {
  if (!CryptoCpuHasAes()) GTEST_SKIP() << "no AES instructions";
  // A fixed seed makes the key and messages the same on each run, so a failing length can be
  // reproduced.
  std::mt19937 rng(7);
  Bytes key(32);
  for (auto& b : key) b = static_cast<uint8_t>(rng());
  // Running through 1 to 40 blocks covers messages smaller than a batch of the pipelined code,
  // whole batches, and batches with blocks left over.
  for (size_t blocks = 1; blocks <= 40; ++blocks) {
    Bytes plain(16 * blocks);
    for (auto& b : plain) b = static_cast<uint8_t>(rng());
    Bytes results[2];
    for (int accelerated = 0; accelerated < 2; ++accelerated) {
      // The switch is set before the schedules are built, so that key expansion and block
      // processing both use the path under test.
      CryptoForcePortable(accelerated == 0);
      Aes256Schedule enc, dec;
      Aes256ExpandEncryptKey(key.data(), &enc);
      Aes256ExpandDecryptKey(key.data(), &dec);
      Bytes data = plain, chain = kIv;
      Aes256CbcEncrypt(enc, chain.data(), data.data(), data.size());
      results[accelerated] = data;
      chain = kIv;
      Aes256CbcDecrypt(dec, chain.data(), data.data(), data.size());
      EXPECT_EQ(data, plain) << blocks << " blocks, accelerated " << accelerated;
    }
    EXPECT_EQ(results[0], results[1]) << blocks << " blocks";
  }
  // This test has no fixture to restore the switch, so it does so itself. The checks in the loop
  // are EXPECT rather than ASSERT, so a mismatch does not return before this line.
  CryptoForcePortable(false);
}

// One message with its expected output. cipher leaves out the IV but includes the padding, so it
// is 1 to 16 bytes longer than plain. tag is an HMAC-SHA1 of the plaintext under the same key.
struct StreamFixture {
  const char* name;
  Bytes key, plain, cipher, tag;
};

// Other tests pick entries by position: index 0 must stay the 64-byte message and index 2 the
// 5-byte one. New fixtures belong at the end.
std::vector<StreamFixture> StreamFixtures() {
  Bytes derived(32);
  SecDeriveKey(Counting(0, 32).data(), 0x0102030405060708ull, derived.data());
  return {
      {"64 bytes", kK2, kSpPlain, Concat({kSpCbc, FromHex("3f461796d6b0d6b2e0c2a72b4d80e644")}),
       FromHex("862c5aee38d67f73e49bc85678c81c6d584100e6")},
      {"16 bytes", kK2, Bytes(kSpPlain.begin(), kSpPlain.begin() + 16),
       FromHex("f58c4c04d6e5f1ba779eabfb5f7bfbd6 485a5c81519cf378fa36d42b8547edc0"),
       FromHex("8c7b78f555b5d5d6185336a00b8db482f5587e77")},
      {"5 bytes", kK2, FromHex("6bc1bee22e"), FromHex("117fb057f4728629cee1de6a7afe3370"),
       FromHex("2267968b75d599783ce29ad25c40474f219c336f")},
      {"empty", kK2, {}, FromHex("7e9248e5d829ca7593f0c549db2f5b8c"),
       FromHex("910c3725e7b5a5276e8085db765088390cba1a35")},
      {"derived key", derived, Text("abc"), FromHex("35e5b87f8a6d938a15cff6135dd1fae7"),
       FromHex("b60ca847a440c31f0d0de1b1c988b28acc270a01")},
  };
}

TEST_P(CryptoTest, EncryptionStreamGivesTheFixturesInAnyChunking) {
  for (const auto& f : StreamFixtures()) {
    const Bytes expected = Concat({kIv, f.cipher, f.tag});
    // Padding is always added, so a message that is a multiple of 16 grows by a whole block: 64
    // bytes give 16 + 80 + 20 = 116. Both 5 bytes and none give 16 + 16 + 20 = 52.
    EXPECT_EQ(expected.size(), 16 + 16 * (f.plain.size() / 16 + 1) + 20);
    for (const auto& pattern : kChunkings) {
      EXPECT_EQ(ToHex(EncryptStream(f.key, kIv, f.plain, pattern)), ToHex(expected)) << f.name << " chunk " << pattern[0];
    }
  }
}

TEST_P(CryptoTest, DecryptionStreamOpensTheFixturesInAnyChunking) {
  for (const auto& f : StreamFixtures()) {
    const Bytes stream = Concat({kIv, f.cipher, f.tag});
    for (const auto& pattern : kChunkings) {
      const Opened opened = DecryptStream(f.key, stream, pattern);
      EXPECT_EQ(opened.status, SEC_SUCCESS) << f.name << " chunk " << pattern[0];
      EXPECT_EQ(ToHex(opened.plain), ToHex(f.plain)) << f.name << " chunk " << pattern[0];
    }
  }
}

TEST_P(CryptoTest, StreamsRoundTripEveryLengthAndChunking) {
  std::mt19937 rng(11);
  Bytes key(32);
  for (auto& b : key) b = static_cast<uint8_t>(rng());
  // Takes each length from 0 to 70, past the first SHA-1 block and several AES blocks, and then
  // steps of 37 up to 292 to keep the run short.
  for (size_t length = 0; length <= 300; length += (length < 70 ? 1 : 37)) {
    Bytes plain(length);
    for (auto& b : plain) b = static_cast<uint8_t>(rng());
    // The stream made in one update is the reference. Each other chunking must reproduce it
    // exactly and also open it.
    const Bytes stream = EncryptStream(key, kIv, plain, {SIZE_MAX});
    ASSERT_EQ(stream.size(), 16 + 16 * (length / 16 + 1) + 20);
    for (const auto& pattern : kChunkings) {
      EXPECT_EQ(EncryptStream(key, kIv, plain, pattern), stream) << length;
      const Opened opened = DecryptStream(key, stream, pattern);
      EXPECT_EQ(opened.status, SEC_SUCCESS) << length;
      EXPECT_EQ(opened.plain, plain) << length;
    }
  }
}

TEST_P(CryptoTest, EncryptionUpdateHoldsBackAndTraces) {
  // The first update writes the IV and the whole blocks it can release. 17 bytes give 16 + 16 = 32
  // with 1 held, and 100 give 16 + 96 = 112 with 4 held. Exactly 16 bytes are held back entirely,
  // so only the IV comes out, whereas 32 leave nothing held.
  const struct {
    uint32_t length, held, written;
  } cases[] = {{0, 0, 16}, {5, 5, 16}, {16, 16, 16}, {17, 1, 32}, {32, 0, 48}, {64, 0, 80}, {100, 4, 112}};
  for (const auto& c : cases) {
    SecStreamContext* ctx = SecEncryptInit(kK2.data(), kIv.data());
    // The input is one byte longer than needed so that its pointer is not null for length 0.
    Bytes in(c.length + 1), out(c.length + 32);
    uint32_t written = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(SecEncryptBlockUpdate(ctx, in.data(), c.length, out.data(), &written), SEC_SUCCESS);
    // Each successful update prints its held-back count to standard output. The text is compared
    // exactly, with the blank before the line break.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "SecEecryptBlockUpdate " + std::to_string(c.held) + " \n");
    EXPECT_EQ(written, c.written);
    EXPECT_EQ(ctx->heldBackCount, static_cast<int32_t>(c.held));
    uint8_t last[SEC_ENCRYPT_FINAL_MAX];
    EXPECT_EQ(SecEncryptFinal(ctx, last, &written), SEC_SUCCESS);
    // Final pads what is held to a whole number of blocks and adds the 20-byte tag. A full held
    // block needs another block of padding, 32 + 20 = 52; anything less gives 16 + 20 = 36.
    EXPECT_EQ(written, (c.held == 16 ? 32u : 16u) + 20u);
  }
}

TEST_P(CryptoTest, DecryptionUpdateHoldsBackOneBlockAndTheTag) {
  const StreamFixture f = StreamFixtures()[0];
  const Bytes stream = Concat({kIv, f.cipher, f.tag});  // 16 + 80 + 20 bytes
  // After the 16-byte IV the last 36 bytes are held, since they may be the padded final block and
  // the tag. 68 bytes leave 52 after the IV, so 16 come out and 36 stay. 83 leave 67, and
  // releasing two blocks would keep only 35, so one comes out and 51 stay. Before the IV is
  // complete its own bytes count as held.
  const struct {
    size_t length;
    int32_t held;
    uint32_t written;
  } cases[] = {{10, 10, 0}, {16, 0, 0}, {51, 35, 0}, {52, 36, 0}, {68, 36, 16}, {83, 51, 16}, {116, 36, 64}};
  for (const auto& c : cases) {
    SecStreamContext* ctx = SecDecryptInit(kK2.data());
    Bytes out(c.length + 16);
    uint32_t written = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(SecDecryptBlockUpdate(ctx, stream.data(), static_cast<uint32_t>(c.length), out.data(), &written),
              SEC_SUCCESS);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "SecDecryptBlockUpdate " + std::to_string(c.held) + " \n");
    EXPECT_EQ(written, c.written) << c.length;
    EXPECT_EQ(Bytes(out.begin(), out.begin() + written), Bytes(f.plain.begin(), f.plain.begin() + written));
    // Called only to release the context. Most of these streams are cut short, so the status is of
    // no interest.
    SecDecryptFinal(ctx, out.data(), &written);
  }
}

TEST_P(CryptoTest, DecryptionFailures) {
  const StreamFixture f = StreamFixtures()[2];
  const Bytes good = Concat({kIv, f.cipher, f.tag});
  Bytes flippedLast = good;
  flippedLast.back() ^= 1;
  Bytes flippedCipher = good;
  // Index 20 is the fifth ciphertext byte, after the 16 bytes of IV. The change is found only
  // through the tag of the altered plaintext.
  flippedCipher[20] ^= 0x80;
  const Bytes otherKey = Counting(1, 32);

  // A stream needs at least an IV and a tag, 16 + 20 = 36 bytes. One of 35 is too short to check,
  // while at 36 the last 20 bytes are taken as the tag and fail to match. The block-truncated
  // stream also has 36 bytes, but carries the tag of a 5-byte message where the plaintext is now
  // empty.
  const struct {
    const char* name;
    Bytes key, stream;
    int32_t status;
  } cases[] = {
      {"empty", kK2, {}, SEC_ERR_SHORT_STREAM},
      {"IV only", kK2, kIv, SEC_ERR_SHORT_STREAM},
      {"35 bytes", kK2, Bytes(good.begin(), good.begin() + 35), SEC_ERR_SHORT_STREAM},
      {"36 bytes", kK2, Bytes(good.begin(), good.begin() + 36), SEC_ERR_TAG_MISMATCH},
      {"last byte changed", kK2, flippedLast, SEC_ERR_TAG_MISMATCH},
      {"ciphertext changed", kK2, flippedCipher, SEC_ERR_TAG_MISMATCH},
      {"other key", otherKey, good, SEC_ERR_TAG_MISMATCH},
      {"truncated by a block", kK2, Concat({kIv, f.tag}), SEC_ERR_TAG_MISMATCH},
  };
  for (const auto& c : cases) {
    for (const auto& pattern : kChunkings) {
      EXPECT_EQ(DecryptStream(c.key, c.stream, pattern).status, c.status) << c.name << " chunk " << pattern[0];
    }
  }

  // 36 bytes of IV and the tag of the empty message: no block, an empty plaintext that authenticates.
  uint8_t emptyTag[SHA1_DIGEST_SIZE];
  uint8_t dummy = 0;
  ASSERT_EQ(HmacSha1(kK2.data(), kK2.size(), &dummy, 0, emptyTag), SEC_SUCCESS);
  // The tag here is computed over no bytes at all, which shows that the IV is not part of the
  // authenticated data.
  const Opened bare = DecryptStream(kK2, Concat({kIv, Bytes(emptyTag, emptyTag + 20)}), {SIZE_MAX});
  EXPECT_EQ(bare.status, SEC_SUCCESS);
  EXPECT_TRUE(bare.plain.empty());
}

TEST_P(CryptoTest, UnpaddingIsLax) {
  Aes256Schedule enc;
  Aes256ExpandEncryptKey(kK2.data(), &enc);
  uint8_t dummy = 0;

  // A last byte larger than the decrypted bytes leaves an empty plaintext.
  Bytes block = Concat({Repeat('x', 15), Bytes{0x40}});
  Bytes chain = kIv;
  Bytes cipher = block;
  // Encrypts the block directly instead of through the stream functions, which would add proper
  // padding. After decryption its last byte is 0x40, a padding length of 64 where only 16 bytes
  // exist.
  Aes256CbcEncrypt(enc, chain.data(), cipher.data(), 16);
  uint8_t tagOfBlock[20], tagOfNothing[20];
  HmacSha1(kK2.data(), 32, block.data(), block.size(), tagOfBlock);
  HmacSha1(kK2.data(), 32, &dummy, 0, tagOfNothing);
  Opened opened = DecryptStream(kK2, Concat({kIv, cipher, Bytes(tagOfBlock, tagOfBlock + 20)}), {SIZE_MAX});
  // The tag over the 16 decrypted bytes fails and the tag over nothing, below, succeeds. Together
  // they show that the whole block is dropped before the HMAC is finished.
  EXPECT_EQ(opened.status, SEC_ERR_TAG_MISMATCH);
  EXPECT_TRUE(opened.plain.empty());
  opened = DecryptStream(kK2, Concat({kIv, cipher, Bytes(tagOfNothing, tagOfNothing + 20)}), {1});
  EXPECT_EQ(opened.status, SEC_SUCCESS);
  EXPECT_TRUE(opened.plain.empty());

  // Bytes between the last whole block and the tag are ignored.
  const StreamFixture f = StreamFixtures()[2];
  for (const auto& pattern : kChunkings) {
    // Of the 41 bytes after the IV the last 20 are the tag. The other 21 hold one whole block and
    // 5 bytes over, which reach neither the plaintext nor the HMAC.
    opened = DecryptStream(kK2, Concat({kIv, f.cipher, FromHex("0102030405"), f.tag}), pattern);
    EXPECT_EQ(opened.status, SEC_SUCCESS);
    EXPECT_EQ(opened.plain, f.plain);
  }
}

TEST_P(CryptoTest, MissingArgumentsChangeNothing) {
  uint8_t buffer[64] = {};
  uint32_t length = 0;
  EXPECT_EQ(SecEncryptInit(nullptr, kIv.data()), nullptr);
  EXPECT_EQ(SecEncryptInit(kK2.data(), nullptr), nullptr);
  EXPECT_EQ(SecDecryptInit(nullptr), nullptr);

  // Refused calls must print no trace. The encrypting update reports a missing context as
  // SEC_ERR_INVALID_INPUT, unlike the other three functions.
  testing::internal::CaptureStdout();
  EXPECT_EQ(SecEncryptBlockUpdate(nullptr, buffer, 1, buffer, &length), SEC_ERR_INVALID_INPUT);
  EXPECT_EQ(SecDecryptBlockUpdate(nullptr, buffer, 1, buffer, &length), SEC_ERR_NULL_ARGUMENT);
  EXPECT_EQ(SecEncryptFinal(nullptr, buffer, &length), SEC_ERR_NULL_ARGUMENT);
  EXPECT_EQ(SecDecryptFinal(nullptr, buffer, &length), SEC_ERR_NULL_ARGUMENT);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  // The context survives failed updates; the stream is still the fixture.
  const StreamFixture f = StreamFixtures()[2];
  SecStreamContext* enc = SecEncryptInit(kK2.data(), kIv.data());
  EXPECT_EQ(SecEncryptBlockUpdate(enc, nullptr, 1, buffer, &length), SEC_ERR_INVALID_INPUT);
  EXPECT_EQ(SecEncryptBlockUpdate(enc, f.plain.data(), 5, nullptr, &length), SEC_ERR_INVALID_INPUT);
  EXPECT_EQ(SecEncryptBlockUpdate(enc, f.plain.data(), 5, buffer, nullptr), SEC_ERR_INVALID_INPUT);
  // This is the first update that succeeds, so it must still write the IV: 16 bytes out and the 5
  // message bytes held. Final then puts 16 + 20 bytes behind them, 52 in all.
  ASSERT_EQ(SecEncryptBlockUpdate(enc, f.plain.data(), 5, buffer, &length), SEC_SUCCESS);
  ASSERT_EQ(length, 16u);
  ASSERT_EQ(SecEncryptFinal(enc, buffer + 16, &length), SEC_SUCCESS);
  EXPECT_EQ(ToHex(buffer, 52), ToHex(Concat({kIv, f.cipher, f.tag})));

  SecStreamContext* dec = SecDecryptInit(kK2.data());
  EXPECT_EQ(SecDecryptBlockUpdate(dec, nullptr, 1, buffer, &length), SEC_ERR_NULL_ARGUMENT);
  EXPECT_EQ(SecDecryptBlockUpdate(dec, buffer, 1, nullptr, &length), SEC_ERR_NULL_ARGUMENT);
  EXPECT_EQ(SecDecryptBlockUpdate(dec, buffer, 1, buffer, nullptr), SEC_ERR_NULL_ARGUMENT);
  EXPECT_EQ(dec->heldBackCount, 0);

  // Final releases its context even when its output is missing (LeakSanitizer checks).
  EXPECT_EQ(SecDecryptFinal(dec, nullptr, &length), SEC_ERR_NULL_ARGUMENT);
  // The context is created in the call itself and no pointer to it is kept, so Final is the only
  // place that can release it.
  EXPECT_EQ(SecEncryptFinal(SecEncryptInit(kK2.data(), kIv.data()), buffer, nullptr), SEC_ERR_NULL_ARGUMENT);
}

// Lengths whose output cannot be counted in 32 bits are refused before any byte is touched: the buffers
// here are far shorter than the lengths claimed.
TEST_P(CryptoTest, LengthsNearTheIntegerLimitAreRefused) {
  uint8_t small[64] = {};
  uint32_t length = 0;
  SecStreamContext* enc = SecEncryptInit(kK2.data(), kIv.data());
  // With the 16-byte IV added, this length already exceeds 32 bits: 4294967287 + 16 is more than
  // 2^32. The started flag below must still be 0, so the refusal comes before the IV is written.
  EXPECT_EQ(SecEncryptBlockUpdate(enc, small, UINT32_MAX - 8, small, &length), SEC_ERR_INVALID_INPUT);
  EXPECT_EQ(SecEncryptBlockUpdate(enc, small, UINT32_MAX, small, &length), SEC_ERR_INVALID_INPUT);
  EXPECT_EQ(enc->started, 0u);
  EXPECT_EQ(SecEncryptFinal(enc, small, &length), SEC_SUCCESS);

  SecStreamContext* dec = SecDecryptInit(kK2.data());
  // IV plus 51 bytes held back: one more byte-count of 2^32 - 1 would release 2^32 bytes.
  Bytes head(16 + 51, 0x5a);
  // 51 is the most that can stay held: a 52nd byte would leave 36 behind a complete block and
  // release it. This puts the next call at the extreme of the size calculation.
  ASSERT_EQ(SecDecryptBlockUpdate(dec, head.data(), static_cast<uint32_t>(head.size()), small, &length), SEC_SUCCESS);
  ASSERT_EQ(length, 0u);
  ASSERT_EQ(dec->heldBackCount, 51);
  EXPECT_EQ(SecDecryptBlockUpdate(dec, small, UINT32_MAX, small, &length), SEC_ERR_NULL_ARGUMENT);
  EXPECT_EQ(dec->heldBackCount, 51);
  EXPECT_EQ(SecDecryptFinal(dec, small, &length), SEC_ERR_TAG_MISMATCH);
}

// Takes the context by reference because generating an IV changes it; two calls in a row give
// different values.
std::string IvHex(IvGeneratorContext& ctx) {
  uint8_t iv[IV_SIZE];
  EXPECT_EQ(SecGenerateIv(iv, &ctx), SEC_SUCCESS);
  return ToHex(iv, sizeof(iv));
}

// A zeroed context with only the magic set is a known starting state, so the IVs that follow can
// be compared with fixed values. Without the magic the generator refuses the context.
IvGeneratorContext FreshGenerator() {
  IvGeneratorContext ctx;
  std::memset(&ctx, 0, sizeof(ctx));
  ctx.magic = IV_GENERATOR_MAGIC;
  return ctx;
}

// Passed to IvGeneratorStir in place of a changing counter, so that the stirred pool and the IV
// made from it are the same on each run.
uint64_t FixedCounter() { return 0xaabbccdd11223344ull; }

TEST_P(CryptoTest, IvGeneratorGoldenValues) {
  IvGeneratorContext ctx = FreshGenerator();
  EXPECT_EQ(IvHex(ctx), "3c585604e87f855973731fea83e21fab");
  EXPECT_EQ(IvHex(ctx), "0aaf76f425c6e0f43a36197de768e67d");

  ctx = FreshGenerator();
  ASSERT_EQ(IvGeneratorMix(&ctx, Counting(0, 32).data(), 32), SEC_SUCCESS);
  EXPECT_EQ(ctx.filled, 32u);
  EXPECT_EQ(IvHex(ctx), "1fcd6f68d4f58d0145f28ba171ed0779");

  ctx = FreshGenerator();
  ASSERT_EQ(IvGeneratorMix(&ctx, Counting(0, 160).data(), 160), SEC_SUCCESS);
  // After 160 bytes the write position is back at 0 while filled stays at 160, so the position
  // alone cannot tell a full pool from an empty one.
  EXPECT_EQ(ctx.position, 0u);
  EXPECT_EQ(ctx.filled, 160u);
  EXPECT_EQ(IvHex(ctx), "8b2b5125c13288a642842cad4c882a09");

  ctx = FreshGenerator();
  ASSERT_EQ(IvGeneratorStir(&ctx, FixedCounter), SEC_SUCCESS);
  EXPECT_EQ(ctx.position, 32u);
  EXPECT_EQ(IvHex(ctx), "14a008a971e9a91d70ce1cd313040a90");
}

TEST_P(CryptoTest, IvGeneratorRefusesBadContexts) {
  uint8_t iv[IV_SIZE];
  IvGeneratorContext ctx = FreshGenerator();
  // Replaces only the magic. The same damage is reported differently by the two functions, so each
  // code is checked on its own.
  std::memcpy(&ctx.magic, "EEEF", 4);
  EXPECT_EQ(IvGeneratorStir(&ctx, FixedCounter), SEC_ERR_BAD_GENERATOR);
  EXPECT_EQ(SecGenerateIv(iv, &ctx), SEC_ERR_INVALID_INPUT);
  EXPECT_EQ(IvGenerator(nullptr, iv, sizeof(iv)), SEC_ERR_NULL_ARGUMENT);
  EXPECT_EQ(SecGenerateIv(nullptr, nullptr), SEC_ERR_NULL_ARGUMENT);

  ctx = FreshGenerator();
  // position is an index into the pool, so the pool size is already one too far. filled is a
  // count, and is tested with one more than the size. The context is rebuilt each time so that
  // only one field is wrong.
  ctx.position = IV_POOL_SIZE;
  EXPECT_EQ(IvGeneratorStir(&ctx, FixedCounter), SEC_ERR_NULL_ARGUMENT);
  EXPECT_EQ(SecGenerateIv(iv, &ctx), SEC_ERR_NULL_ARGUMENT);
  ctx = FreshGenerator();
  ctx.filled = IV_POOL_SIZE + 1;
  EXPECT_EQ(SecGenerateIv(iv, &ctx), SEC_ERR_NULL_ARGUMENT);
}

TEST_P(CryptoTest, FreshIvsDiffer) {
  uint8_t a[IV_SIZE], b[IV_SIZE];
  // A null context is accepted here, unlike a null output buffer. The values cannot be predicted,
  // so the test can only ask that two of them differ.
  ASSERT_EQ(SecGenerateIv(a, nullptr), SEC_SUCCESS);
  ASSERT_EQ(SecGenerateIv(b, nullptr), SEC_SUCCESS);
  EXPECT_NE(ToHex(a, sizeof(a)), ToHex(b, sizeof(b)));
}

}  // namespace
