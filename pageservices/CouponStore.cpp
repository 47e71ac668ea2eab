#include "pageservices/CouponStore.h"

HRESULT CouponStore::Add(const CStringW& couponDataJson, uint32_t* couponId) {
  if (couponId == nullptr) return E_POINTER;
  const uint32_t id = m_lastCouponId.fetch_add(1) + 1;  // wraps like the platform's interlocked increment
  if (couponDataJson.IsEmpty()) return E_INVALIDARG;
  const size_t cost = Cost(couponDataJson);
  if (cost > kMaxCouponStoreBytes) return E_OUTOFMEMORY;
  {
    zyn::CriticalSectionLock lock(m_couponLock);
    if (m_coupons.count(id) == 0) {
      while (m_bytes + cost > kMaxCouponStoreBytes) {
        auto oldest = m_coupons.find(m_order.front());
        m_bytes -= Cost(oldest->second);
        m_coupons.erase(oldest);
        m_order.pop_front();
      }
      m_order.push_back(id);
      try {
        m_coupons.emplace(id, couponDataJson);
      } catch (...) {
        m_order.pop_back();
        throw;
      }
      m_bytes += cost;
    }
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
