// The result classes: creation, properties, lists, the computed page kinds, their registration, and the public
// header as C sees it.
#include "com/BSTRArray.h"
#include "com/Bazarkit.h"
#include "com/Blocker.h"
#include "com/BrokerNotification.h"
#include "com/DNTRule.h"
#include "com/NotificationsArray.h"
#include "com/Phishing.h"
#include "com/SearchColoringRule.h"
#include "com/Sorvat.h"
#include "com/TypeLibrary.h"
#include "com/Typo.h"
#include "com/UrlInfo.h"
#include "com/UrlInfoArray.h"
#include "module/registration.h"
#include "platform/advapi32/registry.h"
#include "platform/atl/atl.h"
#include "platform/oleaut32/test_hooks.h"
#include "tests/support/DataFolder.h"
#include "tests/support/RegistryRead.h"
#include "tests/support/RunawayUrl.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <new>
#include <string>
#include <vector>

extern "C" {
// Each row holds two numbers that must be equal; SlotsAndCalls compares them row by row up to
// zyn_c_slot_count. The functions below call the interfaces from C and need C linkage to be found
// by the linker.
extern const int zyn_c_slots[][2];
extern const int zyn_c_slot_count;
HRESULT zyn_c_url_info_round_trip(IUrlInfo* info, BSTR url, BSTR* urlOut, LONG* bazarkitPage);
HRESULT zyn_c_dnt_rule_category(IDNTRule* rule, CATEGORY value, CATEGORY* out);
HRESULT zyn_c_notifications(INotificationsArray* list, INT* length, NOTIFICATON_TYPE* first);
}

namespace {

using zyntest::ReadString;
// Makes the next nothrow allocation on this thread fail. Being thread-local, it leaves allocations
// on other threads alone.
thread_local bool t_failNothrowNew = false;
}  // namespace

// Allocation failures of the object creators (which allocate with nothrow new) on request.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (t_failNothrowNew) {
    // The flag clears itself, so exactly one allocation fails and those after it succeed again.
    t_failNothrowNew = false;
    return nullptr;
  }
  try {
    // Memory comes from the ordinary operator new, so the ordinary delete can free it. An
    // exception must not leave this noexcept function, as that would end the program, so a failure
    // becomes a null pointer.
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}

namespace {

// The classes g_module can create and register. Service, BrokerServer and settings are not among
// them, so the registration test passes over those three while the script test still runs their
// scripts.
BEGIN_OBJECT_MAP(g_resultClasses)
OBJECT_ENTRY(CLSID_blocker, CBlocker)
OBJECT_ENTRY(CLSID_BSTRArray, CBSTRArray)
OBJECT_ENTRY(CLSID_dntRule, CDNTRule)
OBJECT_ENTRY(CLSID_BrokerNotification, CBrokerNotification)
OBJECT_ENTRY(CLSID_NotificationsArray, CNotificationsArray)
OBJECT_ENTRY(CLSID_phishing, CPhishing)
OBJECT_ENTRY(CLSID_bazarkit, CBazarkit)
OBJECT_ENTRY(CLSID_SearchColoringRule, CSearchColoringRule)
OBJECT_ENTRY(CLSID_typo, CTypo)
OBJECT_ENTRY(CLSID_urlInfo, CUrlInfo)
OBJECT_ENTRY(CLSID_UrlInfoArray, CUrlInfoArray)
OBJECT_ENTRY(CLSID_sorvat, CSorvat)
END_OBJECT_MAP()

class CResultModule : public CAtlDllModuleT<CResultModule> {};
CResultModule g_module;

// Puts g_module in place of the process-wide ATL module for the length of one test. The object map
// serves DllGetClassObject and registration, the resources supply the registry scripts, and the
// type library is registered along with the classes.
class ResultClasses : public ::testing::Test {
 protected:
  void SetUp() override {
    m_previous = _pAtlModule;
    _pAtlModule = &g_module;
    g_module.SetObjectMap(g_resultClasses);
    g_module.SetRegistryResources(ZynRegistryResources());
    g_module.SetTypeLib(&TYPELIB_zynMqtIEBrokerLib);
  }
  void TearDown() override {
    // Switches simulated allocation failures off even when a failed ASSERT left the test body
    // early; otherwise the next test would start with them on.
    zyn::com::SetAllocationFailureCountdown(-1);
    // The test body has returned by now, so its local smart pointers are gone and a remaining lock
    // means a reference was never released. g_module is shared by all tests of this fixture, so a
    // leak would show up in later ones too.
    EXPECT_EQ(g_module.GetLockCount(), 0) << "an object leaked";
    _pAtlModule = m_previous;
  }

  // Creates a T without an outer object and hands it out as an I. A failure is recorded but does
  // not stop the test, and the caller then holds a null pointer.
  template <class T, class I>
  CComPtr<I> Make() {
    CComPtr<I> object;
    EXPECT_EQ(T::CreateInstance(&object), S_OK);
    return object;
  }

  CAtlModule* m_previous = nullptr;
};

// Release returns the count that remains, so the pair reads the count and leaves it unchanged. For
// an aggregated object's delegating interfaces, the count is that of the outer object.
ULONG RefCount(IUnknown* p) {
  p->AddRef();
  return p->Release();
}

std::u16string GuidText(REFGUID guid) {
  // The text form of a GUID has 38 characters with its braces, 39 with the closing zero, so 40 are
  // enough.
  OLECHAR text[40];
  StringFromGUID2(guid, text, 40);
  return text;
}

// Takes the length stored with the BSTR, so characters behind an embedded zero would show up in a
// comparison. A null string becomes "<null>", which keeps it apart from an empty one.
std::u16string Text(BSTR s) { return s ? std::u16string(s, SysStringLen(s)) : u"<null>"; }

DWORD SubKeyCount(HKEY root, const std::u16string& path) {
  CRegKey key;
  // A key that cannot be opened gives 0xFFFFFFFF, so a test expecting 0 also requires that the key
  // exists.
  if (key.Open(root, path.c_str(), KEY_READ) != ERROR_SUCCESS) return 0xFFFFFFFF;
  DWORD count = 0;
  RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                   nullptr);
  return count;
}

// ---- creation -----------------------------------------------------------------------------------------------

struct ClassCase {
  const char* name;
  const CLSID* clsid;
  const IID* iid;
  // Whether the class accepts an outer object; true for dntRule alone.
  bool aggregatable;
};

constexpr ClassCase kClasses[] = {
    {"urlInfo", &CLSID_urlInfo, &IID_IUrlInfo, false},
    {"sorvat", &CLSID_sorvat, &IID_ISorvat, false},
    {"phishing", &CLSID_phishing, &IID_IPhishing, false},
    {"blocker", &CLSID_blocker, &IID_IBlocker, false},
    {"typo", &CLSID_typo, &IID_ITypo, false},
    {"bazarkit", &CLSID_bazarkit, &IID_IBazarkit, false},
    {"UrlInfoArray", &CLSID_UrlInfoArray, &IID_IUrlInfoArray, false},
    {"SearchColoringRule", &CLSID_SearchColoringRule, &IID_ISearchColoringRule, false},
    {"dntRule", &CLSID_dntRule, &IID_IDNTRule, true},
    {"BSTRArray", &CLSID_BSTRArray, &IID_IBSTRArray, false},
    {"BrokerNotification", &CLSID_BrokerNotification, &IID_IBrokerNotification, false},
    {"NotificationsArray", &CLSID_NotificationsArray, &IID_INotificationsArray, false},
};

TEST_F(ResultClasses, CreationThroughTheClassObject) {
  for (const ClassCase& c : kClasses) {
    SCOPED_TRACE(c.name);
    CComPtr<IClassFactory> factory;
    // Goes through the module's object map, the route COM takes, and not through the class's own
    // CreateInstance. A class missing from the map fails here.
    ASSERT_EQ(g_module.DllGetClassObject(*c.clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    EXPECT_EQ(factory->CreateInstance(nullptr, *c.iid, nullptr), E_POINTER);

    CComPtr<IUnknown> object;
    ASSERT_EQ(factory->CreateInstance(nullptr, *c.iid, reinterpret_cast<void**>(&object)), S_OK);
    // The out pointer starts at a value that is not null, so the check below proves that a refused
    // query writes null.
    void* other = reinterpret_cast<void*>(1);
    EXPECT_EQ(object->QueryInterface(IID_IDispatch, &other), E_NOINTERFACE) << "no interface is dual";
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(object->QueryInterface(IID_IClassFactory, &other), E_NOINTERFACE);
    CComPtr<IUnknown> unknown;
    EXPECT_EQ(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    // COM only demands that repeated queries for IUnknown agree. This check asks for more: the
    // interface pointer itself must have the same address.
    EXPECT_EQ(unknown.p, object.p);

    // An outer object: refused with a null out pointer, except by dntRule.
    CComPtr<IUnknown> outer;
    // A notifications list plays the outer object; nothing in this test depends on its kind.
    // Aggregation requires the caller to ask for IID_IUnknown, so the request below uses that and
    // not the class's interface.
    ASSERT_EQ(CNotificationsArray::CreateInstance(&outer), S_OK);
    IUnknown* inner = reinterpret_cast<IUnknown*>(1);
    HRESULT hr = factory->CreateInstance(outer, IID_IUnknown, reinterpret_cast<void**>(&inner));
    if (c.aggregatable) {
      ASSERT_EQ(hr, S_OK);
      // inner is a raw pointer and has to be released by hand, or the lock count in TearDown would
      // not return to zero.
      inner->Release();
    } else {
      EXPECT_EQ(hr, CLASS_E_NOAGGREGATION);
      EXPECT_EQ(inner, nullptr);
    }

    // The class object already exists, so the next nothrow allocation on this thread is the one
    // for the new object.
    t_failNothrowNew = true;
    inner = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(factory->CreateInstance(nullptr, *c.iid, reinterpret_cast<void**>(&inner)), E_OUTOFMEMORY);
    EXPECT_EQ(inner, nullptr);
    // Should creation not have used the flag up, it must not spoil the next class in the loop.
    t_failNothrowNew = false;
  }
}

TEST_F(ResultClasses, AggregatedDntRuleCountsOnItsOuterObject) {
  CComPtr<IUnknown> outer;
  ASSERT_EQ(CNotificationsArray::CreateInstance(&outer), S_OK);
  CComPtr<IUnknown> inner;
  // inner is the rule's own IUnknown, which keeps its own count. Interfaces obtained through it
  // count on outer instead, which the next lines measure.
  ASSERT_EQ(CDNTRule::_CreatorClass::CreateInstance(outer, IID_IUnknown, reinterpret_cast<void**>(&inner)), S_OK);
  // Read after inner exists, so creating the aggregate cannot disturb the difference checked
  // below.
  ULONG before = RefCount(outer);
  IDNTRule* rule = nullptr;
  ASSERT_EQ(inner->QueryInterface(IID_IDNTRule, reinterpret_cast<void**>(&rule)), S_OK);
  EXPECT_EQ(RefCount(outer), before + 1);
  // The rule class does not offer INotificationsArray itself. The query succeeds because it is
  // passed on to outer, which is a notifications list.
  CComPtr<INotificationsArray> viaRule;
  EXPECT_EQ(rule->QueryInterface(IID_INotificationsArray, reinterpret_cast<void**>(&viaRule)), S_OK)
      << "the rule's QueryInterface is the outer object's";
  rule->Release();
}

// ---- properties ---------------------------------------------------------------------------------------------

// A number getter as int64_t, passing a null out pointer through.
template <class I, class V>
std::function<HRESULT(int64_t*)> Getter(I* object, HRESULT (STDMETHODCALLTYPE I::*get)(V*)) {
  return [object, get](int64_t* out) -> HRESULT {
    if (out == nullptr) return (object->*get)(nullptr);
    // The local value starts at zero and is copied out whatever the getter did. A getter that
    // leaves its variable untouched therefore reads as 0, which is how the four page kinds of an
    // empty urlInfo pass as 0 in NumbersStartAtTheirDefaults.
    V value{};
    HRESULT hr = (object->*get)(&value);
    *out = static_cast<int64_t>(value);
    return hr;
  };
}

// One string property reduced to a name and two calls, so that a test can run the same checks over
// properties of different interfaces.
struct StringProperty {
  std::string name;
  std::function<HRESULT(BSTR*)> get;
  std::function<HRESULT(BSTR)> put;
};

template <class I>
StringProperty String(std::string name, I* object, HRESULT (STDMETHODCALLTYPE I::*get)(BSTR*),
                      HRESULT (STDMETHODCALLTYPE I::*put)(BSTR)) {
  return {std::move(name), [object, get](BSTR* out) { return (object->*get)(out); },
          [object, put](BSTR in) { return (object->*put)(in); }};
}

// One object of every property holder.
struct Holders {
  CComPtr<IUrlInfo> info;
  CComPtr<ISorvat> sorvat;
  CComPtr<IPhishing> phishing;
  CComPtr<IBlocker> blocker;
  CComPtr<ITypo> typo;
  CComPtr<IBazarkit> bazarkit;
  CComPtr<ISearchColoringRule> rule;
  CComPtr<IDNTRule> dnt;
  CComPtr<IBrokerNotification> note;

  Holders() {
    CUrlInfo::CreateInstance(&info);
    CSorvat::CreateInstance(&sorvat);
    CPhishing::CreateInstance(&phishing);
    CBlocker::CreateInstance(&blocker);
    CTypo::CreateInstance(&typo);
    CBazarkit::CreateInstance(&bazarkit);
    CSearchColoringRule::CreateInstance(&rule);
    CDNTRule::CreateInstance(&dnt);
    CBrokerNotification::CreateInstance(&note);
  }

  // The entries hold raw pointers and take no references, so they may be used only while this
  // Holders object lives. Names must be unique, because EachStringPropertyHasItsOwnValue also
  // stores them as the values.
  std::vector<StringProperty> Strings() {
    return {
        String("urlInfo.url", info.p, &IUrlInfo::get_url, &IUrlInfo::put_url),
        String("typo.urlTo", typo.p, &ITypo::get_urlTo, &ITypo::put_urlTo),
        String("typo.brandDomain", typo.p, &ITypo::get_brandDomain, &ITypo::put_brandDomain),
        String("bazarkit.regex", bazarkit.p, &IBazarkit::get_regex, &IBazarkit::put_regex),
        String("bazarkit.selector", bazarkit.p, &IBazarkit::get_selector, &IBazarkit::put_selector),
        String("rule.domain", rule.p, &ISearchColoringRule::get_domain, &ISearchColoringRule::put_domain),
        String("rule.url", rule.p, &ISearchColoringRule::get_url, &ISearchColoringRule::put_url),
        String("rule.selector", rule.p, &ISearchColoringRule::get_selector, &ISearchColoringRule::put_selector),
        String("rule.css", rule.p, &ISearchColoringRule::get_css, &ISearchColoringRule::put_css),
        String("dnt.name", dnt.p, &IDNTRule::get_name, &IDNTRule::put_name),
        String("dnt.pattern", dnt.p, &IDNTRule::get_pattern, &IDNTRule::put_pattern),
        String("dnt.replacement", dnt.p, &IDNTRule::get_replacement, &IDNTRule::put_replacement),
    };
  }
};

TEST_F(ResultClasses, NumbersStartAtTheirDefaults) {
  Holders h;
  struct Case {
    const char* name;
    std::function<HRESULT(int64_t*)> get;
    int64_t initial;
    // What the getter returns for a null out pointer. The sorvat getters accept it with S_OK, the
    // other classes answer E_INVALIDARG.
    HRESULT nullOut;
  } cases[] = {
      {"sorvat.rating", Getter(h.sorvat.p, &ISorvat::get_rating), -1, S_OK},
      {"sorvat.weight", Getter(h.sorvat.p, &ISorvat::get_weight), 0, S_OK},
      {"sorvat.ttl", Getter(h.sorvat.p, &ISorvat::get_ttl), 0, S_OK},
      {"sorvat.flags", Getter(h.sorvat.p, &ISorvat::get_flags), 0, S_OK},
      {"phishing.phishing", Getter(h.phishing.p, &IPhishing::get_phishing), 0, E_INVALIDARG},
      {"phishing.phishingDomain", Getter(h.phishing.p, &IPhishing::get_phishingDomain), 0, E_INVALIDARG},
      {"phishing.ttl", Getter(h.phishing.p, &IPhishing::get_ttl), 0, E_INVALIDARG},
      {"blocker.block", Getter(h.blocker.p, &IBlocker::get_block), 0, E_INVALIDARG},
      {"typo.isTypo", Getter(h.typo.p, &ITypo::get_isTypo), 0, E_INVALIDARG},
      {"bazarkit.timestamp", Getter(h.bazarkit.p, &IBazarkit::get_timestamp), 0, E_INVALIDARG},
      {"dnt.active", Getter(h.dnt.p, &IDNTRule::get_active), 0, E_INVALIDARG},
      {"dnt.ruleID", Getter(h.dnt.p, &IDNTRule::get_ruleID), 0, E_INVALIDARG},
      {"dnt.CATEGORY", Getter(h.dnt.p, &IDNTRule::get_CATEGORY), 0, E_INVALIDARG},
      {"note.type", Getter(h.note.p, &IBrokerNotification::get_type), 0, E_INVALIDARG},
      {"urlInfo.isPhishingPage", Getter(h.info.p, &IUrlInfo::get_isPhishingPage), 0, E_INVALIDARG},
      {"urlInfo.isTypoPage", Getter(h.info.p, &IUrlInfo::get_isTypoPage), 0, E_INVALIDARG},
      {"urlInfo.isBlockerPage", Getter(h.info.p, &IUrlInfo::get_isBlockerPage), 0, E_INVALIDARG},
      {"urlInfo.isBazarkitPage", Getter(h.info.p, &IUrlInfo::get_isBazarkitPage), 0, E_INVALIDARG},
  };
  for (const Case& c : cases) {
    int64_t value = 12345;
    EXPECT_EQ(c.get(&value), S_OK) << c.name;
    EXPECT_EQ(value, c.initial) << c.name;
    EXPECT_EQ(c.get(nullptr), c.nullOut) << c.name;
  }
}

TEST_F(ResultClasses, NumbersStoreWhatTheyAreGiven) {
  Holders h;
  EXPECT_EQ(h.sorvat->put_rating(-7), S_OK);
  EXPECT_EQ(h.sorvat->put_weight(0xFFFFFFFFu), S_OK);
  EXPECT_EQ(h.sorvat->put_ttl(3), S_OK);
  // Sets the highest and the lowest of the 64 bits, so a member or parameter of only 32 bits would
  // lose one of them.
  EXPECT_EQ(h.sorvat->put_flags(0x8000000000000001ull), S_OK);
  EXPECT_EQ(h.phishing->put_phishingDomain(5), S_OK);
  EXPECT_EQ(h.blocker->put_block(INT64_MIN), S_OK);
  EXPECT_EQ(h.dnt->put_CATEGORY(static_cast<CATEGORY>(42)), S_OK) << "outside the enum, stored unchanged";
  EXPECT_EQ(h.note->put_type(static_cast<NOTIFICATON_TYPE>(-3)), S_OK);
  // Each variable starts at a value other than the one expected, so a getter that writes nothing
  // fails its check.
  LONG rating = 0;
  ULONG weight = 0;
  ULONGLONG flags = 0;
  LONG domain = 0;
  LONG phishingValue = 9;
  LONGLONG block = 0;
  CATEGORY category = OTHERS;
  NOTIFICATON_TYPE type = buttonClicked;
  h.sorvat->get_rating(&rating);
  h.sorvat->get_weight(&weight);
  h.sorvat->get_flags(&flags);
  h.phishing->get_phishingDomain(&domain);
  h.phishing->get_phishing(&phishingValue);
  h.blocker->get_block(&block);
  h.dnt->get_CATEGORY(&category);
  h.note->get_type(&type);
  EXPECT_EQ(rating, -7);
  EXPECT_EQ(weight, 0xFFFFFFFFu);
  EXPECT_EQ(flags, 0x8000000000000001ull);
  EXPECT_EQ(domain, 5);
  EXPECT_EQ(phishingValue, 0) << "each property has its own member";
  EXPECT_EQ(block, INT64_MIN);
  EXPECT_EQ(category, 42);
  EXPECT_EQ(type, -3);
}

TEST_F(ResultClasses, StringProperties) {
  Holders h;
  for (StringProperty& p : h.Strings()) {
    SCOPED_TRACE(p.name);
    BSTR out = reinterpret_cast<BSTR>(1);
    EXPECT_EQ(p.get(&out), S_OK);
    EXPECT_EQ(out, nullptr) << "starts null";
    EXPECT_EQ(p.get(nullptr), E_INVALIDARG);

    // The text up to its first zero is stored; a get hands out a copy that outlives the object's value.
    const OLECHAR withZero[] = {u'a', u'b', 0, u'c'};
    CComBSTR given;
    // Attach takes over the new string without copying it. Its length is 4 although a zero stands
    // at index 2, so the property has to store "ab".
    given.Attach(SysAllocStringLen(withZero, 4));
    ASSERT_EQ(p.put(given), S_OK);
    CComBSTR first;
    ASSERT_EQ(p.get(&first), S_OK);
    EXPECT_EQ(Text(first), u"ab");
    EXPECT_NE(first.m_str, given.m_str);
    CComBSTR second;
    ASSERT_EQ(p.get(&second), S_OK);
    EXPECT_NE(first.m_str, second.m_str) << "a new copy each time";

    // A put of a pointer into the stored string.
    CComBSTR long_(u"prefix-tail");
    ASSERT_EQ(p.put(long_), S_OK);
    CComBSTR stored;
    ASSERT_EQ(p.get(&stored), S_OK);
    // Seven characters skip "prefix-". The resulting pointer is not the start of a BSTR and has no
    // length in front of it, so put has to find the end by the closing zero.
    ASSERT_EQ(p.put(stored.m_str + 7), S_OK);
    CComBSTR tail;
    ASSERT_EQ(p.get(&tail), S_OK);
    EXPECT_EQ(Text(tail), u"tail");

    // Allocation failures leave the value as it was.
    zyn::com::SetAllocationFailureCountdown(0);
    EXPECT_EQ(p.put(long_), E_OUTOFMEMORY);
    BSTR failed = reinterpret_cast<BSTR>(1);
    EXPECT_EQ(p.get(&failed), E_OUTOFMEMORY);
    // Switched off before the next read, which needs to allocate its copy.
    zyn::com::SetAllocationFailureCountdown(-1);
    CComBSTR still;
    ASSERT_EQ(p.get(&still), S_OK);
    EXPECT_EQ(Text(still), u"tail");

    // Null clears the property, and a later get returns null again, not an empty string.
    ASSERT_EQ(p.put(nullptr), S_OK);
    CComBSTR cleared;
    ASSERT_EQ(p.get(&cleared), S_OK);
    EXPECT_EQ(cleared.m_str, nullptr);
  }
}

TEST_F(ResultClasses, EachStringPropertyHasItsOwnValue) {
  Holders h;
  std::vector<StringProperty> properties = h.Strings();
  // All values are written before any is read. If two properties shared a member, the one written
  // first would come back with the other's name.
  for (StringProperty& p : properties) {
    CComBSTR name(std::u16string(p.name.begin(), p.name.end()).c_str());
    ASSERT_EQ(p.put(name), S_OK);
  }
  for (StringProperty& p : properties) {
    CComBSTR value;
    ASSERT_EQ(p.get(&value), S_OK);
    EXPECT_EQ(Text(value), std::u16string(p.name.begin(), p.name.end()));
  }
}

TEST_F(ResultClasses, StringOutlivesItsObject) {
  CComPtr<IBazarkit> bazarkit = Make<CBazarkit, IBazarkit>();
  CComBSTR selector(u".offer");
  ASSERT_EQ(bazarkit->put_selector(selector), S_OK);
  BSTR out = nullptr;
  ASSERT_EQ(bazarkit->get_selector(&out), S_OK);
  // Drops the only reference and so destroys the object. The string handed out earlier belongs to
  // the caller, who reads it afterwards and frees it.
  bazarkit.Release();
  EXPECT_EQ(Text(out), u".offer");
  SysFreeString(out);
}

TEST_F(ResultClasses, InterfacePropertiesCountReferences) {
  Holders h;
  CComPtr<ISorvat> other = Make<CSorvat, ISorvat>();
  // The counts below are compared with this starting value, so the test does not depend on how
  // many references the holder itself keeps.
  ULONG base = RefCount(h.sorvat);
  ISorvat* out = reinterpret_cast<ISorvat*>(1);
  EXPECT_EQ(h.info->get_sorvat(&out), S_OK);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(h.info->get_sorvat(nullptr), E_INVALIDARG);

  ASSERT_EQ(h.info->put_sorvat(h.sorvat), S_OK);
  EXPECT_EQ(RefCount(h.sorvat), base + 1);
  // Storing the pointer already held must leave the count balanced: neither a second reference nor
  // a lost one.
  ASSERT_EQ(h.info->put_sorvat(h.sorvat), S_OK);
  EXPECT_EQ(RefCount(h.sorvat), base + 1) << "the same pointer again changes nothing";
  ASSERT_EQ(h.info->get_sorvat(&out), S_OK);
  EXPECT_EQ(out, h.sorvat.p);
  EXPECT_EQ(RefCount(h.sorvat), base + 2) << "one reference for the caller";
  out->Release();
  ASSERT_EQ(h.info->put_sorvat(other), S_OK);
  // Replacing the value releases the old one, which brings the first object back to its starting
  // count.
  EXPECT_EQ(RefCount(h.sorvat), base);
  // The property still holds other at this point. It is cleared first so that otherBase does not
  // include that reference.
  ASSERT_EQ(h.info->put_sorvat(nullptr), S_OK);
  ULONG otherBase = RefCount(other);
  ASSERT_EQ(h.info->put_sorvat(other), S_OK);
  // This was the last reference to the urlInfo, so the object goes and must release the sorvat it
  // holds. h.info is null from here on, which is why a new info is made below.
  h.info.Release();
  EXPECT_EQ(RefCount(other), otherBase) << "released with its holder";

  // The other interface properties hand back what they were given.
  CComPtr<IUrlInfo> info = Make<CUrlInfo, IUrlInfo>();
  CComPtr<IBSTRArray> list = Make<CBSTRArray, IBSTRArray>();
  ASSERT_EQ(info->put_phishing(h.phishing), S_OK);
  ASSERT_EQ(info->put_blocker(h.blocker), S_OK);
  ASSERT_EQ(info->put_typo(h.typo), S_OK);
  ASSERT_EQ(info->put_bazarkit(h.bazarkit), S_OK);
  ASSERT_EQ(h.typo->put_urlInfo(info), S_OK);
  ASSERT_EQ(h.dnt->put_settings(list), S_OK);
  CComPtr<IPhishing> phishing;
  CComPtr<IBlocker> blocker;
  CComPtr<ITypo> typo;
  CComPtr<IBazarkit> bazarkit;
  CComPtr<IUrlInfo> nested;
  CComPtr<IBSTRArray> settings;
  info->get_phishing(&phishing);
  info->get_blocker(&blocker);
  info->get_typo(&typo);
  info->get_bazarkit(&bazarkit);
  h.typo->get_urlInfo(&nested);
  h.dnt->get_settings(&settings);
  EXPECT_EQ(phishing.p, h.phishing.p);
  EXPECT_EQ(blocker.p, h.blocker.p);
  EXPECT_EQ(typo.p, h.typo.p);
  EXPECT_EQ(bazarkit.p, h.bazarkit.p);
  EXPECT_EQ(nested.p, info.p);
  EXPECT_EQ(settings.p, list.p);
  // Break the cycle typo -> info -> typo built here.
  ASSERT_EQ(h.typo->put_urlInfo(nullptr), S_OK);
}

// ---- computed page kinds ------------------------------------------------------------------------------------

TEST_F(ResultClasses, PageKindsFromTheParts) {
  CComPtr<IUrlInfo> info = Make<CUrlInfo, IUrlInfo>();
  // One variable passes through all four calls, so a write by any one of them would still show at
  // the end unless a later call put -9 back.
  LONG kind = -9;
  EXPECT_EQ(info->get_isPhishingPage(&kind), S_OK);
  EXPECT_EQ(info->get_isTypoPage(&kind), S_OK);
  EXPECT_EQ(info->get_isBlockerPage(&kind), S_OK);
  EXPECT_EQ(info->get_isBazarkitPage(&kind), S_OK);
  EXPECT_EQ(kind, -9) << "a missing part leaves the caller's variable as it was";

  CComPtr<IPhishing> phishing = Make<CPhishing, IPhishing>();
  CComPtr<IBlocker> blocker = Make<CBlocker, IBlocker>();
  CComPtr<ITypo> typo = Make<CTypo, ITypo>();
  info->put_phishing(phishing);
  info->put_blocker(blocker);
  info->put_typo(typo);
  // Only values above 1 make a phishing page: 1 still gives 0, 2 gives 1, and a negative value
  // gives 0.
  for (auto [value, expected] : {std::pair{0, 0}, {1, 0}, {2, 1}, {-5, 0}, {INT32_MAX, 1}}) {
    phishing->put_phishing(value);
    ASSERT_EQ(info->get_isPhishingPage(&kind), S_OK);
    EXPECT_EQ(kind, expected) << "phishing " << value;
  }
  // Any value above zero blocks. 0x100000000 has only zeros in its lower 32 bits, so cutting it to
  // 32 bits before the comparison would wrongly give 0.
  for (auto [value, expected] : {std::pair{int64_t{0}, 0}, {int64_t{1}, 1}, {int64_t{-1}, 0}, {INT64_MIN, 0},
                                 {int64_t{0x100000000}, 1}}) {
    blocker->put_block(value);
    ASSERT_EQ(info->get_isBlockerPage(&kind), S_OK);
    EXPECT_EQ(kind, expected) << "block " << value;
  }
  // Unlike the two kinds above, the typo value is not reduced to 0 or 1.
  typo->put_isTypo(7);
  ASSERT_EQ(info->get_isTypoPage(&kind), S_OK);
  EXPECT_EQ(kind, 7) << "as stored";
}

TEST_F(ResultClasses, BazarkitPage) {
  CComPtr<IUrlInfo> info = Make<CUrlInfo, IUrlInfo>();
  CComPtr<IBazarkit> bazarkit = Make<CBazarkit, IBazarkit>();
  info->put_bazarkit(bazarkit);
  LONG kind = -9;
  ASSERT_EQ(info->get_isBazarkitPage(&kind), S_OK);
  EXPECT_EQ(kind, 0) << "no pattern";
  kind = -9;
  bazarkit->put_regex(CComBSTR(u"shop"));
  ASSERT_EQ(info->get_isBazarkitPage(&kind), S_OK);
  EXPECT_EQ(kind, 0) << "no url set: nothing to find";

  info->put_url(CComBSTR(u"http://example.com/shop/item"));
  struct Case {
    const char16_t* pattern;
    HRESULT result;
    LONG kind;
  } cases[] = {
      {u"shop", S_OK, 1},
      {u"^shop", S_OK, 0},
      {u"^http://example\\.com/", S_OK, 1},
      {u"SHOP", S_OK, 0},
      {u"", S_OK, 1},
      {u"[", E_FAIL, -9},
  };
  for (const Case& c : cases) {
    bazarkit->put_regex(CComBSTR(c.pattern));
    kind = -9;
    EXPECT_EQ(info->get_isBazarkitPage(&kind), c.result) << std::string(c.pattern, c.pattern + 4);
    EXPECT_EQ(kind, c.kind);
  }

  // A pattern that backtracks without end on a long url stops at the match limits: no match, no crash.
  std::u16string url = u"http://example.com/";
  url.append(50000, u'a');
  url += u"!";
  info->put_url(CComBSTR(url.c_str()));
  bazarkit->put_regex(CComBSTR(u"(a+)+$"));
  ASSERT_EQ(info->get_isBazarkitPage(&kind), S_OK);
  EXPECT_EQ(kind, 0);

  // A pattern copy that cannot be made is a failure, not "no pattern".
  bazarkit->put_regex(CComBSTR(u"shop"));
  zyn::com::SetAllocationFailureCountdown(0);
  kind = -9;
  EXPECT_EQ(info->get_isBazarkitPage(&kind), E_OUTOFMEMORY);
  EXPECT_EQ(kind, -9);
  zyn::com::SetAllocationFailureCountdown(-1);
}

TEST_F(ResultClasses, BazarkitPageOnARunawayUrlEndsAtItsBudget) {
  zyntest::UseDataFolder("");
  CComPtr<IUrlInfo> info = Make<CUrlInfo, IUrlInfo>();
  CComPtr<IBazarkit> bazarkit = Make<CBazarkit, IBazarkit>();
  info->put_bazarkit(bazarkit);
  bazarkit->put_regex(CComBSTR(zyntest::kRunawayPattern));
  const char kLine[] = "ran into the match limits";
  int lines = zyntest::CountInLog("ERROR", kLine);
  for (size_t units : {size_t{100 * 1024}, size_t{1024 * 1024}}) {
    info->put_url(CComBSTR(zyntest::RunawayUrl(units).c_str()));
    LONG kind = -9;
    EXPECT_EQ(info->get_isBazarkitPage(&kind), S_OK) << units;
    EXPECT_EQ(kind, 0) << "counted as no match";
    EXPECT_EQ(zyntest::CountInLog("ERROR", kLine), ++lines) << "one line per search";
  }
}

// ---- lists --------------------------------------------------------------------------------------------------

TEST_F(ResultClasses, ListIndexesAndOutPointers) {
  CComPtr<IUrlInfoArray> infos = Make<CUrlInfoArray, IUrlInfoArray>();
  CComPtr<IBSTRArray> texts = Make<CBSTRArray, IBSTRArray>();
  CComPtr<INotificationsArray> notes = Make<CNotificationsArray, INotificationsArray>();
  CComPtr<IUrlInfo> info = Make<CUrlInfo, IUrlInfo>();
  ASSERT_EQ(infos->Add(info), S_OK);
  ASSERT_EQ(texts->Add(CComBSTR(u"x")), S_OK);
  ASSERT_EQ(notes->Add(buttonClicked), S_OK);

  IUrlInfo* infoOut = nullptr;
  BSTR textOut = nullptr;
  NOTIFICATON_TYPE noteOut = buttonClicked;
  INT length = 0;
  // With one entry in each list only index 0 is valid. -1 and 1 lie just outside it, and the two
  // extremes catch index arithmetic that overflows or ignores the sign.
  for (INT index : {-1, 1, INT32_MAX, INT32_MIN}) {
    EXPECT_EQ(infos->GetAt(index, &infoOut), E_INVALIDARG) << index;
    EXPECT_EQ(texts->GetAt(index, &textOut), E_INVALIDARG) << index;
    EXPECT_EQ(notes->GetAt(index, &noteOut), E_INVALIDARG) << index;
  }
  // The index is valid here, so the refusal is due to the null out pointer alone.
  EXPECT_EQ(infos->GetAt(0, nullptr), E_INVALIDARG);
  EXPECT_EQ(texts->GetAt(0, nullptr), E_INVALIDARG);
  EXPECT_EQ(notes->GetAt(0, nullptr), E_INVALIDARG);
  EXPECT_EQ(infos->GetLength(nullptr), E_INVALIDARG);
  EXPECT_EQ(texts->GetLength(nullptr), E_INVALIDARG);
  EXPECT_EQ(notes->GetLength(nullptr), E_INVALIDARG);
  EXPECT_EQ(infos->GetLength(&length), S_OK);
  EXPECT_EQ(length, 1);
  // This list refuses null, while the string list accepts it as an entry; BstrArrayEntries covers
  // that.
  EXPECT_EQ(infos->Add(nullptr), E_INVALIDARG);
  EXPECT_EQ(infos->GetLength(&length), S_OK);
  EXPECT_EQ(length, 1) << "a refused Add adds nothing";
}

TEST_F(ResultClasses, UrlInfoArrayHoldsReferences) {
  CComPtr<IUrlInfoArray> infos = Make<CUrlInfoArray, IUrlInfoArray>();
  CComPtr<IUrlInfo> first = Make<CUrlInfo, IUrlInfo>();
  CComPtr<IUrlInfo> second = Make<CUrlInfo, IUrlInfo>();
  ULONG base = RefCount(first);
  ASSERT_EQ(infos->Add(first), S_OK);
  ASSERT_EQ(infos->Add(second), S_OK);
  // The same object may be added twice, and each entry holds its own reference, hence base + 2.
  ASSERT_EQ(infos->Add(first), S_OK);
  EXPECT_EQ(RefCount(first), base + 2);
  IUrlInfo* out = nullptr;
  ASSERT_EQ(infos->GetAt(1, &out), S_OK);
  EXPECT_EQ(out, second.p) << "in the order added";
  out->Release();
  ASSERT_EQ(infos->GetAt(2, &out), S_OK);
  EXPECT_EQ(out, first.p);
  // Two entries plus the reference GetAt gave to the caller, who has to release it.
  EXPECT_EQ(RefCount(first), base + 3);
  out->Release();
  // Drops the last reference to the list, which must then release both of its entries for first.
  infos.Release();
  EXPECT_EQ(RefCount(first), base) << "entries released with the list";
}

TEST_F(ResultClasses, BstrArrayEntries) {
  CComPtr<IBSTRArray> texts = Make<CBSTRArray, IBSTRArray>();
  const OLECHAR withZero[] = {u'o', u'n', 0, u'e'};
  CComBSTR given;
  given.Attach(SysAllocStringLen(withZero, 4));
  ASSERT_EQ(texts->Add(given), S_OK);
  // A null string is a real entry: it counts towards the length and keeps its place at index 1.
  ASSERT_EQ(texts->Add(nullptr), S_OK);
  INT length = 0;
  ASSERT_EQ(texts->GetLength(&length), S_OK);
  EXPECT_EQ(length, 2);

  CComBSTR a;
  CComBSTR b;
  ASSERT_EQ(texts->GetAt(0, &a), S_OK);
  ASSERT_EQ(texts->GetAt(0, &b), S_OK);
  EXPECT_EQ(Text(a), u"on") << "the text up to its first zero";
  EXPECT_NE(a.m_str, b.m_str) << "a new copy each time";
  BSTR null = reinterpret_cast<BSTR>(1);
  ASSERT_EQ(texts->GetAt(1, &null), S_OK);
  EXPECT_EQ(null, nullptr) << "a null entry comes back null";

  zyn::com::SetAllocationFailureCountdown(0);
  BSTR failed = reinterpret_cast<BSTR>(1);
  EXPECT_EQ(texts->GetAt(0, &failed), E_OUTOFMEMORY) << "a copy that cannot be made is a failure";
  // The failure setting still holds for this second call. The length check below shows that a
  // failed Add leaves no half-made entry behind.
  EXPECT_EQ(texts->Add(given), E_OUTOFMEMORY);
  zyn::com::SetAllocationFailureCountdown(-1);
  ASSERT_EQ(texts->GetLength(&length), S_OK);
  EXPECT_EQ(length, 2);
}

TEST_F(ResultClasses, NotificationsArrayKeepsValues) {
  CComPtr<INotificationsArray> notes = Make<CNotificationsArray, INotificationsArray>();
  ASSERT_EQ(notes->Add(buttonClicked), S_OK);
  ASSERT_EQ(notes->Add(static_cast<NOTIFICATON_TYPE>(5)), S_OK);
  // Starts with the value of entry 0, so only a read of entry 1 can produce the 5.
  NOTIFICATON_TYPE value = buttonClicked;
  ASSERT_EQ(notes->GetAt(1, &value), S_OK);
  EXPECT_EQ(value, 5);
  INT length = 0;
  ASSERT_EQ(notes->GetLength(&length), S_OK);
  EXPECT_EQ(length, 2);
}

// ---- registration and the type library ----------------------------------------------------------------------

struct ScriptCase {
  UINT id;
  const CLSID* clsid;
  const char16_t* title;
};
// Used by two tests: the first runs each script on its own, the second registers through the
// module and checks only the classes in its object map.
constexpr ScriptCase kScripts[] = {
    {IDR_SERVICE, &CLSID_Service, u"Service Class"},
    {IDR_BROKERSERVER, &CLSID_BrokerServer, u"BrokerServer Class"},
    {IDR_URLINFO, &CLSID_urlInfo, u"UrlInfo Class"},
    {IDR_SORVAT, &CLSID_sorvat, u"Sorvat Class"},
    {IDR_PHISHING, &CLSID_phishing, u"Phishing Class"},
    {IDR_BLOCKER, &CLSID_blocker, u"Blocker Class"},
    {IDR_TYPO, &CLSID_typo, u"Typo Class"},
    {IDR_BAZARKIT, &CLSID_bazarkit, u"Bazarkit Class"},
    {IDR_URLINFOARRAY, &CLSID_UrlInfoArray, u"UrlInfoArray Class"},
    {IDR_SETTINGS, &CLSID_settings, u"Settings Class"},
    {IDR_SEARCHCOLORINGRULE, &CLSID_SearchColoringRule, u"SearchColoringRule Class"},
    {IDR_DNTRULE, &CLSID_dntRule, u"DNTRule Class"},
    {IDR_BSTRARRAY, &CLSID_BSTRArray, u"BSTRArray Class"},
    {IDR_BROKERNOTIFICATION, &CLSID_BrokerNotification, u"Notification Class"},
    {IDR_NOTIFICATIONSARRAY, &CLSID_NotificationsArray, u"NotificationsArray Class"},
};

// classesRoot is the key that stands for the classes, either HKEY_CLASSES_ROOT or the user's
// Software\Classes, so both kinds of registration are held to the same layout.
void ExpectClassKeys(HKEY classesRoot, const ScriptCase& c, const std::u16string& module) {
  const std::u16string key = u"CLSID\\" + GuidText(*c.clsid);
  EXPECT_EQ(ReadString(classesRoot, key), c.title);
  EXPECT_EQ(ReadString(classesRoot, key + u"\\InprocServer32"), module);
  EXPECT_EQ(ReadString(classesRoot, key + u"\\InprocServer32", u"ThreadingModel"), u"Apartment");
  EXPECT_EQ(ReadString(classesRoot, key + u"\\TypeLib"), GuidText(LIBID_zynMqtIEBrokerLib));
  EXPECT_EQ(ReadString(classesRoot, key + u"\\Version"), u"1.0");
  // The three are InprocServer32, TypeLib and Version, whose contents were checked above.
  EXPECT_EQ(SubKeyCount(classesRoot, key), 3u) << "no ProgID or other keys";
}

TEST_F(ResultClasses, EveryClassScriptWritesItsKeys) {
  const std::u16string module = g_module.GetModulePath();
  // The path is compared with the registry below, so it has to be a real one for those checks to
  // mean anything.
  ASSERT_FALSE(module.empty());
  for (const ScriptCase& c : kScripts) {
    SCOPED_TRACE(std::to_string(c.id));
    // TRUE writes the keys of a script and FALSE, in the second loop, removes them.
    ASSERT_EQ(g_module.UpdateRegistryFromResource(c.id, TRUE), S_OK);
    ExpectClassKeys(HKEY_CLASSES_ROOT, c, module);
  }
  for (const ScriptCase& c : kScripts) ASSERT_EQ(g_module.UpdateRegistryFromResource(c.id, FALSE), S_OK);
  // The count is of all registered classes, so it reaches 0 only in a registry where nothing but
  // this test has added any.
  EXPECT_EQ(SubKeyCount(HKEY_CLASSES_ROOT, u"CLSID"), 0u) << "the class keys are gone, CLSID stays";
  EXPECT_EQ(g_module.UpdateRegistryFromResource(IDR_ZYNMQTIEBROKER, TRUE), S_OK) << "the empty AppID script";
  EXPECT_EQ(g_module.UpdateRegistryFromResource(999, TRUE), HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND));
}

TEST_F(ResultClasses, RegisterServerPerUserAndActivation) {
  const std::u16string module = g_module.GetModulePath();
  // The switch applies to the whole process. It is turned off again before the result is checked,
  // so a failed ASSERT cannot leave it on for later tests.
  AtlSetPerUserRegistration(true);
  HRESULT registered = g_module.DllRegisterServer();
  AtlSetPerUserRegistration(false);
  ASSERT_EQ(registered, S_OK);
  const std::u16string userClasses = u"Software\\Classes";
  CRegKey root;
  // This key stays open until the end of the test and is used again after unregistering, to see
  // that the entries have gone.
  ASSERT_EQ(root.Open(HKEY_CURRENT_USER, userClasses.c_str(), KEY_READ), ERROR_SUCCESS);
  for (const ScriptCase& c : kScripts) {
    if (c.id == IDR_SERVICE || c.id == IDR_BROKERSERVER || c.id == IDR_SETTINGS) continue;  // not in this table
    ExpectClassKeys(root, c, module);
  }
  // Below the library's id come the version 1.0, the locale 409 (0x409 in hexadecimal without its
  // prefix) and the platform, which holds the module path.
  EXPECT_EQ(ReadString(root, u"TypeLib\\" + GuidText(LIBID_zynMqtIEBrokerLib) + u"\\1.0\\409\\win32"), module);
  for (size_t i = 0; i < TYPELIB_zynMqtIEBrokerLib.interfaceCount; ++i) {
    const ZynTypeLibInterface& iface = *TYPELIB_zynMqtIEBrokerLib.interfaces[i];
    EXPECT_EQ(ReadString(root, u"Interface\\" + GuidText(*iface.iid)),
              std::u16string(iface.name, iface.name + std::string(iface.name).size()));
  }
  EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, u"Software\\Classes\\CLSID\\" + GuidText(CLSID_urlInfo)), u"<missing>")
      << "nothing machine-wide";

  // The system's own callers create the classes through the registry.
  CComPtr<INotificationsArray> notes;
  // 0x17 is CLSCTX_ALL, which permits every kind of server. The class is found through the
  // per-user keys, so this has to happen between registering and unregistering.
  ASSERT_EQ(CoCreateInstance(CLSID_NotificationsArray, nullptr, 0x17, IID_INotificationsArray,
                             reinterpret_cast<void**>(&notes)),
            S_OK);
  // Released before unregistering, so the object is gone while its class is still registered.
  notes.Release();

  AtlSetPerUserRegistration(true);
  HRESULT unregistered = g_module.DllUnregisterServer();
  AtlSetPerUserRegistration(false);
  ASSERT_EQ(unregistered, S_OK);
  // Zero, and not 0xFFFFFFFF, means the three parent keys remain and only the entries below them
  // were removed.
  EXPECT_EQ(SubKeyCount(root, u"CLSID"), 0u);
  EXPECT_EQ(SubKeyCount(root, u"Interface"), 0u);
  EXPECT_EQ(SubKeyCount(root, u"TypeLib"), 0u);
}

TEST(TypeLibrary, CoclassesAndInterfaces) {
  const ZynTypeLib& lib = TYPELIB_zynMqtIEBrokerLib;
  EXPECT_STREQ(lib.name, "zynMqtIEBrokerLib");
  EXPECT_EQ(lib.majorVersion, 1);
  EXPECT_EQ(lib.minorVersion, 0);
  EXPECT_EQ(lib.lcid, 0x409u);
  const char* names[] = {"Service",  "BrokerServer",       "urlInfo",   "sorvat",    "phishing",
                         "blocker",  "typo",               "bazarkit",  "UrlInfoArray", "settings",
                         "SearchColoringRule", "dntRule",  "BSTRArray", "BrokerNotification", "NotificationsArray"};
  // An ASSERT, since the loop below indexes 15 entries and must not run past a shorter table. The
  // names are compared by position, so the order of the coclasses counts too.
  ASSERT_EQ(lib.coclassCount, 15u);
  for (size_t i = 0; i < 15; ++i) EXPECT_STREQ(lib.coclasses[i].name, names[i]);
  EXPECT_STREQ(lib.coclasses[0].sourceInterface->name, "_IServiceEvents");
  EXPECT_EQ(lib.coclasses[2].sourceInterface, nullptr);
  std::vector<std::string> nonextensible;
  for (size_t i = 0; i < lib.interfaceCount; ++i) {
    const ZynTypeLibInterface& iface = *lib.interfaces[i];
    // A dispatch interface must list no members here and is left out of the flag checks that
    // follow.
    if (iface.kind == ZYN_TKIND_DISPATCH) {
      EXPECT_EQ(iface.memberCount, 0u) << iface.name;
      continue;
    }
    EXPECT_TRUE(iface.flags & ZYN_TYPEFLAG_OLEAUTOMATION) << iface.name;
    EXPECT_FALSE(iface.flags & ZYN_TYPEFLAG_DUAL) << iface.name;
    // Names are collected in table order, so the comparison below fixes their order as well as
    // which interfaces carry the flag.
    if (iface.flags & ZYN_TYPEFLAG_NONEXTENSIBLE) nonextensible.push_back(iface.name);
  }
  EXPECT_EQ(nonextensible, (std::vector<std::string>{"IService", "ISettings", "ISearchColoringRule", "IDNTRule",
                                                     "IBSTRArray", "IBrokerNotification", "INotificationsArray"}));
  ASSERT_EQ(lib.enumCount, 4u);
  EXPECT_STREQ(lib.enums[3].name, "CATEGORY");
  EXPECT_STREQ(lib.enums[3].values[8].name, "SOCIAL_WIDGET");
  EXPECT_EQ(lib.enums[3].values[8].value, 8);
}

// ---- the public header from C -------------------------------------------------------------------------------

TEST(PublicHeaderFromC, SlotsAndCalls) {
  for (int i = 0; i < zyn_c_slot_count; ++i) EXPECT_EQ(zyn_c_slots[i][0], zyn_c_slots[i][1]) << "entry " << i;
}

TEST_F(ResultClasses, CallsThroughTheCVtables) {
  CComPtr<IUrlInfo> info = Make<CUrlInfo, IUrlInfo>();
  CComPtr<IBazarkit> bazarkit = Make<CBazarkit, IBazarkit>();
  // The pattern is set before the C call, which supplies the url; "item" occurs in that url, so
  // the page kind read back is 1.
  bazarkit->put_regex(CComBSTR(u"item"));
  info->put_bazarkit(bazarkit);
  CComBSTR url;
  LONG page = -1;
  ASSERT_EQ(zyn_c_url_info_round_trip(info, CComBSTR(u"http://a.test/item"), &url, &page), S_OK);
  EXPECT_EQ(Text(url), u"http://a.test/item");
  EXPECT_EQ(page, 1);

  CComPtr<IDNTRule> rule = Make<CDNTRule, IDNTRule>();
  CATEGORY category = OTHERS;
  ASSERT_EQ(zyn_c_dnt_rule_category(rule, SOCIAL_WIDGET, &category), S_OK);
  EXPECT_EQ(category, SOCIAL_WIDGET);

  CComPtr<INotificationsArray> notes = Make<CNotificationsArray, INotificationsArray>();
  INT length = 0;
  // Starts outside the expected value, so the check for buttonClicked proves that the C side wrote
  // it.
  NOTIFICATON_TYPE first = static_cast<NOTIFICATON_TYPE>(-1);
  // Without the extra reference the C side would destroy the list, and notes would later release
  // an object that no longer exists.
  notes.p->AddRef();  // the C side releases one
  // The list was empty before the call, so the length of 1 and the first entry come from an Add
  // made on the C side.
  ASSERT_EQ(zyn_c_notifications(notes, &length, &first), S_OK);
  EXPECT_EQ(length, 1);
  EXPECT_EQ(first, buttonClicked);
}

}  // namespace
