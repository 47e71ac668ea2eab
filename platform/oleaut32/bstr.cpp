#include "platform/oleaut32/bstr.h"
#include "platform/oleaut32/test_hooks.h"

#include "platform/base/strings.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr size_t kPrefix = sizeof(DWORD);
// The byte length is kept in 32 bits; keep the whole block addressable with a signed length too.
constexpr uint64_t kMaxBytes = 0x7FFFFFF0u;

thread_local int t_allocationCountdown = -1;

// A block for `bytes` bytes of text: prefix, text, two zero bytes. The text is left to the caller.
BSTR AllocateBytes(uint64_t bytes) {
  if (bytes > kMaxBytes || zyn::com::AllocationShouldFail()) return nullptr;
  auto* block = static_cast<unsigned char*>(std::malloc(kPrefix + bytes + sizeof(OLECHAR)));
  if (block == nullptr) return nullptr;
  DWORD length = static_cast<DWORD>(bytes);
  std::memcpy(block, &length, kPrefix);
  block[kPrefix + bytes] = 0;
  block[kPrefix + bytes + 1] = 0;
  return reinterpret_cast<BSTR>(block + kPrefix);
}

unsigned char* BlockOf(BSTR s) { return reinterpret_cast<unsigned char*>(s) - kPrefix; }

}  // namespace

namespace zyn::com {

void SetAllocationFailureCountdown(int successes) { t_allocationCountdown = successes; }

bool AllocationShouldFail() {
  if (t_allocationCountdown < 0) return false;
  if (t_allocationCountdown == 0) return true;
  --t_allocationCountdown;
  return false;
}

}  // namespace zyn::com

extern "C" {

BSTR SysAllocString(const OLECHAR* psz) {
  if (psz == nullptr) return nullptr;
  return SysAllocStringLen(psz, static_cast<UINT>(wcslen16(psz)));
}

BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui) {
  BSTR s = AllocateBytes(static_cast<uint64_t>(ui) * sizeof(OLECHAR));
  if (s == nullptr) return nullptr;
  if (strIn != nullptr) {
    std::memcpy(s, strIn, static_cast<size_t>(ui) * sizeof(OLECHAR));
  } else {
    std::memset(s, 0, static_cast<size_t>(ui) * sizeof(OLECHAR));
  }
  return s;
}

BSTR SysAllocStringByteLen(LPCSTR psz, UINT len) {
  BSTR s = AllocateBytes(len);
  if (s == nullptr) return nullptr;
  if (psz != nullptr) {
    std::memcpy(s, psz, len);
  } else {
    std::memset(s, 0, len);
  }
  return s;
}

INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len) {
  if (pbstr == nullptr) return FALSE;
  BSTR fresh = SysAllocStringLen(psz, len);
  if (fresh == nullptr) return FALSE;
  SysFreeString(*pbstr);
  *pbstr = fresh;
  return TRUE;
}

INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz) {
  if (pbstr == nullptr) return FALSE;
  if (psz == nullptr) {
    SysFreeString(*pbstr);
    *pbstr = nullptr;
    return TRUE;
  }
  return SysReAllocStringLen(pbstr, psz, static_cast<UINT>(wcslen16(psz)));
}

void SysFreeString(BSTR bstrString) {
  if (bstrString != nullptr) std::free(BlockOf(bstrString));
}

UINT SysStringByteLen(BSTR bstr) {
  if (bstr == nullptr) return 0;
  DWORD length;
  std::memcpy(&length, BlockOf(bstr), kPrefix);
  return length;
}

UINT SysStringLen(BSTR pbstr) { return SysStringByteLen(pbstr) / sizeof(OLECHAR); }

}  // extern "C"

CComBSTR::CComBSTR(int nSize) {
  if (nSize < 0) AtlThrow(E_INVALIDARG);
  if (nSize == 0) return;
  m_str = ::SysAllocStringLen(nullptr, static_cast<UINT>(nSize));
  if (m_str == nullptr) AtlThrow(E_OUTOFMEMORY);
}

CComBSTR::CComBSTR(int nSize, LPCOLESTR sz) {
  if (nSize < 0) AtlThrow(E_INVALIDARG);
  if (nSize == 0 && sz == nullptr) return;
  m_str = ::SysAllocStringLen(sz, static_cast<UINT>(nSize));
  if (m_str == nullptr) AtlThrow(E_OUTOFMEMORY);
}

CComBSTR::CComBSTR(LPCOLESTR pSrc) {
  if (pSrc == nullptr) return;
  m_str = ::SysAllocString(pSrc);
  if (m_str == nullptr) AtlThrow(E_OUTOFMEMORY);
}

CComBSTR::CComBSTR(const CComBSTR& src) : m_str(src.Copy()) {
  if (m_str == nullptr && src.m_str != nullptr) AtlThrow(E_OUTOFMEMORY);
}

CComBSTR& CComBSTR::operator=(const CComBSTR& src) {
  if (this != std::addressof(src) && FAILED(AssignBSTR(src.m_str))) AtlThrow(E_OUTOFMEMORY);
  return *this;
}

CComBSTR& CComBSTR::operator=(LPCOLESTR pSrc) {
  if (pSrc != m_str) {
    BSTR fresh = nullptr;
    if (pSrc != nullptr) {
      fresh = ::SysAllocString(pSrc);
      if (fresh == nullptr) AtlThrow(E_OUTOFMEMORY);
    }
    ::SysFreeString(m_str);
    m_str = fresh;
  }
  return *this;
}

CComBSTR& CComBSTR::operator=(CComBSTR&& src) noexcept {
  if (this != std::addressof(src)) {
    ::SysFreeString(m_str);
    m_str = src.m_str;
    src.m_str = nullptr;
  }
  return *this;
}

BSTR CComBSTR::Copy() const noexcept {
  if (m_str == nullptr) return nullptr;
  return ::SysAllocStringByteLen(reinterpret_cast<LPCSTR>(m_str), ::SysStringByteLen(m_str));
}

HRESULT CComBSTR::CopyTo(BSTR* pbstr) const noexcept {
  if (pbstr == nullptr) return E_POINTER;
  *pbstr = Copy();
  if (*pbstr == nullptr && m_str != nullptr) return E_OUTOFMEMORY;
  return S_OK;
}

void CComBSTR::Attach(BSTR src) noexcept {
  if (m_str != src) {
    ::SysFreeString(m_str);
    m_str = src;
  }
}

BSTR CComBSTR::Detach() noexcept {
  BSTR s = m_str;
  m_str = nullptr;
  return s;
}

void CComBSTR::Empty() noexcept {
  ::SysFreeString(m_str);
  m_str = nullptr;
}

HRESULT CComBSTR::AssignBSTR(const BSTR bstrSrc) noexcept {
  if (bstrSrc == m_str) return S_OK;
  BSTR fresh = nullptr;
  if (bstrSrc != nullptr) {
    fresh = ::SysAllocStringByteLen(reinterpret_cast<LPCSTR>(bstrSrc), ::SysStringByteLen(bstrSrc));
    if (fresh == nullptr) return E_OUTOFMEMORY;
  }
  ::SysFreeString(m_str);
  m_str = fresh;
  return S_OK;
}

HRESULT CComBSTR::Append(LPCOLESTR lpsz, int nLen) noexcept {
  if (lpsz == nullptr || nLen <= 0) return S_OK;
  UINT old = Length();
  uint64_t total = static_cast<uint64_t>(old) + static_cast<uint64_t>(nLen);
  if (total * sizeof(OLECHAR) > kMaxBytes) return E_OUTOFMEMORY;
  BSTR fresh = ::SysAllocStringLen(nullptr, static_cast<UINT>(total));
  if (fresh == nullptr) return E_OUTOFMEMORY;
  if (old > 0) std::memcpy(fresh, m_str, old * sizeof(OLECHAR));
  std::memcpy(fresh + old, lpsz, static_cast<size_t>(nLen) * sizeof(OLECHAR));
  ::SysFreeString(m_str);
  m_str = fresh;
  return S_OK;
}

HRESULT CComBSTR::Append(LPCOLESTR lpsz) noexcept {
  if (lpsz == nullptr) return S_OK;
  return Append(lpsz, static_cast<int>(wcslen16(lpsz)));
}

HRESULT CComBSTR::AppendBSTR(BSTR p) noexcept { return Append(p, static_cast<int>(::SysStringLen(p))); }

bool CComBSTR::operator==(const CComBSTR& other) const noexcept {
  UINT a = ByteLength();
  UINT b = other.ByteLength();
  return a == b && (a == 0 || std::memcmp(m_str, other.m_str, a) == 0);
}

bool CComBSTR::operator==(LPCOLESTR other) const noexcept {
  size_t b = other ? wcslen16(other) : 0;
  return Length() == b && (b == 0 || std::memcmp(m_str, other, b * sizeof(OLECHAR)) == 0);
}
