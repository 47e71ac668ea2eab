// The coupon data kept for the page (filled in with the shopping services).
#pragma once

class CouponStore {
 public:
  CouponStore() = default;
  CouponStore(const CouponStore&) = delete;
  CouponStore& operator=(const CouponStore&) = delete;
};
