// CComPtr and CComQIPtr: counted interface pointers.
#pragma once

#include "platform/ole32/cocreate.h"
#include "platform/ole32/com_base.h"

#include <utility>

template <class T>
class CComPtr {
 public:
  T* p = nullptr;

  CComPtr() noexcept = default;
  CComPtr(std::nullptr_t) noexcept {}  // NOLINT(google-explicit-constructor)
  CComPtr(T* lp) noexcept : p(lp) {     // NOLINT(google-explicit-constructor)
    if (p != nullptr) p->AddRef();
  }
  CComPtr(const CComPtr& other) noexcept : CComPtr(other.p) {}
  CComPtr(CComPtr&& other) noexcept : p(other.p) { other.p = nullptr; }
  ~CComPtr() noexcept {
    if (p != nullptr) p->Release();
  }

  CComPtr& operator=(T* lp) noexcept {
    if (lp != p) {
      if (lp != nullptr) lp->AddRef();
      T* old = p;
      p = lp;
      if (old != nullptr) old->Release();
    }
    return *this;
  }
  CComPtr& operator=(const CComPtr& other) noexcept { return *this = other.p; }
  CComPtr& operator=(CComPtr&& other) noexcept {
    if (this != &other) {
      T* old = p;
      p = other.p;
      other.p = nullptr;
      if (old != nullptr) old->Release();
    }
    return *this;
  }
  CComPtr& operator=(std::nullptr_t) noexcept {
    Release();
    return *this;
  }

  operator T*() const noexcept { return p; }  // NOLINT(google-explicit-constructor)
  T& operator*() const noexcept { return *p; }
  T* operator->() const noexcept { return p; }
  // The address for an out parameter; the pointer must be empty.
  T** operator&() noexcept { return &p; }
  bool operator!() const noexcept { return p == nullptr; }

  void Release() noexcept {
    T* old = p;
    p = nullptr;
    if (old != nullptr) old->Release();
  }
  void Attach(T* lp) noexcept {
    if (p != nullptr) p->Release();
    p = lp;
  }
  T* Detach() noexcept {
    T* old = p;
    p = nullptr;
    return old;
  }
  HRESULT CopyTo(T** ppT) const noexcept {
    if (ppT == nullptr) return E_POINTER;
    *ppT = p;
    if (p != nullptr) p->AddRef();
    return S_OK;
  }
  template <class Q>
  HRESULT QueryInterface(Q** pp) const noexcept {
    if (pp == nullptr) return E_POINTER;
    if (p == nullptr) {
      *pp = nullptr;
      return E_POINTER;
    }
    return p->QueryInterface(__uuidof(Q), reinterpret_cast<void**>(pp));
  }
  HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter = nullptr, DWORD dwClsContext = CLSCTX_ALL) noexcept;

  // Same object: compares the IUnknown of both.
  bool IsEqualObject(IUnknown* other) const noexcept {
    if (p == nullptr && other == nullptr) return true;
    if (p == nullptr || other == nullptr) return false;
    CComPtr<IUnknown> a;
    CComPtr<IUnknown> b;
    p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a));
    other->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b));
    return a.p == b.p;
  }
};

// A CComPtr filled by QueryInterface of whatever pointer it is given.
template <class T, const IID* piid = &__uuidof(T)>
class CComQIPtr : public CComPtr<T> {
 public:
  CComQIPtr() noexcept = default;
  CComQIPtr(T* lp) noexcept : CComPtr<T>(lp) {}  // NOLINT(google-explicit-constructor)
  CComQIPtr(IUnknown* lp) noexcept {             // NOLINT(google-explicit-constructor)
    if (lp != nullptr) lp->QueryInterface(*piid, reinterpret_cast<void**>(&this->p));
  }
  CComQIPtr(const CComQIPtr& other) noexcept : CComPtr<T>(other.p) {}
  CComQIPtr& operator=(T* lp) noexcept {
    CComPtr<T>::operator=(lp);
    return *this;
  }
  CComQIPtr& operator=(const CComQIPtr& other) noexcept {
    CComPtr<T>::operator=(other.p);
    return *this;
  }
  CComQIPtr& operator=(IUnknown* lp) noexcept {
    T* fresh = nullptr;
    if (lp != nullptr) lp->QueryInterface(*piid, reinterpret_cast<void**>(&fresh));
    this->Attach(fresh);
    return *this;
  }
};

template <class T>
HRESULT CComPtr<T>::CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext) noexcept {
  if (p != nullptr) return E_UNEXPECTED;
  return ::CoCreateInstance(rclsid, pUnkOuter, dwClsContext, __uuidof(T), reinterpret_cast<void**>(&p));
}
