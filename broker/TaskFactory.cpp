/*
 * Maps the type number of a received Task to a fresh object of the class that carries it out.
 * CreateTask asks the test override first, when one is set, and otherwise picks from a fixed
 * table. The caller owns the result, and an empty pointer tells it that the number has no class.
 */
#include "broker/TaskFactory.h"

// The task classes, one header each.
#include "com/StoreSettingsValueTask.h"
#include "core/QueryLocalServerTask.h"
#include "pageservices/BazarKitQueryTask.h"
#include "pageservices/BazarkitDomainStateTask.h"
#include "pageservices/CheckTidewellAvailabilityTask.h"
#include "pageservices/CopyTextIntoClipboardTask.h"
#include "pageservices/CouponDataTask.h"
#include "pageservices/MatchDNTRuleTask.h"
#include "pageservices/MatchSERPRuleTask.h"
#include "pageservices/SetDNTRuleStateTask.h"
#include "pageservices/SetTidewellStateForDomainTask.h"
#include "pageservices/SwitchToTidewellTask.h"
#include "reputation/PhishingDomainStateTask.h"
#include "reputation/QueryUrlInfoTask.h"
#include "reputation/TypoDomainStateTask.h"
#include "reputation/VoteTask.h"
#include "toolbar/BrokerNotificationTask.h"
#include "toolbar/BrowserActionTask.h"

#include <atomic>

namespace {

// Atomic because CreateTask may run on several of the broker's worker threads while a test sets or
// clears it.
std::atomic<TaskFactoryOverride> g_factoryOverride{nullptr};

template <class T>
std::unique_ptr<RemoteTask> Make() {
  return std::make_unique<T>();  // value-initialised: every member of the task starts at its default
}

}  // namespace

std::unique_ptr<RemoteTask> CreateTask(int32_t type) {
  if (TaskFactoryOverride factory = g_factoryOverride.load()) {
    // An override may cover just some types: if it returns an empty pointer for 3, the switch
    // still makes a QueryLocalServerTask.
    if (std::unique_ptr<RemoteTask> task = factory(type)) return task;
  }
  // The numbers are shared with the tab side, which writes them into the Task, so renumbering a
  // case here would hand requests to the wrong class.
  switch (type) {
    case 1:
      return Make<QueryUrlInfoTask>();
    case 2:
      return Make<StoreSettingsValueTask>();
    case 3:
      return Make<QueryLocalServerTask>();
    case 4:
      return Make<MatchSERPRuleTask>();
    case 5:
      return Make<MatchDNTRuleTask>();
    case 6:
      return Make<SwitchToTidewellTask>();
    case 7:
      return Make<CheckTidewellAvailabilityTask>();
    case 8:
      return Make<SetTidewellStateForDomainTask>();
    case 9:
      return Make<BrowserActionTask>();
    case 10:
      return Make<BrokerNotificationTask>();
    case 11:
      return Make<BazarkitDomainStateTask>();
    case 12:
      return Make<BazarKitQueryTask>();
    case 13:
      return Make<SetDNTRuleStateTask>();
    // 14 (IsSERPPage) has no task class.
    case 15:
      return Make<PhishingDomainStateTask>();
    case 16:
      return Make<TypoDomainStateTask>();
    case 17:
      return Make<VoteTask>();
    case 18:
      return Make<CopyTextIntoClipboardTask>();
    case 19:
      return Make<CouponDataTask>();
    default:
      return nullptr;
  }
}

void SetTaskFactoryOverrideForTests(TaskFactoryOverride factory) { g_factoryOverride.store(factory); }
