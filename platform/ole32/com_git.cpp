// The process's global interface table. Everything runs in one process, so an interface registered here is
// handed back as the same pointer, with a new reference for each caller.
#include "platform/ole32/com_interfaces.h"

#include <map>
#include <mutex>
#include <new>

namespace {

class GlobalInterfaceTable final : public IGlobalInterfaceTable {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override {
    if (ppvObject == nullptr) return E_POINTER;
    if (InlineIsEqualGUID(riid, IID_IUnknown) || InlineIsEqualGUID(riid, IID_IGlobalInterfaceTable)) {
      *ppvObject = static_cast<IGlobalInterfaceTable*>(this);
      return S_OK;
    }
    *ppvObject = nullptr;
    return E_NOINTERFACE;
  }
  // The table lives as long as the process.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  HRESULT STDMETHODCALLTYPE RegisterInterfaceInGlobal(IUnknown* pUnk, REFIID riid, DWORD* pdwCookie) override {
    if (pUnk == nullptr || pdwCookie == nullptr) return E_INVALIDARG;
    *pdwCookie = 0;
    IUnknown* item = nullptr;
    HRESULT hr = pUnk->QueryInterface(riid, reinterpret_cast<void**>(&item));
    if (FAILED(hr)) return hr;
    try {
      std::lock_guard<std::mutex> lock(m_lock);
      DWORD cookie = ++m_lastCookie;
      if (cookie == 0) cookie = ++m_lastCookie;
      m_entries.emplace(cookie, Entry{item, riid});
      *pdwCookie = cookie;
      return S_OK;
    } catch (const std::bad_alloc&) {
      item->Release();
      return E_OUTOFMEMORY;
    }
  }

  HRESULT STDMETHODCALLTYPE RevokeInterfaceFromGlobal(DWORD dwCookie) override {
    IUnknown* item = nullptr;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      auto it = m_entries.find(dwCookie);
      if (it == m_entries.end()) return E_INVALIDARG;
      item = it->second.item;
      m_entries.erase(it);
    }
    item->Release();
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetInterfaceFromGlobal(DWORD dwCookie, REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_INVALIDARG;
    *ppv = nullptr;
    IUnknown* item = nullptr;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      auto it = m_entries.find(dwCookie);
      if (it == m_entries.end()) return E_INVALIDARG;
      item = it->second.item;
      item->AddRef();
    }
    HRESULT hr = item->QueryInterface(riid, ppv);
    item->Release();
    return hr;
  }

 private:
  struct Entry {
    IUnknown* item;
    IID iid;
  };
  std::mutex m_lock;
  DWORD m_lastCookie = 0;
  std::map<DWORD, Entry> m_entries;
};

}  // namespace

extern "C" HRESULT ZynGetGlobalInterfaceTable(IGlobalInterfaceTable** ppGIT) {
  if (ppGIT == nullptr) return E_POINTER;
  static GlobalInterfaceTable* const table = new (std::nothrow) GlobalInterfaceTable();
  *ppGIT = table;
  return table != nullptr ? S_OK : E_OUTOFMEMORY;
}
