/*
 * Texts live in a map guarded by a lock, while ids come from an atomic counter outside it, so the
 * lock covers just the map access.
 */
#include "pageservices/CouponStore.h"

HRESULT CouponStore::Add(const CStringW& couponDataJson, uint32_t* couponId) {
  if (couponId == nullptr) return E_POINTER;
  const uint32_t id = m_lastCouponId.fetch_add(1) + 1;  // wraps like the platform's interlocked increment
  if (couponDataJson.IsEmpty()) return E_INVALIDARG;
  {
    zyn::CriticalSectionLock lock(m_couponLock);
    // emplace leaves an entry already under this id as it is.
    m_coupons.emplace(id, couponDataJson);
  }
  *couponId = id;
  return S_OK;
}

HRESULT CouponStore::Get(uint32_t couponId, CStringW* couponDataJson) {
  if (couponDataJson == nullptr) return E_POINTER;
  zyn::CriticalSectionLock lock(m_couponLock);
  auto found = m_coupons.find(couponId);
  if (found == m_coupons.end()) return E_FAIL;
  *couponDataJson = found->second;
  return S_OK;
}
