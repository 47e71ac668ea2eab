// The coupon store of the broker: coupon JSON texts that a tab left, kept by id for any tab to fetch, for as
// long as the broker process runs. Ids come from one counter and are not reused while it runs.
#pragma once

#include "platform/base/strings.h"
#include "platform/kernel32/threads.h"

#include <atomic>
#include <cstdint>
#include <map>

class CouponStore {
 public:
  CouponStore() = default;
  CouponStore(const CouponStore&) = delete;
  CouponStore& operator=(const CouponStore&) = delete;

  // Takes the next id (the first after start is 2), also for a text it then refuses: an empty text is
  // E_INVALIDARG, nothing stored and `couponId` untouched. Otherwise stores the text under that id (an entry
  // already there, possible only after the counter wrapped, stays) and writes the id out; S_OK.
  HRESULT Add(const CStringW& couponDataJson, uint32_t* couponId);
  // A copy of the text of `couponId`; E_FAIL with `couponDataJson` untouched when there is none.
  HRESULT Get(uint32_t couponId, CStringW* couponDataJson);

 private:
  std::map<uint32_t, CStringW> m_coupons;  // under m_couponLock
  std::atomic<uint32_t> m_lastCouponId{1};
  zyn::CriticalSection m_couponLock;
};
