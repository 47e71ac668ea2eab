// The coupon store of the broker: coupon JSON texts that a tab left, kept by id for any tab to fetch, for as
// long as the broker process runs. Ids come from one counter and are not reused while it runs. The store holds
// at most kMaxCouponStoreBytes, each coupon counted as its text (UTF-16 bytes) plus kCouponEntryBytes; beyond
// that the oldest coupons are dropped, and their ids then read as unknown.
#pragma once

#include "platform/strings.h"
#include "platform/threads.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>

inline constexpr size_t kMaxCouponStoreBytes = 64u * 1024u * 1024u;
inline constexpr size_t kCouponEntryBytes = 64;

class CouponStore {
 public:
  CouponStore() = default;
  CouponStore(const CouponStore&) = delete;
  CouponStore& operator=(const CouponStore&) = delete;

  // Takes the next id (the first after start is 2), also for a text it then refuses: an empty text is
  // E_INVALIDARG, one that alone exceeds the store's bound E_OUTOFMEMORY, nothing stored and `couponId`
  // untouched. Otherwise stores the text under that id (an entry already there, possible only after the counter
  // wrapped, stays), dropping the oldest coupons as far as the bound needs, and writes the id out; S_OK.
  HRESULT Add(const CStringW& couponDataJson, uint32_t* couponId);
  // A copy of the text of `couponId`; E_FAIL with `couponDataJson` untouched when there is none.
  HRESULT Get(uint32_t couponId, CStringW* couponDataJson);

 private:
  static size_t Cost(const CStringW& text) {
    return static_cast<size_t>(text.GetLength()) * sizeof(WCHAR) + kCouponEntryBytes;
  }

  std::map<uint32_t, CStringW> m_coupons;  // under m_couponLock
  std::deque<uint32_t> m_order;            // ids of m_coupons, oldest first; under m_couponLock
  size_t m_bytes = 0;                      // the cost of m_coupons; under m_couponLock
  std::atomic<uint32_t> m_lastCouponId{1};
  zyn::CriticalSection m_couponLock;
};
