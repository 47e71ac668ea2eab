#include "pageservices/CouponDataTask.h"

#include "broker/Messages.h"
#include "core/Log.h"
#include "core/ScopeTrace.h"
#include "core/Utilities.h"
#include "module/zynMqtIEBrokerModule.h"

using remote::task::CouponData;
using remote::task::CouponDataResponse;
using remote::task::Task;

HRESULT CouponDataTask::SetCommand(const uint32_t& command) {
  m_command = command;
  return S_OK;
}

HRESULT CouponDataTask::SetCouponId(uint32_t couponId) {
  m_couponId = couponId;
  return S_OK;
}

HRESULT CouponDataTask::SetCouponDataJson(const CStringW& couponDataJson) {
  m_couponDataJson = couponDataJson;
  return S_OK;
}

HRESULT CouponDataTask::SetupTask() {
  ScopeTrace trace(Utf8ToWide("CouponDataTask::SetupTask"));
  Log(u"Setting up CouponData task", kLogInfo);
  if (IsDebugLogging()) {
    Log(u"  coupon command: %d", kLogDebug, m_command);
    Log(u"  coupon data json: %s", kLogDebug, m_couponDataJson.GetString());
  }
  m_task.set_type(Task::CouponData);
  CouponData* data = m_task.mutable_coupondata();
  // Any command travels as it is: the wire form of a value the enum does not know, never the asserting setter.
  data->GetReflection()->SetEnumValue(data, CouponData::descriptor()->FindFieldByName("command"),
                                      static_cast<int>(m_command));
  // Id and text are both set whatever the command, so their presence does not tell the broker
  // which operation is meant; only the command does.
  data->set_couponid(m_couponId);
  data->set_coupondatajson(WideToUtf8(m_couponDataJson).str());
  return S_OK;
}

HRESULT CouponDataTask::ProcessTaskResonse() {
  ScopeTrace trace(Utf8ToWide("CouponDataTask::ProcessTaskResonse"));
  Log(u"Processing task response data", kLogInfo);
  CouponDataResponse response;
  const bool parsed = ParseReply(response);
  if (parsed && response.has_success() && response.success()) {
    if (response.has_couponid()) m_couponId = response.couponid();
    if (response.has_coupondatajson()) m_couponDataJson = Utf8ToWide(CStringA(response.coupondatajson()));
    return S_OK;
  }
  // A get that failed answers an empty text; a put that was not stored has no id.
  if (parsed && response.has_success() && m_command == kGet) return S_OK;
  if (m_command != kGet) {
    m_couponId = 0;
    m_refused = true;
  }
  return E_FAIL;
}

HRESULT CouponDataTask::Execute(const Task& task, std::vector<uint8_t>* reply) {
  ScopeTrace trace(Utf8ToWide("CouponDataTask::Execute"));
  Log(u"Executing task", kLogInfo);
  if (!task.has_coupondata() || !task.coupondata().has_command() || reply == nullptr) return E_INVALIDARG;
  const CouponData& data = task.coupondata();
  CouponStore& store = _AtlModule.GetCouponStore();

  CouponDataResponse response;
  // This result stands when no branch runs: another command, a put without text or a get without
  // an id. Such a request still gets a reply, with success false.
  HRESULT hr = E_FAIL;
  if (data.command() == CouponData::put && data.has_coupondatajson()) {
    uint32_t id = 0;  // a refused put answers id 0
    hr = store.Add(Utf8ToWide(CStringA(data.coupondatajson())), &id);
    response.set_couponid(id);
  } else if (data.command() == CouponData::get && data.has_couponid()) {
    CStringW text;
    hr = store.Get(data.couponid(), &text);
    response.set_coupondatajson(WideToUtf8(text).str());
  }
  response.set_success(SUCCEEDED(hr));
  if (IsDebugLogging()) {
    Log(u"task finished with: %d", kLogDebug, response.success() ? 1 : 0);
    Log(u"Serializing response data", kLogDebug);
  }
  *reply = SerializeToBuffer(response);
  return hr;
}
