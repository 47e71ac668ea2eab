// The shopping tasks: the per-host offer switch in the registry (with a clock of the test's own), the coupon
// store and its task, and the clipboard copy, each carried as the pipe carries it; then the IService methods
// through a broker in this process.
#include "RemoteTasks.pb.h"
#include "broker/Messages.h"
#include "broker/TaskFactory.h"
#include "core/LocalServer.h"
#include "module/zynMqtIEBrokerModule.h"
#include "pageservices/BazarkitDomainStateTask.h"
#include "pageservices/CopyTextIntoClipboardTask.h"
#include "pageservices/CouponDataTask.h"
#include "pageservices/CouponStore.h"
#include "platform/clipboard.h"
#include "platform/registry.h"
#include "tests/support/InProcessBroker.h"
#include "tests/support/RegistryRead.h"
#include "tests/support/TaskExchange.h"
#include "tests/support/TestProcess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using remote::task::Task;

using zyntest::Carry;
using zyntest::Exchange;
using zyntest::Tab;

// ---- the offer switch per host ----

std::atomic<int64_t> g_now{1700000000};
// The clock is passed as a plain function pointer and cannot carry state, so the time it returns
// sits in a global that the tests move.
int64_t TestClock() { return g_now.load(); }

void ForgetBazarKitStates() { zyntest::DeleteProductKey(u"BazarKit"); }

class BazarKitTest : public ::testing::Test {
 protected:
  // Deletes the stored times before each test, so every host starts as never switched off, and
  // sets the clock back to the same start.
  void SetUp() override {
    ForgetBazarKitStates();
    g_now = 1700000000;
    SetBazarKitClockForTests(&TestClock);
  }
  // Takes the test clock out again, so that later tests in this process do not run on a frozen
  // time.
  void TearDown() override { SetBazarKitClockForTests(nullptr); }

  // The answer for `url`: the tab's state after the exchange (it starts at 7 to show it was written).
  static LONG Enabled(const char16_t* url, HRESULT execute = S_OK) {
    Tab<BazarkitDomainStateTask> tab;
    tab.SetUrl(url);
    tab.SetCommand(BazarkitDomainStateTask::kGet);
    const Exchange exchange = Carry(tab);
    EXPECT_EQ(exchange.execute, execute);
    EXPECT_EQ(exchange.process, S_OK);
    LONG state = 7;
    EXPECT_EQ(tab.GetState(&state), S_OK);
    return state;
  }
  static HRESULT Disable(const char16_t* domain) {
    Tab<BazarkitDomainStateTask> tab;
    tab.SetUrl(domain);
    tab.SetCommand(BazarkitDomainStateTask::kSet);
    const Exchange exchange = Carry(tab);
    EXPECT_EQ(exchange.process, SUCCEEDED(exchange.execute) ? S_OK : E_FAIL) << "a change not made fails";
    remote::task::BazarKitDomainStateResponse response;
    EXPECT_TRUE(ParseFromVector(response, exchange.reply));
    EXPECT_EQ(response.success(), SUCCEEDED(exchange.execute));
    return exchange.execute;
  }
  static long long Stored(const char16_t* name) {
    CRegKey key;
    DWORD value = 0;
    if (key.Open(HKEY_CURRENT_USER, kBazarKitKeyPath, KEY_READ) != ERROR_SUCCESS) return -1;
    return key.QueryDWORDValue(name, value) == ERROR_SUCCESS ? value : -1;
  }
};

TEST_F(BazarKitTest, AHostIsOffFor86400000SecondsAfterASet) {
  const int64_t t = g_now.load();
  EXPECT_FALSE(zyntest::KeyExists(HKEY_CURRENT_USER, kBazarKitKeyPath));
  EXPECT_EQ(Enabled(u"http://www.shop.de/x"), 1) << "never set, no key";

  ASSERT_EQ(Disable(u"shop.de"), S_OK);
  EXPECT_EQ(Stored(u"shop.de"), t + kBazarKitDisableSeconds);
  struct Step {
    int64_t at;
    const char16_t* url;
    LONG enabled;
  };
  const Step steps[] = {
      {t, u"http://www.shop.de/x", 0},
      {t, u"https://SHOP.DE/cart?id=1", 0},
      {t, u"http://other.de/", 1},
      {t + kBazarKitDisableSeconds - 1, u"http://shop.de/", 0},
      {t + kBazarKitDisableSeconds, u"http://shop.de/", 0},
      {t + kBazarKitDisableSeconds + 1, u"http://shop.de/", 1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.at - t);
    g_now = step.at;
    EXPECT_EQ(Enabled(step.url), step.enabled);
  }

  g_now = t + 1000;
  ASSERT_EQ(Disable(u"shop.de"), S_OK);
  EXPECT_EQ(Stored(u"shop.de"), t + 1000 + kBazarKitDisableSeconds) << "a second set moves the time on";
  // One second after the first set would have run out. The host is still off, because the second
  // set replaced the end time with one 1000 seconds later.
  g_now = t + kBazarKitDisableSeconds + 1;
  EXPECT_EQ(Enabled(u"http://shop.de/"), 0);
}

TEST_F(BazarKitTest, StarSwitchesEveryHostOffAndTheLaterTimeCounts) {
  const int64_t t = g_now.load();
  ASSERT_EQ(Disable(u"shop.de"), S_OK);
  g_now = t + 500;
  ASSERT_EQ(Disable(u"*"), S_OK);
  EXPECT_EQ(Stored(u"*"), t + 500 + kBazarKitDisableSeconds);
  // The host's own entry ended a second ago, but the star's runs for another 499 seconds and still
  // covers it. A lookup that stopped at the host's entry would answer 1 here.
  g_now = t + kBazarKitDisableSeconds + 1;
  EXPECT_EQ(Enabled(u"http://any.test/"), 0);
  EXPECT_EQ(Enabled(u"http://shop.de/"), 0) << "the star's later time wins over the host's";
  g_now = t + 500 + kBazarKitDisableSeconds + 1;
  EXPECT_EQ(Enabled(u"http://shop.de/"), 1);
  EXPECT_EQ(Enabled(u"http://any.test/"), 1);
}

TEST_F(BazarKitTest, OnlyTheLow32BitsOfTheTimeAreStoredAndAnUnreadableValueCountsAsNone) {
  // The clock stands 10 below the highest 32-bit number. Adding the period runs past 2^32, and
  // what remains in the registry is the period minus 11.
  g_now = 0xFFFFFFFFll - 10;
  ASSERT_EQ(Disable(u"wrap.test"), S_OK);
  EXPECT_EQ(Stored(u"wrap.test"), (0xFFFFFFFFll - 10 + kBazarKitDisableSeconds) & 0xFFFFFFFFll);

  CRegKey key;
  ASSERT_EQ(key.Create(HKEY_CURRENT_USER, kBazarKitKeyPath), ERROR_SUCCESS);
  // Both values would lie far ahead of the clock if they were taken as times. Since neither is a
  // DWORD, they count as no entry and the hosts stay enabled.
  ASSERT_EQ(key.SetStringValue(u"text.test", u"4294967295"), ERROR_SUCCESS);
  const ULONGLONG big = ~0ull;
  ASSERT_EQ(key.SetQWORDValue(u"qword.test", big), ERROR_SUCCESS);
  g_now = 1700000000;
  EXPECT_EQ(Enabled(u"http://text.test/"), 1);
  EXPECT_EQ(Enabled(u"http://qword.test/"), 1);
}

TEST_F(BazarKitTest, AUrlWithoutAHostIsRefusedAndReadsAsNotEnabled) {
  // The broker refuses the address but still replies, with success false. The tab processes that
  // without error, and its state 0 replaces the 7 that the helper started with.
  EXPECT_EQ(Enabled(u"http://", E_INVALIDARG), 0) << "success false: the tab keeps its state 0";
  EXPECT_EQ(Enabled(u"", E_INVALIDARG), 0);
  EXPECT_EQ(Disable(u"http://"), E_INVALIDARG);
  // The host is checked before the key is created, so a refused set leaves no trace in the
  // registry.
  EXPECT_FALSE(zyntest::KeyExists(HKEY_CURRENT_USER, kBazarKitKeyPath));
}

TEST_F(BazarKitTest, AFailedWriteIsAnsweredAsNoSuccess) {
  zyntest::BrokenRegistry broken;
  const HRESULT hr = Disable(u"shop.de");
  EXPECT_TRUE(FAILED(hr));
  // The failure carries the registry's own error code, wrapped as a Win32 result, not a general
  // E_FAIL. Disable has already checked that the reply says no success.
  EXPECT_EQ(HRESULT_FACILITY(hr), FACILITY_WIN32);
}

TEST_F(BazarKitTest, RepliesTheTabCannotUse) {
  struct Case {
    const char* what;
    uint32_t command;
    std::string reply;
    HRESULT result;
    LONG state;
  };
  remote::task::BazarKitDomainStateResponse noEnabled;
  noEnabled.set_success(true);
  remote::task::BazarKitDomainStateResponse failed;
  failed.set_success(false);
  failed.set_enabled(true);
  const Case cases[] = {
      {"empty", BazarkitDomainStateTask::kGet, "", E_FAIL, 0},
      {"no success", BazarkitDomainStateTask::kGet, std::string("\x10\x01", 2), E_FAIL, 0},
      {"a get without enabled", BazarkitDomainStateTask::kGet, noEnabled.SerializeAsString(), E_FAIL, 0},
      {"a set needs no enabled", BazarkitDomainStateTask::kSet, noEnabled.SerializeAsString(), S_OK, 0},
      {"no success: the state stays", BazarkitDomainStateTask::kGet, failed.SerializeAsString(), S_OK, 0},
      {"a set that was not made fails", BazarkitDomainStateTask::kSet, failed.SerializeAsString(), E_FAIL, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tab<BazarkitDomainStateTask> tab;
    tab.SetCommand(c.command);
    tab.m_reply.assign(c.reply.begin(), c.reply.end());
    EXPECT_EQ(tab.ProcessTaskResonse(), c.result);
    LONG state = 9;
    tab.GetState(&state);
    EXPECT_EQ(state, c.state);
  }
}

TEST(ShoppingTasks, TasksWithoutTheirMessageOrNeededFieldsAreRefusedWithoutAReply) {
  // The first three cases below set only the type and leave out the message that belongs to it.
  // This one and noCode have their message but lack a field it needs: the command here, the code
  // there.
  Task noCommand;
  noCommand.set_type(Task::CouponData);
  noCommand.mutable_coupondata()->set_couponid(2);
  Task noCode;
  noCode.set_type(Task::CopyTextIntoClipboard);
  noCode.mutable_copytextintoclipboard();
  const Task cases[] = {[] {
                          Task t;
                          t.set_type(Task::BazarKitDomainState);
                          return t;
                        }(),
                        [] {
                          Task t;
                          t.set_type(Task::CouponData);
                          return t;
                        }(),
                        [] {
                          Task t;
                          t.set_type(Task::CopyTextIntoClipboard);
                          return t;
                        }(),
                        noCommand, noCode};
  for (const Task& task : cases) {
    SCOPED_TRACE(task.ShortDebugString());
    std::unique_ptr<RemoteTask> broker = CreateTask(task.type());
    ASSERT_NE(broker, nullptr);
    std::vector<uint8_t> reply;
    EXPECT_EQ(broker->Execute(task, &reply), E_INVALIDARG);
    // No reply at all, unlike a request with a bad value such as an address without a host, which
    // is answered with success false.
    EXPECT_TRUE(reply.empty());
  }
}

// ---- coupons ----

TEST(CouponStore, IdsStartAt2AndARefusedPutUsesOneUp) {
  CouponStore store;
  uint32_t id = 0;
  EXPECT_EQ(store.Add(u"a", &id), S_OK);
  EXPECT_EQ(id, 2u);
  id = 77;
  // The refused put uses up id 3, so the next one gets 4, and looking up 3 finds nothing.
  EXPECT_EQ(store.Add(u"", &id), E_INVALIDARG);
  EXPECT_EQ(id, 77u) << "not written";
  EXPECT_EQ(store.Add(u"b", &id), S_OK);
  EXPECT_EQ(id, 4u);

  CStringW text = u"untouched";
  EXPECT_EQ(store.Get(3, &text), E_FAIL);
  EXPECT_EQ(text, u"untouched");
  EXPECT_EQ(store.Get(2, &text), S_OK);
  EXPECT_EQ(text, u"a");
}

TEST(CouponStore, HoldsAtMost64MiBAndDropsTheOldestFirst) {
  // Each coupon costs its UTF-16 bytes and 64: `first` costs 32 MiB, a second of `chars` and "x" (66) the rest.
  constexpr size_t kHalf = 32u * 1024u * 1024u;
  const CStringW first(std::u16string((kHalf - 64) / 2, u'a'));
  constexpr size_t kFits = (kHalf - 64 - 66) / 2;  // the three are 64 MiB exactly
  struct Case {
    size_t chars;
    bool firstKept;
  };
  for (const Case& c : {Case{kFits + 1, false}, Case{kFits, true}}) {
    SCOPED_TRACE(c.chars);
    CouponStore store;
    uint32_t ids[3] = {};
    ASSERT_EQ(store.Add(first, &ids[0]), S_OK);
    ASSERT_EQ(store.Add(CStringW(std::u16string(c.chars, u'b')), &ids[1]), S_OK);
    ASSERT_EQ(store.Add(u"x", &ids[2]), S_OK);
    CStringW text = u"untouched";
    EXPECT_EQ(store.Get(ids[0], &text), c.firstKept ? S_OK : E_FAIL) << "the oldest goes first";
    if (!c.firstKept) {
      EXPECT_EQ(text, u"untouched") << "a dropped id reads as unknown";
    }
    for (uint32_t id : {ids[1], ids[2]}) EXPECT_EQ(store.Get(id, &text), S_OK) << id;
    if (!c.firstKept) continue;

    // Full to the byte: the next coupon drops the oldest; a large one as many of the oldest as it needs.
    uint32_t y = 0;
    ASSERT_EQ(store.Add(u"y", &y), S_OK);
    EXPECT_EQ(store.Get(ids[0], &text), E_FAIL);
    uint32_t big = 0;
    ASSERT_EQ(store.Add(first, &big), S_OK);
    EXPECT_EQ(store.Get(ids[1], &text), E_FAIL);
    for (uint32_t id : {ids[2], y, big}) EXPECT_EQ(store.Get(id, &text), S_OK) << id;

    const CStringW tooLarge(std::u16string(kHalf, u'c'));  // alone 64 MiB + 64 bytes
    uint32_t refused = 77;
    EXPECT_EQ(store.Add(tooLarge, &refused), E_OUTOFMEMORY);
    EXPECT_EQ(refused, 77u);
    EXPECT_EQ(store.Get(ids[2], &text), S_OK) << "a refused coupon drops nothing";
  }
}

TEST(CouponStore, ConcurrentPutsGetDistinctIds) {
  CouponStore store;
  constexpr int kThreads = 8;
  constexpr int kPuts = 100;
  // Sized before the threads start, so each thread appends only to its own inner list and no lock
  // is needed.
  std::vector<std::vector<uint32_t>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPuts; ++i) {
        uint32_t id = 0;
        // The letter tells which thread stored the text, A for the first and H for the eighth, so
        // a text filed under another thread's id is noticed below.
        if (store.Add(CStringW(std::u16string(u"c") + char16_t(u'A' + t)), &id) == S_OK) ids[t].push_back(id);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<uint32_t> all;
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(ids[t].size(), size_t(kPuts));
    for (uint32_t id : ids[t]) {
      all.insert(id);
      CStringW text;
      ASSERT_EQ(store.Get(id, &text), S_OK);
      EXPECT_EQ(text, CStringW(std::u16string(u"c") + char16_t(u'A' + t)));
    }
  }
  // The set drops duplicates, so a full count proves that the ids are distinct. 8 x 100 puts
  // starting at 2 must end at 801 without a gap.
  EXPECT_EQ(all.size(), size_t(kThreads * kPuts));
  EXPECT_EQ(*all.begin(), 2u);
  EXPECT_EQ(*all.rbegin(), uint32_t(kThreads * kPuts + 1));
}

TEST(CouponTask, PutAndGetThroughTheModulesStore) {
  auto put = [](const CStringW& json, uint32_t& id, HRESULT execute) {
    Tab<CouponDataTask> tab;
    tab.SetCommand(CouponDataTask::kPut);
    tab.SetCouponDataJson(json);
    const Exchange exchange = Carry(tab);
    EXPECT_EQ(exchange.execute, execute);
    EXPECT_EQ(exchange.process, SUCCEEDED(execute) ? S_OK : E_FAIL) << "a put not stored fails";
    id = tab.GetCouponId();
  };
  auto get = [](uint32_t id, HRESULT execute) {
    Tab<CouponDataTask> tab;
    tab.SetCommand(CouponDataTask::kGet);
    tab.SetCouponId(id);
    const Exchange exchange = Carry(tab);
    EXPECT_EQ(exchange.execute, execute);
    EXPECT_EQ(exchange.process, S_OK);
    return tab.GetCouponDataJson();
  };
  const CStringW json = u"{\"code\": \"CODE10\", \"shop\": \"caf\u00e9\"}";
  uint32_t first = 0, refused = 1, second = 0;
  put(json, first, S_OK);
  put(u"", refused, E_INVALIDARG);
  put(u"{}", second, S_OK);
  EXPECT_GE(first, 2u);
  EXPECT_EQ(refused, 0u) << "no success: the tab keeps its id 0";
  EXPECT_EQ(second, first + 2) << "the refused put used up an id";
  EXPECT_EQ(get(first, S_OK), json);
  EXPECT_EQ(get(second, S_OK), u"{}");
  EXPECT_EQ(get(first + 1, E_FAIL), u"");
  EXPECT_EQ(get(0xFFFFFFF0u, E_FAIL), u"");

  // A command the message does not know arrives as an unknown field: the broker sees none.
  Tab<CouponDataTask> other;
  other.SetCommand(3);
  other.SetCouponId(first);
  const Exchange exchange = Carry(other);
  EXPECT_EQ(exchange.execute, E_INVALIDARG);
  EXPECT_EQ(exchange.process, E_FAIL);
  EXPECT_TRUE(exchange.reply.empty());
}

// ---- the clipboard ----

// The bytes of `format` on the clipboard, or "<none>".
std::string ClipboardBytes(UINT format) {
  if (!OpenClipboard(nullptr)) return "<not opened>";
  std::string bytes = "<none>";
  if (HANDLE data = GetClipboardData(format)) {
    // Takes the whole block by its size, so the terminating zero is part of the result. The handle
    // still belongs to the clipboard: its bytes are copied before the clipboard is closed, and it
    // is not freed.
    bytes.assign(static_cast<const char*>(GlobalLock(data)), GlobalSize(data));
    GlobalUnlock(data);
  }
  // Without this the thread would keep the clipboard, and copies made from other threads would
  // fail.
  CloseClipboard();
  return bytes;
}

HRESULT CopyThroughTask(const CStringW& code, bool& success) {
  Tab<CopyTextIntoClipboardTask> tab;
  tab.SetCode(code);
  const Exchange exchange = Carry(tab);
  EXPECT_EQ(exchange.process, SUCCEEDED(exchange.execute) ? S_OK : E_FAIL) << "a copy not made fails at the tab";
  remote::task::TaskResponse response;
  EXPECT_TRUE(ParseFromVector(response, exchange.reply));
  success = response.success();
  return exchange.execute;
}

TEST(Clipboard, TheCodeLandsAsUtf8TextWithItsZero) {
  struct Case {
    const char16_t* code;
    std::string bytes;
  };
  // The lengths are given because the strings contain their zero: CODE10 is 6 + 1 = 7 bytes, and
  // the accented letter takes two bytes, so 2 + 2 + 1 = 5. That literal is split because the
  // digits 10 would otherwise be read as part of the hex escape before them.
  const Case cases[] = {
      {u"CODE10", std::string("CODE10\0", 7)},
      {u"\u00e910", std::string("\xc3\xa9"
                                "10\0",
                                5)},
      {u"", std::string("\0", 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    bool success = false;
    EXPECT_EQ(CopyThroughTask(c.code, success), S_OK);
    EXPECT_TRUE(success);
    EXPECT_EQ(ClipboardBytes(CF_TEXT), c.bytes);
  }
  EXPECT_EQ(CopyTextToClipboard(u"CODE10"), S_OK);
  const std::string wide = ClipboardBytes(CF_UNICODETEXT);
  // Six letters and the zero make 7 units of two bytes, 14 in all.
  EXPECT_EQ(wide, std::string(reinterpret_cast<const char*>(u"CODE10"), 14));

  struct stat st {};
  // The file is named after the format number, 1 for CF_TEXT. Only its owner may read or write it,
  // since copied text can be private.
  ASSERT_EQ(::stat((zyn::ClipboardDirectory() + "/1").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Clipboard, ACopyReplacesEveryFormat) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  HGLOBAL block = GlobalAlloc(GMEM_FIXED, 3);
  std::memcpy(GlobalLock(block), "old", 3);
  // Success returns the same handle and passes the block to the clipboard, so the test must not
  // free it.
  ASSERT_EQ(SetClipboardData(49999, block), block);
  ASSERT_TRUE(CloseClipboard());
  ASSERT_TRUE(IsClipboardFormatAvailable(49999));
  EXPECT_EQ(CopyTextToClipboard(u"NEW"), S_OK);
  // A copy must not leave other formats behind, or a program that prefers one of them would paste
  // the old content.
  EXPECT_FALSE(IsClipboardFormatAvailable(49999));
  EXPECT_EQ(ClipboardBytes(CF_TEXT), std::string("NEW\0", 4));
}

TEST(Clipboard, HeldOpenByAnotherProcessTheCopyFailsAndSaysSo) {
  EXPECT_EQ(CopyTextToClipboard(u"BEFORE"), S_OK);
  // The two pipes fix the order: the child reports on the first that it holds the clipboard, and
  // keeps it until a byte arrives on the second. Each early return has its own exit code, so a
  // failure in the child names its step.
  int ready[2];
  int release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t child = zyntest::Spawn([&] {
    if (!OpenClipboard(nullptr)) return 1;
    char byte = 'x';
    if (::write(ready[1], &byte, 1) != 1) return 2;
    if (::read(release[0], &byte, 1) != 1) return 3;
    return CloseClipboard() ? 0 : 4;
  });
  char byte = 0;
  // Blocks until the child holds the clipboard. Without this wait the copy below might get there
  // first and succeed.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);

  bool success = true;
  EXPECT_EQ(CopyThroughTask(u"AFTER", success), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(success);
  EXPECT_FALSE(OpenClipboard(nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

  ASSERT_EQ(::write(release[1], &byte, 1), 1);
  // Exit code 0 means the child closed the clipboard, so the read below can open it again and find
  // the earlier text untouched.
  EXPECT_EQ(zyntest::Reap(child), 0);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
  EXPECT_EQ(ClipboardBytes(CF_TEXT), std::string("BEFORE\0", 7));
}

TEST(Clipboard, CallsWithoutTheHoldFailAndTheBlockStaysTheCallers) {
  HGLOBAL block = GlobalAlloc(GMEM_FIXED, 4);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(GlobalLock(block), block);
  // A leftover error is planted first, because a 0 from GlobalUnlock means success only if the
  // last error was reset as well.
  SetLastError(ERROR_ACCESS_DENIED);
  EXPECT_FALSE(GlobalUnlock(block));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(NO_ERROR)) << "a fixed block unlocks with 0 and no error";

  // The clipboard takes a block over only when the call succeeds. After this failure the caller
  // still owns it and has to free it.
  EXPECT_EQ(SetClipboardData(CF_TEXT, block), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLIPBOARD_NOT_OPEN));
  EXPECT_FALSE(EmptyClipboard());
  EXPECT_FALSE(CloseClipboard());
  EXPECT_EQ(GetClipboardData(CF_TEXT), nullptr);
  EXPECT_EQ(GlobalSize(block), 4u) << "still the caller's";
  // GlobalFree returns null on success and the handle itself on failure.
  EXPECT_EQ(GlobalFree(block), nullptr);
  EXPECT_EQ(GlobalFree(block), block) << "freed once only";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

  // Opens twice but closes once. The main thread can open the clipboard afterwards, so a single
  // close gives it up however often the holder opened it.
  std::thread other([] {
    EXPECT_TRUE(OpenClipboard(nullptr));
    EXPECT_TRUE(OpenClipboard(nullptr)) << "the holding thread may open again";
    EXPECT_TRUE(CloseClipboard());
  });
  other.join();
  ASSERT_TRUE(OpenClipboard(nullptr));
  // The hold belongs to a thread, not to the process: a second thread of this same process is
  // turned away while the main thread has it.
  std::thread blocked([] {
    EXPECT_FALSE(OpenClipboard(nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  });
  blocked.join();
  EXPECT_TRUE(CloseClipboard());
}

// ---- the IService methods, through a broker's pipe in this process ----

TEST(ShoppingService, TheServiceMethodsThroughTheBroker) {
  SetLocalServerHandshakeWordForTests("ZQXJV");  // the broker's start finds no server on the fixed ports
  ASSERT_NE(zyntest::InProcessBroker(), nullptr);
  CComPtr<IService> service;
  ASSERT_EQ(CService::CreateInstance(&service), S_OK);
  ForgetBazarKitStates();

  ULONG first = 0;
  ASSERT_EQ(zyntest::Eventually([&] { return service->AddCouponData(CComBSTR(u"{\"a\":1}"), &first); }), S_OK);
  EXPECT_GE(first, 2u);
  ULONG refused = 5;
  EXPECT_EQ(service->AddCouponData(CComBSTR(u""), &refused), E_FAIL);
  EXPECT_EQ(refused, 0u);
  EXPECT_EQ(service->AddCouponData(CComBSTR(u"x"), nullptr), E_INVALIDARG);
  BSTR text = nullptr;
  EXPECT_EQ(service->GetCouponData(first, &text), S_OK);
  EXPECT_EQ(std::u16string(text), u"{\"a\":1}");
  SysFreeString(text);
  text = nullptr;
  EXPECT_EQ(service->GetCouponData(first + 1, &text), S_OK);
  ASSERT_NE(text, nullptr) << "an empty text is an empty BSTR";
  EXPECT_EQ(SysStringLen(text), 0u);
  SysFreeString(text);
  EXPECT_EQ(service->GetCouponData(first, nullptr), E_INVALIDARG);

  LONG enabled = -1;
  EXPECT_EQ(service->IsBazarkitDomainEnabled(CComBSTR(u"http://www.shop.de/p"), &enabled), S_OK);
  EXPECT_EQ(enabled, 1);
  EXPECT_EQ(service->TemporarilyDisableBazarKitDomain(CComBSTR(u"shop.de")), S_OK);
  EXPECT_EQ(service->IsBazarkitDomainEnabled(CComBSTR(u"http://www.shop.de/p"), &enabled), S_OK);
  EXPECT_EQ(enabled, 0);
  EXPECT_EQ(service->IsBazarkitDomainEnabled(CComBSTR(u"http://"), &enabled), S_OK);
  EXPECT_EQ(enabled, 0);
  EXPECT_EQ(service->IsBazarkitDomainEnabled(CComBSTR(u"http://x.test/"), nullptr), E_INVALIDARG);

  EXPECT_EQ(service->CopyTextIntoClipboard(CComBSTR(u"SAVE\u00e9")), S_OK);
  EXPECT_EQ(ClipboardBytes(CF_TEXT), std::string("SAVE\xc3\xa9\0", 7));
  ASSERT_TRUE(OpenClipboard(nullptr));
  EXPECT_EQ(service->CopyTextIntoClipboard(CComBSTR(u"LOST")), E_FAIL) << "a failed copy is reported";
  EXPECT_TRUE(CloseClipboard());
  EXPECT_EQ(ClipboardBytes(CF_TEXT), std::string("SAVE\xc3\xa9\0", 7));
  SetLocalServerHandshakeWordForTests(nullptr);
}

}  // namespace
