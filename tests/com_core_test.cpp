// The COM core: BSTR and SAFEARRAY rules, GUID text, objects and their interface maps, aggregation, connection
// points, the module with its class table, the registrar, type-library keys and activation through the registry.
#include "platform/atl.h"
#include "tests/support/RegistryRead.h"
#include "platform/Root.h"
#include "platform/process.h"
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

ZYN_DEFINE_GUID(IID_ICounter, 0x5C0E2A10, 0x1B7D, 0x4E55, 0x9A, 0x0C, 0x41, 0x6E, 0x2D, 0x77, 0x10, 0x01);
ZYN_DEFINE_GUID(IID_INamed, 0x5C0E2A10, 0x1B7D, 0x4E55, 0x9A, 0x0C, 0x41, 0x6E, 0x2D, 0x77, 0x10, 0x02);
ZYN_DEFINE_GUID(DIID__ICounterEvents, 0x5C0E2A10, 0x1B7D, 0x4E55, 0x9A, 0x0C, 0x41, 0x6E, 0x2D, 0x77, 0x10, 0x03);
ZYN_DEFINE_GUID(CLSID_Counter, 0x5C0E2A10, 0x1B7D, 0x4E55, 0x9A, 0x0C, 0x41, 0x6E, 0x2D, 0x77, 0x10, 0x04);
ZYN_DEFINE_GUID(CLSID_Named, 0x5C0E2A10, 0x1B7D, 0x4E55, 0x9A, 0x0C, 0x41, 0x6E, 0x2D, 0x77, 0x10, 0x05);
ZYN_DEFINE_GUID(LIBID_TestLib, 0x5C0E2A10, 0x1B7D, 0x4E55, 0x9A, 0x0C, 0x41, 0x6E, 0x2D, 0x77, 0x10, 0x06);
// Left out of g_testObjectMap and given no registry key, so both the module lookup and
// CoCreateInstance have a class id that they must refuse.
ZYN_DEFINE_GUID(CLSID_Unregistered, 0x5C0E2A10, 0x1B7D, 0x4E55, 0x9A, 0x0C, 0x41, 0x6E, 0x2D, 0x77, 0x10, 0x07);

ZYN_FORWARD_INTERFACE(ICounter);
ZYN_FORWARD_INTERFACE(INamed);
// Each row gives the kind, name, dispatch id and parameters of one member. The type-library tests
// index the members in row order, and the get and put rows of count share id 1 because they are
// one property.
#define ZYN_IFACE_ICounter(X, I)                    \
  X(I, propget, count, 1, (retval, LONG*, pVal))    \
  X(I, propput, count, 1, (in, LONG, newVal))       \
  X(I, method, Reset, 2, (none, void, ))            \
  X(I, method, Peer, 3, (in, INT, index), (out, ICounter**, peer), (out, BSTR*, name))
ZYN_DECLARE_INTERFACE(ICounter, ZYN_TYPEFLAG_OLEAUTOMATION, ZYN_IFACE_ICounter);
#define ZYN_IFACE_INamed(X, I) X(I, propget, name, 1, (retval, BSTR*, pVal))
// The flags are 0, without ZYN_TYPEFLAG_OLEAUTOMATION. KeysMachineWideAndPerUser relies on this to
// see that type-library registration skips INamed.
ZYN_DECLARE_INTERFACE(INamed, 0, ZYN_IFACE_INamed);
ZYN_DECLARE_DISPINTERFACE(_ICounterEvents);

namespace {

using zyntest::ReadString;
using zyntest::KeyExists;

// ---- fixtures -----------------------------------------------------------------------------------------------

std::u16string GuidText(REFGUID guid) {
  // The braced text has 38 characters and needs a terminator, so 39 is the least that works; with
  // less room StringFromGUID2 returns 0.
  OLECHAR text[40];
  StringFromGUID2(guid, text, 40);
  return text;
}

// A plain object that counts its references and answers IUnknown plus one optional interface id.
class CountingUnknown : public IUnknown {
 public:
  explicit CountingUnknown(const IID* answers = nullptr) : m_answers(answers) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (InlineIsEqualUnknown(riid) || (m_answers != nullptr && InlineIsEqualGUID(riid, *m_answers))) {
      *ppv = this;
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs); }
  // Does not delete at zero: the tests keep these objects on the stack and read refs after the
  // code under test has let go.
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--refs); }
  // Starts at 1 for the test that owns the object, so a balanced exchange ends at 1 again, not at
  // 0.
  int refs = 1;

 private:
  const IID* m_answers;
};

// Adds no method for firing events. The tests cover finding the connection point, advising,
// listing and unadvising; the sinks are not called with an event.
template <class T>
class CProxy_ICounterEvents : public IConnectionPointImpl<T, &DIID__ICounterEvents> {};

// An aggregatable class with two interfaces and a connection point.
class CCounter : public CComObjectRootEx<CComSingleThreadModel>,
                 public CComCoClass<CCounter, &CLSID_Counter>,
                 public IConnectionPointContainerImpl<CCounter>,
                 public CProxy_ICounterEvents<CCounter>,
                 public ICounter,
                 public INamed {
 public:
  // There is no registrar script for this class, so the activation test writes the InprocServer32
  // key by hand. ICounter must stay first in the interface map below: QueryInterfaceRules expects
  // IUnknown to come back at the address of the ICounter pointer.
  DECLARE_NO_REGISTRY()
  BEGIN_COM_MAP(CCounter)
  COM_INTERFACE_ENTRY(ICounter)
  COM_INTERFACE_ENTRY(INamed)
  COM_INTERFACE_ENTRY(IConnectionPointContainer)
  END_COM_MAP()
  BEGIN_CONNECTION_POINT_MAP(CCounter)
  CONNECTION_POINT_ENTRY(DIID__ICounterEvents)
  END_CONNECTION_POINT_MAP()

  ZYN_INTERFACE_MEMBERS(ICounter)
  ZYN_INTERFACE_MEMBERS(INamed)

  HRESULT FinalConstruct() {
    // Two ways to fail: 1 returns an error code that the creator must pass on, 2 throws so that
    // the creator has to turn an exception into E_OUTOFMEMORY.
    if (s_failConstruct == 1) return E_ACCESSDENIED;
    if (s_failConstruct == 2) throw std::bad_alloc();
    return S_OK;
  }
  // Runs for objects whose FinalConstruct failed as well, which is how ConstructionFailures can
  // tell that they were destroyed and not leaked.
  void FinalRelease() { ++s_finalReleases; }

  // Static, because a test must choose the failure before the object exists. ModuleTest::SetUp
  // resets both statics so that one test cannot affect the next.
  static inline int s_failConstruct = 0;
  static inline int s_finalReleases = 0;

 private:
  LONG m_count = 0;
};

STDMETHODIMP CCounter::get_count(LONG* pVal) {
  if (pVal == nullptr) return E_INVALIDARG;
  *pVal = m_count;
  return S_OK;
}
STDMETHODIMP CCounter::put_count(LONG newVal) {
  m_count = newVal;
  return S_OK;
}
STDMETHODIMP CCounter::Reset() {
  m_count = 0;
  return S_OK;
}
STDMETHODIMP CCounter::Peer(INT, ICounter**, BSTR*) { return E_NOTIMPL; }
// The caller gets its own BSTR and must free it, while the temporary frees the one it made. A null
// pVal gives E_POINTER through CopyTo.
STDMETHODIMP CCounter::get_name(BSTR* pVal) { return CComBSTR(u"counter").CopyTo(pVal); }

class CNamed : public CComObjectRootEx<CComSingleThreadModel>,
               public CComCoClass<CNamed, &CLSID_Named>,
               public INamed {
 public:
  // Unlike CCounter, this class refuses an outer object even when IUnknown is requested;
  // ClassFactoryAndAggregation uses the two classes to show both outcomes.
  DECLARE_NO_REGISTRY()
  DECLARE_NOT_AGGREGATABLE(CNamed)
  BEGIN_COM_MAP(CNamed)
  COM_INTERFACE_ENTRY(INamed)
  END_COM_MAP()
  ZYN_INTERFACE_MEMBERS(INamed)
};
STDMETHODIMP CNamed::get_name(BSTR* pVal) { return CComBSTR(u"named").CopyTo(pVal); }

BEGIN_OBJECT_MAP(g_testObjectMap)
OBJECT_ENTRY(CLSID_Counter, CCounter)
OBJECT_ENTRY(CLSID_Named, CNamed)
END_OBJECT_MAP()

class CTestModule : public CAtlDllModuleT<CTestModule> {};
CTestModule g_testModule;

// The module object of this program, with the test class table.
class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // _pAtlModule is a global that the COM code works through. The old pointer is kept and put
    // back in TearDown, so tests outside this fixture find what was there before.
    m_previous = _pAtlModule;
    _pAtlModule = &m_module;
    m_module.SetObjectMap(g_testObjectMap);
    CCounter::s_failConstruct = 0;
    CCounter::s_finalReleases = 0;
  }
  void TearDown() override {
    // A live object holds a lock on the module, so a forgotten Release shows up here as a count
    // above zero. Smart pointers local to the test body have already been destroyed at this point.
    EXPECT_EQ(m_module.GetLockCount(), 0) << "an object leaked";
    _pAtlModule = m_previous;
  }
  // All tests of the fixture use the same global module, so a lock leaked by one test also makes
  // the later ones fail.
  CTestModule& m_module = g_testModule;
  CAtlModule* m_previous = nullptr;
};

// ---- BSTR ---------------------------------------------------------------------------------------------------

TEST(Bstr, LayoutAndLengths) {
  const OLECHAR text[] = {u'a', 0, u'b'};
  BSTR s = SysAllocStringLen(text, 3);
  ASSERT_NE(s, nullptr);
  DWORD prefix;
  // The length prefix occupies the four bytes before the pointer and counts bytes without the
  // terminator: 3 characters * 2 = 6. The copy avoids reading a DWORD through a character pointer.
  std::memcpy(&prefix, reinterpret_cast<const char*>(s) - 4, 4);
  EXPECT_EQ(prefix, 6u);
  EXPECT_EQ(SysStringLen(s), 3u);
  EXPECT_EQ(SysStringByteLen(s), 6u);
  EXPECT_EQ(s[1], 0);
  EXPECT_EQ(s[3], 0) << "terminated after the last character";
  SysFreeString(s);

  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  BSTR empty = SysAllocString(u"");
  ASSERT_NE(empty, nullptr) << "an empty text is a non-null BSTR";
  EXPECT_EQ(SysStringLen(empty), 0u);
  SysFreeString(empty);
  // A null BSTR counts as an empty string: its length is 0 and freeing it does nothing.
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  SysFreeString(nullptr);

  BSTR bytes = SysAllocStringByteLen("abc", 3);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(SysStringByteLen(bytes), 3u);
  // An odd byte count is rounded down in characters: 3 / 2 = 1. The comparison below covers five
  // bytes, so it also checks the two zero bytes that follow the data.
  EXPECT_EQ(SysStringLen(bytes), 1u);
  EXPECT_EQ(std::memcmp(bytes, "abc\0\0", 5), 0);
  SysFreeString(bytes);
  // 0x80000000 characters need 0x100000000 bytes, one more than a 32-bit prefix can hold. A
  // multiplication that wrapped to 0 would yield a tiny block instead of null.
  EXPECT_EQ(SysAllocStringLen(nullptr, 0x80000000u), nullptr) << "a length that does not fit the prefix";
}

TEST(Bstr, ReallocateFromInsideItself) {
  BSTR s = SysAllocString(u"hello world");
  // The source points into the string being replaced, past the six characters of "hello ". The new
  // text must therefore be copied before the old block is freed. The next call repeats this with
  // source and target at the same address.
  ASSERT_TRUE(SysReAllocString(&s, s + 6));
  EXPECT_EQ(std::u16string(s), u"world");
  ASSERT_TRUE(SysReAllocStringLen(&s, s, 3));
  EXPECT_EQ(std::u16string(s, SysStringLen(s)), u"wor");
  SysFreeString(s);
}

TEST(Bstr, AllocationFailureCountdown) {
  // The number is how many allocations still succeed: with 1 the first string is made and the
  // second fails. A value of -1 ends the simulation, and it must be set again before leaving or
  // later allocations would fail too.
  zyn::com::SetAllocationFailureCountdown(1);
  BSTR first = SysAllocString(u"x");
  BSTR second = SysAllocString(u"y");
  zyn::com::SetAllocationFailureCountdown(-1);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(second, nullptr);
  SysFreeString(first);
}

TEST(Bstr, CComBSTRCopiesFullLengthAndReportsFailures) {
  const OLECHAR text[] = {u'a', 0, u'b'};
  CComBSTR s;
  // Attach takes over the BSTR without copying it, so s frees it. Building s from a plain
  // zero-terminated text would have stopped at the embedded zero.
  s.Attach(SysAllocStringLen(text, 3));
  BSTR copy = nullptr;
  ASSERT_EQ(s.CopyTo(&copy), S_OK);
  EXPECT_EQ(SysStringLen(copy), 3u) << "embedded zeros are kept";
  SysFreeString(copy);
  EXPECT_EQ(s.CopyTo(nullptr), E_POINTER);

  zyn::com::SetAllocationFailureCountdown(0);
  EXPECT_EQ(s.CopyTo(&copy), E_OUTOFMEMORY);
  // A constructor has no return value to carry an error, so it throws where CopyTo returns
  // E_OUTOFMEMORY.
  EXPECT_THROW(CComBSTR(u"fails"), CAtlException);
  zyn::com::SetAllocationFailureCountdown(-1);

  CComBSTR joined(u"ab");
  EXPECT_EQ(joined.Append(u"cd"), S_OK);
  // Source and target are the same buffer. The length and the old characters must stay available
  // until the larger string is complete: "abcd" becomes "abcdabcd".
  EXPECT_EQ(joined.AppendBSTR(joined), S_OK) << "appending itself";
  EXPECT_TRUE(joined == u"abcdabcd");
}

// ---- SAFEARRAY ----------------------------------------------------------------------------------------------

TEST(SafeArray, VectorOfBstrWithLowerBound) {
  // The arguments are the lower bound 1 and the count 2, so the valid indices are 1 and 2; 0 and 3
  // are the nearest ones on either side that must be refused.
  SAFEARRAY* psa = SafeArrayCreateVector(VT_BSTR, 1, 2);
  ASSERT_NE(psa, nullptr);
  LONG bound = 0;
  EXPECT_EQ(SafeArrayGetLBound(psa, 1, &bound), S_OK);
  EXPECT_EQ(bound, 1);
  EXPECT_EQ(SafeArrayGetUBound(psa, 1, &bound), S_OK);
  EXPECT_EQ(bound, 2);
  // Dimensions are numbered from 1, so in a vector both 0 and 2 are out of range.
  EXPECT_EQ(SafeArrayGetLBound(psa, 0, &bound), DISP_E_BADINDEX);
  EXPECT_EQ(SafeArrayGetUBound(psa, 2, &bound), DISP_E_BADINDEX);
  VARTYPE vt = 0;
  EXPECT_EQ(SafeArrayGetVartype(psa, &vt), S_OK);
  EXPECT_EQ(vt, VT_BSTR);

  BSTR item = SysAllocString(u"first");
  LONG index = 1;
  // For BSTR elements the string itself is passed, not its address. The integer test in
  // DimensionOrder passes a pointer to the value instead.
  EXPECT_EQ(SafeArrayPutElement(psa, &index, item), S_OK);
  SysFreeString(item);  // the array keeps its own copy
  index = 0;
  EXPECT_EQ(SafeArrayPutElement(psa, &index, item), DISP_E_BADINDEX);
  index = 3;
  BSTR out = nullptr;
  EXPECT_EQ(SafeArrayGetElement(psa, &index, &out), DISP_E_BADINDEX);
  index = 1;
  // The caller receives a new string and has to free it; the one in the array stays valid.
  EXPECT_EQ(SafeArrayGetElement(psa, &index, &out), S_OK);
  EXPECT_EQ(std::u16string(out), u"first");
  SysFreeString(out);
  index = 2;
  EXPECT_EQ(SafeArrayGetElement(psa, &index, &out), S_OK);
  EXPECT_EQ(out, nullptr) << "an element never put is a null BSTR";

  SAFEARRAY* copy = nullptr;
  ASSERT_EQ(SafeArrayCopy(psa, &copy), S_OK);
  // The original goes first, so the reads below would touch freed strings if the copy had only
  // taken over the pointers.
  EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
  index = 1;
  EXPECT_EQ(SafeArrayGetElement(copy, &index, &out), S_OK);
  EXPECT_EQ(std::u16string(out), u"first") << "the copy owns its strings";
  SysFreeString(out);
  EXPECT_EQ(SafeArrayGetLBound(copy, 1, &bound), S_OK);
  EXPECT_EQ(bound, 1);
  EXPECT_EQ(SafeArrayDestroy(copy), S_OK);
  // Copying a null array succeeds and sets the result to null, replacing the pointer to the array
  // just destroyed.
  EXPECT_EQ(SafeArrayCopy(nullptr, &copy), S_OK);
  EXPECT_EQ(copy, nullptr);
}

TEST(SafeArray, LocksKeepTheArray) {
  SAFEARRAY* psa = SafeArrayCreateVector(VT_I4, 0, 3);
  ASSERT_NE(psa, nullptr);
  void* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(psa, &data), S_OK);
  static_cast<LONG*>(data)[2] = 42;
  // SafeArrayAccessData took a lock. Destroying a locked array is refused and leaves it intact, so
  // data remains usable until the matching SafeArrayUnaccessData.
  EXPECT_EQ(SafeArrayDestroy(psa), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(SafeArrayUnaccessData(psa), S_OK);
  // The lock count is already back at zero, and one unlock too many is reported instead of making
  // the count negative.
  EXPECT_EQ(SafeArrayUnlock(psa), E_UNEXPECTED);
  LONG index = 2;
  LONG value = 0;
  EXPECT_EQ(SafeArrayGetElement(psa, &index, &value), S_OK);
  EXPECT_EQ(value, 42);
  EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
  EXPECT_EQ(SafeArrayCreateVector(VT_VARIANT, 0, 1), nullptr) << "VARIANT elements are not offered";
}

TEST(SafeArray, DimensionOrder) {
  // Two dimensions: 2 elements from 10, then 3 from 20. Bounds are stored rightmost first; the first index of
  // rgIndices varies fastest in memory.
  SAFEARRAYBOUND bounds[] = {{2, 10}, {3, 20}};
  SAFEARRAY* psa = SafeArrayCreate(VT_I4, 2, bounds);
  ASSERT_NE(psa, nullptr);
  EXPECT_EQ(psa->rgsabound[0].lLbound, 20);
  LONG bound = 0;
  EXPECT_EQ(SafeArrayGetLBound(psa, 1, &bound), S_OK);
  EXPECT_EQ(bound, 10);
  // The call numbers dimensions in the order they were given to SafeArrayCreate, not in the stored
  // order: dimension 2 starts at 20 with 3 elements, so its last index is 20 + 3 - 1 = 22.
  EXPECT_EQ(SafeArrayGetUBound(psa, 2, &bound), S_OK);
  EXPECT_EQ(bound, 22);
  LONG indices[] = {11, 21};
  LONG value = 7;
  EXPECT_EQ(SafeArrayPutElement(psa, indices, &value), S_OK);
  // Index {11, 21} is offset 1 in both dimensions. The first dimension has 2 elements, so one step
  // in the second skips 2 places: 1 + 1 * 2 = 3.
  EXPECT_EQ(static_cast<LONG*>(psa->pvData)[1 + 1 * 2], 7);
  EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
}

TEST(SafeArray, UnknownElementsAreCounted) {
  CountingUnknown item;
  SAFEARRAY* psa = SafeArrayCreateVector(VT_UNKNOWN, 0, 1);
  ASSERT_NE(psa, nullptr);
  LONG index = 0;
  EXPECT_EQ(SafeArrayPutElement(psa, &index, static_cast<IUnknown*>(&item)), S_OK);
  SAFEARRAY* copy = nullptr;
  ASSERT_EQ(SafeArrayCopy(psa, &copy), S_OK);
  // One reference for the test, one taken when the element was put and one taken by the copy.
  // Destroying each array gives back exactly one.
  EXPECT_EQ(item.refs, 3);
  EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
  EXPECT_EQ(SafeArrayDestroy(copy), S_OK);
  EXPECT_EQ(item.refs, 1);
}

TEST(SafeArray, AllocationFailures) {
  SAFEARRAY* psa = SafeArrayCreateVector(VT_BSTR, 0, 1);
  ASSERT_NE(psa, nullptr);
  BSTR text = SysAllocString(u"x");
  LONG index = 0;
  SafeArrayPutElement(psa, &index, text);
  SysFreeString(text);
  SAFEARRAY* copy = nullptr;
  // With 0, 1 and 2 successes the failure hits each of the copy's three allocations in turn. The
  // last case fails when the descriptor and data already exist, and the result must still be null.
  for (int successes : {0, 1, 2}) {  // descriptor, data, element
    zyn::com::SetAllocationFailureCountdown(successes);
    EXPECT_EQ(SafeArrayCopy(psa, &copy), E_OUTOFMEMORY) << successes;
    EXPECT_EQ(copy, nullptr);
  }
  zyn::com::SetAllocationFailureCountdown(-1);
  EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
}

// ---- GUIDs and apartments -----------------------------------------------------------------------------------

TEST(Guid, TextRoundTrip) {
  EXPECT_EQ(GuidText(IID_IUnknown), u"{00000000-0000-0000-C000-000000000046}");
  EXPECT_EQ(GuidText(IID_IClassFactory), u"{00000001-0000-0000-C000-000000000046}");
  CLSID parsed;
  // Lower-case digits are accepted on input although the text produced is upper case.
  ASSERT_EQ(CLSIDFromString(u"{5c0e2a10-1b7d-4e55-9a0c-416e2d771004}", &parsed), S_OK);
  EXPECT_TRUE(parsed == CLSID_Counter);
  // Room for the 38 characters but not for the terminator, so the call returns 0 instead of
  // writing a truncated text.
  OLECHAR small[38];
  EXPECT_EQ(StringFromGUID2(CLSID_Counter, small, 38), 0);
  LPOLESTR text = nullptr;
  ASSERT_EQ(StringFromCLSID(CLSID_Counter, &text), S_OK);
  EXPECT_EQ(std::u16string(text), u"{5C0E2A10-1B7D-4E55-9A0C-416E2D771004}");
  CoTaskMemFree(text);
  // Each sample breaks one rule: no braces, a digit too few, a digit that is not hexadecimal, text
  // after the closing brace, a missing dash, and no text at all.
  for (const char16_t* bad : {u"5C0E2A10-1B7D-4E55-9A0C-416E2D771004", u"{5C0E2A10-1B7D-4E55-9A0C-416E2D77100}",
                              u"{5C0E2A10-1B7D-4E55-9A0C-416E2D77100G}", u"{5C0E2A10-1B7D-4E55-9A0C-416E2D771004}x",
                              u"{5C0E2A10-1B7D-4E559A0C-416E2D771004}", u""}) {
    EXPECT_EQ(CLSIDFromString(bad, &parsed), CO_E_CLASSSTRING) << std::string(bad, bad + std::u16string(bad).size());
  }
}

TEST(Apartment, InitialisationIsCountedPerThread) {
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
  // A refused change of mode does not count as an initialisation. Two successful calls therefore
  // need two CoUninitialize calls, and only after both can the thread choose the other mode.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
  CoUninitialize();
  CoUninitialize();
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK) << "all calls were matched";
  CoUninitialize();
}

// ---- objects ------------------------------------------------------------------------------------------------

TEST_F(ModuleTest, QueryInterfaceRules) {
  CComPtr<ICounter> counter;
  ASSERT_EQ(CCounter::CreateInstance(&counter), S_OK);
  EXPECT_EQ(m_module.GetLockCount(), 1) << "a live object holds the module";

  CComPtr<INamed> named;
  ASSERT_EQ(counter->QueryInterface(IID_INamed, reinterpret_cast<void**>(&named)), S_OK);
  CComPtr<IUnknown> viaCounter;
  CComPtr<IUnknown> viaNamed;
  ASSERT_EQ(counter->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&viaCounter)), S_OK);
  ASSERT_EQ(named->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&viaNamed)), S_OK);
  EXPECT_EQ(viaCounter.p, viaNamed.p) << "one identity";
  EXPECT_EQ(static_cast<void*>(viaCounter.p), static_cast<void*>(counter.p)) << "the first interface is IUnknown";

  CComPtr<ICounter> back;
  ASSERT_EQ(named->QueryInterface(IID_ICounter, reinterpret_cast<void**>(&back)), S_OK);
  EXPECT_EQ(back.p, counter.p) << "QueryInterface is symmetric and transitive";

  // The pointer starts as a non-null dummy so that the loop can prove a failed QueryInterface
  // clears it. The list includes a class id, which is not an interface id at all.
  void* none = reinterpret_cast<void*>(1);
  for (REFIID iid : {IID_IDispatch, IID_IClassFactory, IID_ISupportErrorInfo, CLSID_Counter}) {
    EXPECT_EQ(counter->QueryInterface(iid, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
  }
  EXPECT_EQ(counter->QueryInterface(IID_INamed, nullptr), E_POINTER);

  // Counts: AddRef and Release report the new count.
  EXPECT_EQ(counter->AddRef(), 6u);
  EXPECT_EQ(counter->Release(), 5u);
}

TEST_F(ModuleTest, ConstructionFailures) {
  CComObject<CCounter>* raw = nullptr;
  CCounter::s_failConstruct = 1;
  EXPECT_EQ(CComObject<CCounter>::CreateInstance(&raw), E_ACCESSDENIED);
  EXPECT_EQ(raw, nullptr);
  CCounter::s_failConstruct = 2;
  ICounter* counter = reinterpret_cast<ICounter*>(1);
  // Here the pointer would carry a reference on success. FinalConstruct throws std::bad_alloc,
  // which must become an error code because exceptions may not cross a COM boundary.
  EXPECT_EQ(CCounter::CreateInstance(&counter), E_OUTOFMEMORY) << "an exception does not leave";
  EXPECT_EQ(counter, nullptr);
  EXPECT_EQ(CCounter::s_finalReleases, 2) << "the failed objects were destroyed";
  CCounter::s_failConstruct = 0;
  ASSERT_EQ(CComObject<CCounter>::CreateInstance(&raw), S_OK);
  // CComObject::CreateInstance hands out the bare object with a count of 0, so the caller must
  // call AddRef before using it. The AddRef and Release pair below goes from 0 to 1 and back,
  // which destroys the object and brings the total to three.
  EXPECT_EQ(raw->m_dwRef, 0) << "created without a reference";
  raw->AddRef();
  raw->Release();
  EXPECT_EQ(CCounter::s_finalReleases, 3);
}

TEST_F(ModuleTest, ClassFactoryAndAggregation) {
  CComPtr<IClassFactory> factory;
  ASSERT_EQ(m_module.DllGetClassObject(CLSID_Counter, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  IUnknown* out = nullptr;
  EXPECT_EQ(m_module.DllGetClassObject(CLSID_Unregistered, IID_IClassFactory, reinterpret_cast<void**>(&out)),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(m_module.DllGetClassObject(CLSID_Counter, IID_IClassFactory, nullptr), E_POINTER);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_ICounter, nullptr), E_POINTER);

  CountingUnknown outer;
  out = reinterpret_cast<IUnknown*>(1);
  // While being created as part of an outer object, the class may only hand out its own inner
  // IUnknown. An ICounter pointer would count on the outer object, and nobody would hold the inner
  // one.
  EXPECT_EQ(factory->CreateInstance(&outer, IID_ICounter, reinterpret_cast<void**>(&out)), CLASS_E_NOAGGREGATION)
      << "an aggregate asks for IUnknown";
  EXPECT_EQ(out, nullptr);

  // Aggregated: the inner unknown counts itself; its interfaces count on the outer object and lead back to it.
  CComPtr<IUnknown> inner;
  ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&inner)), S_OK);
  ICounter* counter = nullptr;
  ASSERT_EQ(inner->QueryInterface(IID_ICounter, reinterpret_cast<void**>(&counter)), S_OK);
  EXPECT_EQ(outer.refs, 2);
  IUnknown* identity = nullptr;
  ASSERT_EQ(counter->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  // The interface forwards identity questions to the outer object, so a client holding ICounter
  // sees the aggregate as one object.
  EXPECT_EQ(identity, &outer);
  identity->Release();
  // This must come before inner.Release(): the inner unknown owns the object, and releasing it
  // destroys the memory that counter points into.
  counter->Release();
  EXPECT_EQ(outer.refs, 1);
  inner.Release();
  EXPECT_EQ(CCounter::s_finalReleases, 1);

  CComPtr<IClassFactory> namedFactory;
  ASSERT_EQ(m_module.DllGetClassObject(CLSID_Named, IID_IClassFactory, reinterpret_cast<void**>(&namedFactory)),
            S_OK);
  out = reinterpret_cast<IUnknown*>(1);
  EXPECT_EQ(namedFactory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&out)),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(outer.refs, 1);

  // The count is read first because the test is about what LockServer changes, whatever else holds
  // the module at this moment.
  LONG held = m_module.GetLockCount();
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  EXPECT_EQ(m_module.DllCanUnloadNow(), S_FALSE);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  EXPECT_EQ(m_module.GetLockCount(), held);
  factory.Release();
  namedFactory.Release();
  EXPECT_EQ(m_module.DllCanUnloadNow(), S_OK) << "no object and no lock left";
}

TEST_F(ModuleTest, ConnectionPoints) {
  CComPtr<ICounter> counter;
  ASSERT_EQ(CCounter::CreateInstance(&counter), S_OK);
  CComQIPtr<IConnectionPointContainer> container(counter);
  ASSERT_TRUE(container);
  CComPtr<IConnectionPoint> point;
  // The object does implement ICounter, but the lookup goes through the connection point map,
  // where only the event interface is listed.
  EXPECT_EQ(container->FindConnectionPoint(IID_ICounter, &point), CONNECT_E_NOCONNECTION);
  ASSERT_EQ(container->FindConnectionPoint(DIID__ICounterEvents, &point), S_OK);
  IID iid;
  EXPECT_EQ(point->GetConnectionInterface(&iid), S_OK);
  EXPECT_TRUE(iid == DIID__ICounterEvents);
  CComPtr<IConnectionPointContainer> back;
  ASSERT_EQ(point->GetConnectionPointContainer(&back), S_OK);
  EXPECT_EQ(back.p, container.p);

  CountingUnknown wrongSink;
  CountingUnknown sink(&DIID__ICounterEvents);
  DWORD cookie = 99;
  // wrongSink answers IUnknown alone. Advise asks the sink for the event interface, so it refuses
  // this one and sets the cookie from 99 to 0.
  EXPECT_EQ(point->Advise(&wrongSink, &cookie), CONNECT_E_CANNOTCONNECT);
  EXPECT_EQ(cookie, 0u);
  ASSERT_EQ(point->Advise(&sink, &cookie), S_OK);
  EXPECT_NE(cookie, 0u);
  EXPECT_EQ(sink.refs, 2);

  CComPtr<IEnumConnections> connections;
  ASSERT_EQ(point->EnumConnections(&connections), S_OK);
  CONNECTDATA data[2] = {};
  ULONG fetched = 0;
  // Two entries were requested and one exists: S_FALSE reports the short batch and fetched tells
  // how many entries are valid.
  EXPECT_EQ(connections->Next(2, data, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 1u);
  EXPECT_EQ(data[0].dwCookie, cookie);
  // The enumerator hands over each pUnk with a reference of its own. Without this Release the
  // later check for sink.refs == 1 would fail.
  data[0].pUnk->Release();
  connections.Release();

  CComPtr<IEnumConnectionPoints> points;
  ASSERT_EQ(container->EnumConnectionPoints(&points), S_OK);
  IConnectionPoint* listed = nullptr;
  EXPECT_EQ(points->Next(1, &listed, nullptr), S_OK);
  EXPECT_EQ(listed, point.p);
  listed->Release();
  EXPECT_EQ(points->Next(1, &listed, nullptr), S_FALSE);

  EXPECT_EQ(point->Unadvise(cookie + 1), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(point->Unadvise(cookie), S_OK);
  EXPECT_EQ(sink.refs, 1);
  // A sink still advised is released with the object.
  ASSERT_EQ(point->Advise(&sink, &cookie), S_OK);
  // All pointers to the object are dropped by hand so that it dies while sink can still be
  // checked. At the end of the scope sink would go first, being declared later, and the object
  // would then release a sink that no longer exists.
  points.Release();
  back.Release();
  point.Release();
  container.Release();
  counter.Release();
  EXPECT_EQ(sink.refs, 1);
}

TEST_F(ModuleTest, GlobalInterfaceTable) {
  EXPECT_EQ(m_module.GetGITPtr(nullptr), E_POINTER);
  CComPtr<IGlobalInterfaceTable> git;
  ASSERT_EQ(m_module.GetGITPtr(&git), S_OK);
  CComPtr<ICounter> counter;
  ASSERT_EQ(CCounter::CreateInstance(&counter), S_OK);
  DWORD cookie = 0;
  ASSERT_EQ(git->RegisterInterfaceInGlobal(counter, IID_ICounter, &cookie), S_OK);
  CComPtr<INamed> named;
  // The interface was registered as ICounter and is fetched as INamed, so the table queries for
  // the requested interface instead of returning the stored pointer.
  EXPECT_EQ(git->GetInterfaceFromGlobal(cookie, IID_INamed, reinterpret_cast<void**>(&named)), S_OK);
  EXPECT_TRUE(named);
  // Revoking ends the table's hold on the object, which would otherwise still lock the module in
  // TearDown. The cookie is then invalid, as the second call shows.
  EXPECT_EQ(git->RevokeInterfaceFromGlobal(cookie), S_OK);
  EXPECT_EQ(git->RevokeInterfaceFromGlobal(cookie), E_INVALIDARG);
}

// ---- registrar ----------------------------------------------------------------------------------------------

TEST(Registrar, ScriptsThatDoNotParse) {
  std::vector<std::pair<std::u16string, std::u16string>> replacements = {{u"MODULE", u"m"}};
  // Each script has one mistake: an open quote, an unknown root, a missing brace, an unknown
  // replacement, a number in words, an odd count of hex digits, an unknown value type, a value
  // outside a key, and a ForceRemove without a name.
  for (const char16_t* script : {
           u"HKCR { NoRemove CLSID { ForceRemove X = s 'unterminated } }",
           u"HKEY_NOWHERE { }",
           u"HKCR { A { B }",
           u"HKCR { A = s '%UNKNOWN%' }",
           u"HKCR { A = d 'twelve' }",
           u"HKCR { A = b '0' }",
           u"HKCR { A = q 'x' }",
           u"HKCR { val V = s 'outside a key' }",
           u"HKCR { ForceRemove }",
       }) {
    std::vector<zyn::com::RegistryScriptRoot> roots;
    EXPECT_EQ(zyn::com::ParseRegistryScript(script, replacements, roots), DISP_E_EXCEPTION)
        << std::string(script, script + std::u16string(script).size());
  }
  std::vector<zyn::com::RegistryScriptRoot> roots;
  // A doubled quote stands for one quote inside a quoted text, and a doubled percent sign for one
  // percent sign. MODULE is replaced by m, giving "100% m".
  ASSERT_EQ(zyn::com::ParseRegistryScript(u"HKCR { 'It''s' = s '100%% %MODULE%' }", replacements, roots), S_OK);
  ASSERT_EQ(roots.size(), 1u);
  EXPECT_EQ(roots[0].keys[0].name, u"It's");
  const auto& data = roots[0].keys[0].defaultValue.data;
  // The string is built from the pointer alone, so the stored data must include the terminating
  // zero.
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(data.data())), u"100% m");
}

TEST(Registrar, RegisterAndUnregisterRoundTrip) {
  // Covers the three key forms with different removal rules (NoRemove, ForceRemove and plain) and
  // the three value types. The number 0x10 must be read as 16, and 0aFF as the two bytes 0x0A and
  // 0xFF.
  const char16_t* script =
      u"HKCR\r\n{\r\n"
      u"  NoRemove Kept\r\n  {\r\n"
      u"    ForceRemove Owned = s '%TITLE%'\r\n    {\r\n"
      u"      val Text = s 'x'\r\n      val Number = d '0x10'\r\n      val Bytes = b '0aFF'\r\n"
      u"      Sub = s 'y'\r\n"
      u"    }\r\n"
      u"    Plain\r\n    {\r\n      val Named = s 'z'\r\n    }\r\n"
      u"  }\r\n}\r\n";
  CRegObject registrar;
  // The replacement has to be known before the script is run, since a %TITLE% without an entry
  // makes parsing fail.
  ASSERT_EQ(registrar.AddReplacement(u"TITLE", u"Owned Class"), S_OK);
  ASSERT_EQ(registrar.StringRegister(script), S_OK);

  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, u"Kept\\Owned"), u"Owned Class");
  // HKEY_CLASSES_ROOT is a merged view, and a machine-wide registration is actually stored under
  // Software\Classes of the local machine.
  EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, u"Software\\Classes\\Kept\\Owned", u"Text"), u"x");
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, u"Kept\\Owned\\Sub"), u"y");
  CRegKey owned;
  ASSERT_EQ(owned.Open(HKEY_CLASSES_ROOT, u"Kept\\Owned", KEY_READ | KEY_WRITE), ERROR_SUCCESS);
  DWORD number = 0;
  EXPECT_EQ(owned.QueryDWORDValue(u"Number", number), ERROR_SUCCESS);
  EXPECT_EQ(number, 16u);
  BYTE bytes[4];
  ULONG byteCount = 4;
  EXPECT_EQ(owned.QueryBinaryValue(u"Bytes", bytes, &byteCount), ERROR_SUCCESS);
  EXPECT_EQ(byteCount, 2u);
  EXPECT_EQ(bytes[1], 0xFF);

  // ForceRemove: a stray key under the class key is gone after registering again.
  CRegKey stray;
  ASSERT_EQ(stray.Create(owned, u"Stray"), ERROR_SUCCESS);
  stray.Close();
  owned.Close();
  ASSERT_EQ(registrar.StringRegister(script), S_OK);
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"Kept\\Owned\\Stray"));

  // A key of someone else under the plain key keeps the plain key (its own value goes).
  CRegKey foreign;
  ASSERT_EQ(foreign.Create(HKEY_CLASSES_ROOT, u"Kept\\Plain\\Foreign"), ERROR_SUCCESS);
  foreign.Close();
  // The same script drives removal. Owned goes with everything below it, while Plain loses the
  // value the script names but survives because Foreign is still inside.
  ASSERT_EQ(registrar.StringUnregister(script), S_OK);
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"Kept\\Owned"));
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, u"Kept")) << "NoRemove keys stay";
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, u"Kept\\Plain\\Foreign"));
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, u"Kept\\Plain", u"Named"), u"<missing>");
  ASSERT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, u"Kept\\Plain\\Foreign"), ERROR_SUCCESS);
  // Owned is already gone, which is not an error. Plain no longer has a foreign key below it, so
  // this time it is removed as well.
  ASSERT_EQ(registrar.StringUnregister(script), S_OK) << "unregistering again";
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"Kept\\Plain"));
}

TEST(Registrar, PerUserLandsUnderCurrentUserClasses) {
  CRegObject registrar;
  // Must be set before the script runs: it sends HKCR to the current user's classes, and
  // unregistering with the same object looks there too.
  registrar.SetPerUser(true);
  ASSERT_EQ(registrar.StringRegister(u"HKCR { NoRemove CLSID { ForceRemove PerUser = s 'mine' } }"), S_OK);
  EXPECT_EQ(ReadString(HKEY_CURRENT_USER, u"Software\\Classes\\CLSID\\PerUser"), u"mine");
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, u"Software\\Classes\\CLSID\\PerUser"));
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, u"CLSID\\PerUser"), u"mine") << "the merged view sees it";
  ASSERT_EQ(registrar.StringUnregister(u"HKCR { NoRemove CLSID { ForceRemove PerUser = s 'mine' } }"), S_OK);
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, u"Software\\Classes\\CLSID\\PerUser"));
}

// ---- type library -------------------------------------------------------------------------------------------

constexpr const ZynTypeLibInterface* kTestInterfaces[] = {&ZynInterfaceTraits<ICounter>::info,
                                                          &ZynInterfaceTraits<INamed>::info,
                                                          &ZynInterfaceTraits<_ICounterEvents>::info};
constexpr ZynTypeLibCoClass kTestCoClasses[] = {
    {"Counter", &CLSID_Counter, &ZynInterfaceTraits<ICounter>::info, &ZynInterfaceTraits<_ICounterEvents>::info}};
// The 3 and the 1 are the lengths of the two arrays and must change with them. Version 1, 0 and
// language 0x409 reappear in the key names as "1.0" and "409".
constexpr ZynTypeLib kTestLib = {"TestLib", &LIBID_TestLib, 1, 0, 0x409, 0, kTestInterfaces, 3, kTestCoClasses, 1,
                                 nullptr, 0};

TEST(TypeLib, DescriptionComesFromTheDeclaration) {
  const ZynTypeLibInterface& counter = ZynInterfaceTraits<ICounter>::info;
  ASSERT_EQ(counter.memberCount, 4u);
  EXPECT_STREQ(counter.members[0].name, "count");
  EXPECT_EQ(counter.members[0].kind, ZYN_MEMBER_PROPGET);
  EXPECT_EQ(counter.members[1].kind, ZYN_MEMBER_PROPPUT);
  EXPECT_EQ(counter.members[1].dispid, 1);
  // The row for Reset has a placeholder marked none, which must not be counted as a parameter.
  EXPECT_EQ(counter.members[2].paramCount, 0u);
  const ZynTypeLibMember& peer = counter.members[3];
  ASSERT_EQ(peer.paramCount, 3u);
  EXPECT_EQ(peer.params[0].vt, VT_I4);
  // The variant type knows only a generic object pointer passed by reference; the exact interface
  // survives in the type text checked next.
  EXPECT_EQ(peer.params[1].vt, VT_UNKNOWN | VT_BYREF);
  EXPECT_STREQ(peer.params[1].type, "ICounter**");
  EXPECT_EQ(peer.params[2].vt, VT_BSTR | VT_BYREF);
  EXPECT_EQ(peer.params[2].direction, ZYN_PARAM_OUT);
  EXPECT_STREQ(peer.params[2].name, "name");
}

TEST(TypeLib, KeysMachineWideAndPerUser) {
  const std::u16string version = u"TypeLib\\" + GuidText(LIBID_TestLib) + u"\\1.0";
  const std::u16string counterKey = u"Interface\\" + GuidText(IID_ICounter);
  const std::u16string eventsKey = u"Interface\\" + GuidText(DIID__ICounterEvents);
  struct Mode {
    bool perUser;
    HKEY root;
  };
  for (Mode mode : {Mode{false, HKEY_LOCAL_MACHINE}, Mode{true, HKEY_CURRENT_USER}}) {
    SCOPED_TRACE(mode.perUser ? "per user" : "machine-wide");
    // Both pairs of functions must have matching signatures, since the loop picks one through a
    // plain function pointer.
    auto reg = mode.perUser ? RegisterTypeLibForUser : RegisterTypeLib;
    auto unreg = mode.perUser ? UnRegisterTypeLibForUser : UnRegisterTypeLib;
    ASSERT_EQ(reg(&kTestLib, u"C:\\lib\\test.so", nullptr), S_OK);
    const std::u16string classes = u"Software\\Classes\\";
    EXPECT_EQ(ReadString(mode.root, classes + version), u"TestLib");
    EXPECT_EQ(ReadString(mode.root, classes + version + u"\\409\\win32"), u"C:\\lib\\test.so");
    EXPECT_EQ(ReadString(mode.root, classes + version + u"\\FLAGS"), u"0");
    EXPECT_EQ(ReadString(mode.root, classes + version + u"\\HELPDIR"), u"");
    EXPECT_EQ(ReadString(mode.root, classes + counterKey), u"ICounter");
    // ICounter is an automation interface and gets the automation proxy. The event interface is
    // dispatch-only and gets the dispatch proxy below.
    EXPECT_EQ(ReadString(mode.root, classes + counterKey + u"\\ProxyStubClsid32"), GuidText(CLSID_PSOAInterface));
    EXPECT_EQ(ReadString(mode.root, classes + counterKey + u"\\TypeLib"), GuidText(LIBID_TestLib));
    EXPECT_EQ(ReadString(mode.root, classes + counterKey + u"\\TypeLib", u"Version"), u"1.0");
    EXPECT_EQ(ReadString(mode.root, classes + eventsKey + u"\\ProxyStubClsid32"), GuidText(CLSID_PSDispatch));
    EXPECT_FALSE(KeyExists(mode.root, classes + u"Interface\\" + GuidText(IID_INamed)))
        << "only automation interfaces are registered";
    // The other root must stay untouched, otherwise a per-user registration would leak into the
    // machine-wide one or the reverse.
    EXPECT_FALSE(KeyExists(mode.perUser ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, classes + version));

    ASSERT_EQ(unreg(&kTestLib), S_OK);
    // The key above the version is gone too, so removing the only version leaves no empty library
    // key behind.
    EXPECT_FALSE(KeyExists(mode.root, classes + u"TypeLib\\" + GuidText(LIBID_TestLib)));
    EXPECT_FALSE(KeyExists(mode.root, classes + counterKey));
    EXPECT_FALSE(KeyExists(mode.root, classes + eventsKey));
    EXPECT_EQ(unreg(&kTestLib), S_OK) << "unregistering again";
  }
}

TEST(TypeLib, UnregisterKeepsInterfacesOfOtherLibraries) {
  ASSERT_EQ(RegisterTypeLib(&kTestLib, u"C:\\lib\\test.so", nullptr), S_OK);
  CRegKey typeLib;
  ASSERT_EQ(typeLib.Create(HKEY_CLASSES_ROOT, (u"Interface\\" + GuidText(IID_ICounter) + u"\\TypeLib").c_str()),
            ERROR_SUCCESS);
  // Makes the interface key name another library. Any GUID other than LIBID_TestLib would do.
  // Unregistering must check this value before it deletes an interface, or it would break the
  // library that took it over.
  ASSERT_EQ(typeLib.SetStringValue(nullptr, GuidText(CLSID_Counter).c_str()), ERROR_SUCCESS);
  typeLib.Close();
  ASSERT_EQ(UnRegisterTypeLib(&kTestLib), S_OK);
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, u"Interface\\" + GuidText(IID_ICounter)));
}

// ---- activation ---------------------------------------------------------------------------------------------

TEST_F(ModuleTest, CoCreateInstanceThroughTheRegistry) {
  RegDeleteTreeW(HKEY_CLASSES_ROOT, (u"CLSID\\" + GuidText(CLSID_Counter)).c_str());  // left by an earlier run
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(CLSID_Unregistered, nullptr, CLSCTX_ALL, IID_IUnknown, &out), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(CoCreateInstance(CLSID_Counter, nullptr, CLSCTX_ALL, IID_IUnknown, nullptr), E_POINTER);
  EXPECT_EQ(CoCreateInstance(CLSID_Counter, nullptr, CLSCTX_ALL, IID_IUnknown, &out), REGDB_E_CLASSNOTREG)
      << "not registered yet";

  // Registered to this program, whose module object offers the class.
  std::u16string self = m_module.GetModulePath();
  ASSERT_FALSE(self.empty());
  const std::u16string server = u"CLSID\\" + GuidText(CLSID_Counter) + u"\\InprocServer32";
  CRegKey key;
  ASSERT_EQ(key.Create(HKEY_CLASSES_ROOT, server.c_str()), ERROR_SUCCESS);
  ASSERT_EQ(key.SetStringValue(nullptr, self.c_str()), ERROR_SUCCESS);
  CComPtr<INamed> named;
  ASSERT_EQ(CoCreateInstance(CLSID_Counter, nullptr, 0x17, IID_INamed, reinterpret_cast<void**>(&named)), S_OK);
  CComBSTR name;
  EXPECT_EQ(named->get_name(&name), S_OK);
  EXPECT_TRUE(name == u"counter");
  named.Release();
  EXPECT_EQ(CoCreateInstance(CLSID_Counter, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, &out), REGDB_E_CLASSNOTREG)
      << "in-process servers only";

  // Registered to a library that does not exist.
  ASSERT_EQ(key.SetStringValue(nullptr, u"C:\\nowhere\\missing.so"), ERROR_SUCCESS);
  EXPECT_EQ(CoCreateInstance(CLSID_Counter, nullptr, CLSCTX_ALL, IID_IUnknown, &out),
            HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
  EXPECT_EQ(out, nullptr);

  // Registered to a library that loads but is no COM server (the platform layer itself).
  WCHAR platform[4096];
  ASSERT_GT(GetModuleFileNameW(zyn::ModuleOfAddress(reinterpret_cast<const void*>(&SysAllocString)), platform, 4096),
            0u);
  ASSERT_EQ(key.SetStringValue(nullptr, platform), ERROR_SUCCESS);
  EXPECT_EQ(CoCreateInstance(CLSID_Counter, nullptr, CLSCTX_ALL, IID_IUnknown, &out), CO_E_ERRORINDLL);

  CComPtr<IGlobalInterfaceTable> git;
  EXPECT_EQ(git.CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER), S_OK);
  key.Close();
  EXPECT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, (u"CLSID\\" + GuidText(CLSID_Counter)).c_str()), ERROR_SUCCESS);
}

// Activation under a root of its own whose registry is in the state of each case: a missing key or value is
// "class not registered", any other failure of the registry is named as the registry's error.
TEST(Activation, ARegistryFailureIsNamedAsSuch) {
  const std::string saved = std::getenv("ZYNMQT_ROOT");
  struct Restore {
    const std::string& root;
    ~Restore() { setenv("ZYNMQT_ROOT", root.c_str(), 1); }
  } restore{saved};
  const std::u16string server = u"CLSID\\" + GuidText(CLSID_Counter) + u"\\InprocServer32";
  auto useRoot = [&](const std::string& root) {
    setenv("ZYNMQT_ROOT", root.c_str(), 1);
    CRegKey any;  // the registry of the root now in force is the one open
    any.Open(HKEY_CURRENT_USER, nullptr, KEY_READ);
  };
  auto overwrite = [](const std::string& file, size_t from) {
    std::fstream db(file, std::ios::in | std::ios::out | std::ios::binary);
    db.seekp(0, std::ios::end);
    const size_t size = static_cast<size_t>(db.tellp());
    ASSERT_GT(size, from);
    db.seekp(static_cast<std::streamoff>(from));
    const std::string garbage(size - from, '\x5a');
    db.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  };
  struct Case {
    const char* name;
    bool registered;    // the class key and its path are written first
    bool whileClosed;   // the damage is done to the file while no connection has it open
    std::function<void(const std::string& db)> damage;
    HRESULT expected;
  };
  const Case cases[] = {
      {"no class key", false, false, nullptr, REGDB_E_CLASSNOTREG},
      {"no path value", true, false,
       [&](const std::string&) {
         CRegKey key;
         ASSERT_EQ(key.Open(HKEY_CLASSES_ROOT, server.c_str()), ERROR_SUCCESS);
         ASSERT_EQ(key.DeleteValue(nullptr), ERROR_SUCCESS);
       },
       REGDB_E_CLASSNOTREG},
      {"a file that is no database", false, true, [&](const std::string& db) { overwrite(db, 0); },
       HRESULT_FROM_WIN32(ERROR_BADDB)},
      {"damaged pages after the first", true, true, [&](const std::string& db) { overwrite(db, 4096); },
       HRESULT_FROM_WIN32(ERROR_BADDB)},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string root = saved + "/activation" + std::to_string(n++);
    std::filesystem::remove_all(root);
    useRoot(root);
    const std::string db = zyn::RegistryDirectory() + "/registry.db";
    if (c.registered) {
      CRegKey key;
      ASSERT_EQ(key.Create(HKEY_CLASSES_ROOT, server.c_str()), ERROR_SUCCESS);
      ASSERT_EQ(key.SetStringValue(nullptr, u"C:\\lib\\counter.so"), ERROR_SUCCESS);
    }
    if (c.whileClosed) useRoot(saved);  // closes the registry of `root`
    if (c.damage) c.damage(db);
    if (c.whileClosed) useRoot(root);
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(CLSID_Counter, nullptr, CLSCTX_ALL, IID_IUnknown, &out), c.expected);
    EXPECT_EQ(out, nullptr);
    useRoot(saved);
    std::filesystem::remove_all(root);
  }
}

TEST_F(ModuleTest, ObjectsOnSeveralThreadsKeepTheLockCount) {
  const std::u16string server = u"CLSID\\" + GuidText(CLSID_Named) + u"\\InprocServer32";
  CRegKey key;
  ASSERT_EQ(key.Create(HKEY_CLASSES_ROOT, server.c_str()), ERROR_SUCCESS);
  ASSERT_EQ(key.SetStringValue(nullptr, m_module.GetModulePath().c_str()), ERROR_SUCCESS);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&failures] {
      for (int i = 0; i < 100; ++i) {
        INamed* named = nullptr;
        if (FAILED(CoCreateInstance(CLSID_Named, nullptr, CLSCTX_INPROC_SERVER, IID_INamed,
                                    reinterpret_cast<void**>(&named)))) {
          ++failures;
          continue;
        }
        named->Release();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  key.Close();
  EXPECT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, (u"CLSID\\" + GuidText(CLSID_Named)).c_str()), ERROR_SUCCESS);
}

}  // namespace
