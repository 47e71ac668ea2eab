// The coupon task (Task type CouponData): a tab leaves a coupon's JSON text with the broker's coupon store
// (put) and gets its id, or fetches a text by id (get), from any tab.
#pragma once

#include "broker/RemoteTask.h"
#include "platform/strings.h"

#include <cstdint>

class CouponDataTask : public RemoteTask {
 public:
  static constexpr uint32_t kPut = 1;
  static constexpr uint32_t kGet = 2;

  CouponDataTask() = default;
  ~CouponDataTask() override = default;

  // Broker side: E_INVALIDARG and no reply without a coupondata or its command. A put stores the text (an id
  // in the answer), a get looks the id up (the text in the answer, empty when absent); a put without text, a
  // get without id or another command is E_FAIL. The answer's success is the work's; returns the work's result.
  HRESULT Execute(const remote::task::Task& task, std::vector<uint8_t>* reply) override;
  // Tab side: all three fields, the text also when empty.
  HRESULT SetupTask() override;
  // Tab side: E_FAIL for an empty reply, one that does not parse or one without success; with success true
  // the id and the text that are present are taken. A get answered with success false gives S_OK (the text
  // stays); any other command not answered with success true is refused: the id becomes 0 and E_FAIL.
  HRESULT ProcessTaskResonse() override;

  HRESULT SetCommand(const uint32_t& command);
  HRESULT SetCouponId(uint32_t couponId);
  HRESULT SetCouponDataJson(const CStringW& couponDataJson);
  uint32_t GetCouponId() const { return m_couponId; }
  CStringW GetCouponDataJson() const { return m_couponDataJson; }
  // Tab side: the broker answered, and did not store the put.
  bool IsRefused() const { return m_refused; }

 private:
  uint32_t m_command = 0;
  uint32_t m_couponId = 0;
  CStringW m_couponDataJson;
  bool m_refused = false;
};
