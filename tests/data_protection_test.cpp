// CryptProtectData / CryptUnprotectData over the per-user key file in the object root.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <algorithm>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/DataProtection.h"
#include "platform/DataProtectionKey.h"
#include "platform/base.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<BYTE>;

// Exercises sealing and opening of byte blobs through CryptProtectData and CryptUnprotectData,
// along with the key file they depend on. The tests reach the API mostly through Protect and
// Unprotect, which wrap vectors as blobs, copy the result out and release the API's buffer. The
// fixture points ZYNMQT_ROOT at a directory named after the running test, so each starts with no
// key, provided that directory is new. The first successful Protect creates the key file, so tests
// that inspect or damage it seal something first.
DATA_BLOB Blob(Bytes& b) { return DATA_BLOB{static_cast<DWORD>(b.size()), b.empty() ? nullptr : b.data()}; }

// Protects `plain`; empty on failure.
Bytes Protect(Bytes plain) {
  // The blob only points into `plain`, which is taken by value and so stays alive for the whole
  // call.
  DATA_BLOB in = Blob(plain);
  DATA_BLOB out{};
  if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) return {};
  // The output buffer belongs to the caller: copy it first, then release it with LocalFree.
  Bytes sealed(out.pbData, out.pbData + out.cbData);
  LocalFree(out.pbData);
  return sealed;
}

// Unprotects `sealed`; the last error when it fails (0 on success).
DWORD Unprotect(Bytes sealed, Bytes* plain) {
  DATA_BLOB in = Blob(sealed);
  // The size of 7 is a marker no failing call may touch. A zeroed blob could not tell "left alone"
  // from "reset to zero".
  DATA_BLOB out{7, nullptr};
  SetLastError(0);
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    EXPECT_EQ(out.cbData, 7u) << "output changed on failure";
    EXPECT_EQ(out.pbData, nullptr);
    return GetLastError();
  }
  plain->assign(out.pbData, out.pbData + out.cbData);
  LocalFree(out.pbData);
  return 0;
}

fs::path KeyFile() { return fs::path(zyn::DataProtectionKeyPath()); }

Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Each test gets an object root of its own below the process's, so no key file is shared between tests.
class DataProtection : public testing::Test {
 protected:
  void SetUp() override {
    processRoot_ = std::getenv("ZYNMQT_ROOT");
    UseRoot(testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  // The roots go with their key files, so that a repeated run starts without them.
  void TearDown() override {
    setenv("ZYNMQT_ROOT", processRoot_.c_str(), 1);
    for (const fs::path& root : used_) fs::remove_all(root);
  }

  void UseRoot(const std::string& name) {
    root_ = fs::path(processRoot_) / name;
    fs::create_directories(root_);
    setenv("ZYNMQT_ROOT", root_.c_str(), 1);
    used_.push_back(root_);
  }

  std::string processRoot_;
  fs::path root_;
  std::vector<fs::path> used_;
};

TEST_F(DataProtection, SealedBlobsOpenForTheSameUser) {
  // Covers empty input and both sides of 16 bytes. Even the empty input must give more than 32
  // sealed bytes.
  for (size_t length : {0, 1, 15, 16, 32, 100}) {
    Bytes plain(length);
    for (size_t i = 0; i < length; ++i) plain[i] = static_cast<BYTE>(0x41 + i);
    const Bytes sealed = Protect(plain);
    ASSERT_GT(sealed.size(), 32u) << length;
    // An empty pattern is found in any sequence and a single byte can turn up by chance, so only
    // the lengths from 15 up are searched for.
    if (length >= 8) {
      EXPECT_EQ(std::search(sealed.begin(), sealed.end(), plain.begin(), plain.end()), sealed.end());
    }
    Bytes opened;
    ASSERT_EQ(Unprotect(sealed, &opened), 0u) << length;
    EXPECT_EQ(opened, plain);
  }
  EXPECT_NE(Protect(Bytes(32, 1)), Protect(Bytes(32, 1))) << "each blob has its own IV";
}

TEST_F(DataProtection, KeyFileIsPrivateToTheUser) {
  ASSERT_FALSE(Protect(Bytes(32, 9)).empty());
  const fs::path key = KeyFile();
  // rfind from position 0 matches only a prefix. The added slash keeps a sibling such as "rootX"
  // from passing for "root".
  EXPECT_EQ(key.string().rfind(root_.string() + "/", 0), 0u) << key;
  ASSERT_TRUE(fs::is_regular_file(key));
  EXPECT_EQ(fs::file_size(key), 32u);
  // The mask drops bits outside the owner, group and others permissions, leaving exactly 0600 here
  // and 0700 for the directory.
  EXPECT_EQ(fs::status(key).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(key.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);

  const Bytes first = ReadFile(key);
  ASSERT_FALSE(Protect(Bytes(3, 1)).empty());
  EXPECT_EQ(ReadFile(key), first) << "the key is created once";
  EXPECT_EQ(std::distance(fs::directory_iterator(key.parent_path()), {}), 1) << "no temporary files left";
}

TEST_F(DataProtection, AChangedOrShortBlobFails) {
  const Bytes plain(40, 0x5a);
  const Bytes sealed = Protect(plain);
  ASSERT_FALSE(sealed.empty());
  Bytes opened;
  for (size_t i = 0; i < sealed.size(); ++i) {
    Bytes changed = sealed;
    // Flipping one bit guarantees the byte differs, so each position of the blob is tested by
    // itself.
    changed[i] ^= 0x01;
    EXPECT_EQ(Unprotect(changed, &opened), static_cast<DWORD>(ERROR_INVALID_DATA)) << i;
  }
  // Cuts the blob to nothing, to 32 bytes, and by 1 and 16 bytes at the end. Length 0 reaches the
  // API as a null pointer with size 0.
  for (size_t length : {size_t{0}, size_t{32}, sealed.size() - 1, sealed.size() - 16})
    EXPECT_EQ(Unprotect(Bytes(sealed.begin(), sealed.begin() + length), &opened), static_cast<DWORD>(ERROR_INVALID_DATA));
  EXPECT_EQ(Unprotect(plain, &opened), static_cast<DWORD>(ERROR_INVALID_DATA)) << "raw data is no blob";
}

// Another user has another key file: a blob sealed under one key never opens under another.
TEST_F(DataProtection, ABlobDoesNotOpenUnderAnotherKey) {
  const Bytes sealed = Protect(Bytes(32, 0x77));
  ASSERT_FALSE(sealed.empty());
  Bytes opened;
  // The new root has no key file until the Protect below creates one, so the order of these steps
  // separates "no key" from "wrong key".
  UseRoot("other user");
  EXPECT_EQ(Unprotect(sealed, &opened), static_cast<DWORD>(ERROR_INVALID_DATA)) << "no key";
  ASSERT_FALSE(Protect(Bytes(1, 0)).empty());  // this user's own key
  EXPECT_EQ(Unprotect(sealed, &opened), static_cast<DWORD>(ERROR_INVALID_DATA)) << "another key";
  // Opening the same blob again under the first root shows that the failures came from the key and
  // not from a damaged blob.
  UseRoot(testing::UnitTest::GetInstance()->current_test_info()->name());
  EXPECT_EQ(Unprotect(sealed, &opened), 0u);
}

TEST_F(DataProtection, KeyFileOthersCouldReadIsRefused) {
  const Bytes sealed = Protect(Bytes(32, 0x77));
  ASSERT_FALSE(sealed.empty());
  // Adds to the existing mode, taking 0600 to 0644.
  fs::permissions(KeyFile(), fs::perms::group_read | fs::perms::others_read, fs::perm_options::add);
  DATA_BLOB in{1, const_cast<BYTE*>(sealed.data())};
  DATA_BLOB out{};
  EXPECT_FALSE(CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  Bytes opened;
  EXPECT_NE(Unprotect(sealed, &opened), 0u);

  // Restores exactly 0600, so the next refusal can only come from the file's length.
  fs::permissions(KeyFile(), fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  // The temporary stream closes at the end of the statement, so the extra byte is in the file
  // before Protect reads it.
  std::ofstream(KeyFile(), std::ios::binary | std::ios::app) << "x";  // 33 bytes
  EXPECT_TRUE(Protect(Bytes(1, 0)).empty());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
}

TEST_F(DataProtection, ConcurrentFirstUsesAgreeOnOneKey) {
  // Sized before the threads start, so each writes its own element without a lock and nothing is
  // reallocated.
  std::vector<Bytes> sealed(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < sealed.size(); ++i)
    threads.emplace_back([&sealed, i] { sealed[i] = Protect(Bytes(10, static_cast<BYTE>(i))); });
  // All writes to `sealed` must be finished before the loop below reads it.
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < sealed.size(); ++i) {
    Bytes opened;
    // Opening uses the key file left on disk, so a thread that had sealed under a different key
    // would fail here.
    ASSERT_EQ(Unprotect(sealed[i], &opened), 0u) << i;
    EXPECT_EQ(opened, Bytes(10, static_cast<BYTE>(i)));
  }
}

TEST_F(DataProtection, BadArgumentsSetTheLastError) {
  Bytes data(4, 1);
  DATA_BLOB in = Blob(data);
  DATA_BLOB entropy = Blob(data);
  DATA_BLOB out{};
  // Each call is held in a lambda so that it runs inside the loop, after the last error is
  // cleared. The entropy case for unprotect passes plain data as its input yet expects
  // ERROR_NOT_SUPPORTED, so the arguments must be checked before the blob's content.
  const struct {
    const char* name;
    std::function<BOOL()> call;
    DWORD error;
  } cases[] = {
      {"no input", [&] { return CryptProtectData(nullptr, nullptr, nullptr, nullptr, nullptr, 0, &out); },
       ERROR_INVALID_PARAMETER},
      {"no output", [&] { return CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, 0, nullptr); },
       ERROR_INVALID_PARAMETER},
      {"entropy", [&] { return CryptProtectData(&in, nullptr, &entropy, nullptr, nullptr, 0, &out); },
       ERROR_NOT_SUPPORTED},
      {"description", [&] { return CryptProtectData(&in, u"text", nullptr, nullptr, nullptr, 0, &out); },
       ERROR_NOT_SUPPORTED},
      {"machine flag", [&] { return CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, 0x4, &out); },
       ERROR_INVALID_PARAMETER},
      {"unprotect no input", [&] { return CryptUnprotectData(nullptr, nullptr, nullptr, nullptr, nullptr, 0, &out); },
       ERROR_INVALID_PARAMETER},
      {"unprotect no output", [&] { return CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, 0, nullptr); },
       ERROR_INVALID_PARAMETER},
      {"unprotect entropy", [&] { return CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, 0, &out); },
       ERROR_NOT_SUPPORTED},
  };
  for (const auto& c : cases) {
    // Keeps an error left by the previous case from satisfying this one.
    SetLastError(0);
    EXPECT_FALSE(c.call()) << c.name;
    EXPECT_EQ(GetLastError(), c.error) << c.name;
  }
  // The cases share `out`, so one check at the end shows that none left a buffer in it.
  EXPECT_EQ(out.pbData, nullptr);
}

}  // namespace
