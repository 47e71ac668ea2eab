// Tab registration and click notifications: the requests the tab side builds, the broker's answers to
// requests built in memory, and the whole way over the broker's pipe with a browser frame on a UI thread:
// register, restyle, click, wake-up by the tab's named event, fetch, unregister.
#include "tests/support/IconFiles.h"
#include "tests/support/IeFrameFixture.h"
#include "tests/support/InProcessBroker.h"
#include "tests/support/TaskExchange.h"
#include "toolbar/BrokerNotificationTask.h"
#include "toolbar/BrowserActionTask.h"

#include "broker/Messages.h"
#include "core/SettingsStore.h"
#include "module/zynMqtIEBrokerModule.h"
#include "platform/comctl32/imagelist.h"
#include "platform/comctl32/toolbar.h"
#include "platform/kernel32/events.h"
#include "platform/kernel32/handles.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

using remote::task::BrokerNotificationResponse;
using remote::task::BrowserActionResponse;
using remote::task::Task;
using zyntest::IeFrameFixture;
using Bytes = std::vector<uint8_t>;
using BrowserActionMessage = remote::task::BrowserAction;

namespace {

// Tab-side tasks whose request and reply can be reached.
using TabActionTask = zyntest::Tab<BrowserActionTask>;
using TabNotificationTask = zyntest::Tab<BrokerNotificationTask>;

// What one request produced on the broker side; `success` and `tabId` mean something only when
// `replied` is true and the reply could be parsed.
struct Answer {
  HRESULT hr;
  bool replied;
  bool success;
  int32_t tabId;
};

// Runs the request on a task object directly, with no pipe between. tabId starts at -1 and is
// overwritten only by a parsed reply, so a 0 seen by a test proves that the reply was readable.
Answer ExecuteAction(const Task& task) {
  BrowserActionTask broker;
  Bytes reply;
  // Braced initialisers are evaluated left to right, so Execute has filled `reply` before
  // reply.empty() is asked. Keep this order and the braces.
  Answer answer{broker.Execute(task, &reply), !reply.empty(), false, -1};
  BrowserActionResponse response;
  if (answer.replied && ParseFromVector(response, reply)) {
    answer.success = response.success();
    answer.tabId = response.tabid();
  }
  return answer;
}

// Takes the wire number of the action, here 1 to register, 2 to unregister and 3 to set the icon.
// No other field is set, so a test adds just the ones it wants present.
Task ActionTask(int action) {
  Task task;
  task.set_type(Task::BrowserAction);
  task.mutable_browseraction()->set_action(static_cast<BrowserActionMessage::Action>(action));
  return task;
}

TEST(TabRegistrationColors, TheThreeEncodingsMapOneToOne) {
  // Goes there and back: colour 2 becomes 3 on the pipe and comes back as index 2. The pipe's
  // numbers start at 1, which leaves 0 free to be refused below.
  for (uint32_t com = 0; com < 4; ++com) {
    int pipe = 0;
    ASSERT_EQ(BrowserActionTask::ToProtoColor(com, pipe), S_OK);
    EXPECT_EQ(pipe, static_cast<int>(com) + 1);
    int32_t index = -1;
    ASSERT_EQ(BrowserActionTask::FromProtoColor(pipe, index), S_OK);
    EXPECT_EQ(index, static_cast<int32_t>(com));
  }
  int pipe = 0;
  int32_t index = 0;
  // 4 is the first value past the range; 0xFFFFFFFF would wrap round to 0 if one were added before
  // the range check.
  for (uint32_t bad : {4u, 5u, 0xFFFFFFFFu}) EXPECT_EQ(BrowserActionTask::ToProtoColor(bad, pipe), E_INVALIDARG);
  for (int bad : {0, 5, -1}) EXPECT_EQ(BrowserActionTask::FromProtoColor(bad, index), E_INVALIDARG);
}

TEST(TabRegistrationRequests, FieldsDefaultsAndRefusedColours) {
  {
    TabActionTask task;
    task.SetAction(kBrowserActionRegister);
    // The handle needs 33 bits, so a field or setter cut to 32 bits would lose the leading 1.
    task.SetHwnd(0x100012345ull);
    ASSERT_EQ(task.SetupTask(), S_OK);
    EXPECT_EQ(task.m_task.type(), Task::BrowserAction);
    const BrowserActionMessage& message = task.m_task.browseraction();
    EXPECT_EQ(message.action(), BrowserActionMessage::registerBrowserAction);
    EXPECT_EQ(message.hwnd(), 0x100012345ull);
    EXPECT_TRUE(message.has_tabid());
    EXPECT_EQ(message.iconcolor(), BrowserActionMessage::green) << "defaults travel with every request";
    EXPECT_EQ(message.badgecolor(), BrowserActionMessage::green);
    EXPECT_TRUE(message.has_bagdenumber());
    EXPECT_EQ(message.bagdenumber(), 0);
  }
  {
    TabActionTask task;
    task.SetAction(kBrowserActionSetIconInfo);
    // The arguments are icon colour, badge colour and number. Colour 7 lies outside 0 to 3, and
    // 4294967295 does not fit a signed 32-bit field, so it becomes 2147483647.
    task.SetIconInfo(7, red, 0xFFFFFFFFu);
    ASSERT_EQ(task.SetupTask(), S_OK) << "a bad icon colour is left out, not refused";
    EXPECT_FALSE(task.m_task.browseraction().has_iconcolor());
    EXPECT_EQ(task.m_task.browseraction().bagdenumber(), std::numeric_limits<int32_t>::max())
        << "numbers beyond the wire's range are clamped";
  }
  TabActionTask task;
  task.SetAction(kBrowserActionSetIconInfo);
  // The same kind of error in the badge colour is treated differently: the tab side refuses the
  // whole request instead of leaving the field out.
  task.SetIconInfo(red, 4, 1);
  EXPECT_EQ(task.SetupTask(), E_INVALIDARG);
}

TEST(TabRegistrationRequests, RepliesTheTabSideRefuses) {
  TabActionTask action;
  EXPECT_EQ(action.ProcessTaskResonse(), E_FAIL) << "no reply";
  BrowserActionResponse response;
  response.set_success(false);
  // The id is present although success is false, so the refusal below must come from the flag and
  // not from a missing id.
  response.set_tabid(9);
  action.m_reply = SerializeToBuffer(response);
  EXPECT_EQ(action.ProcessTaskResonse(), E_FAIL);
  response.set_success(true);
  action.m_reply = SerializeToBuffer(response);
  ASSERT_EQ(action.ProcessTaskResonse(), S_OK);
  EXPECT_EQ(action.GetTabId(), 9);

  TabNotificationTask notification;
  EXPECT_EQ(notification.ProcessTaskResonse(), E_FAIL) << "nothing queued: an empty reply";
  notification.m_reply = {0x08, 0x02, 0x08, 0x01, 0x08, 0x02};  // buttonClicked, unknown, buttonClicked
  // Entries are taken one at a time: the first is stored, the second is refused and ends the
  // reading, so the valid third is not reached and the array holds 1 of 3.
  EXPECT_EQ(notification.ProcessTaskResonse(), E_INVALIDARG);
  CComPtr<INotificationsArray> array;
  ASSERT_EQ(notification.GetResultObject(&array), S_OK);
  INT length = 0;
  ASSERT_TRUE(array);
  array->GetLength(&length);
  EXPECT_EQ(length, 1) << "entries before the bad one stay";
  EXPECT_EQ(notification.GetResultObject(nullptr), E_INVALIDARG);
  notification.m_reply = {0x0A, 0x02, 0x02, 0x02};  // the packed form
  EXPECT_EQ(notification.ProcessTaskResonse(), S_OK);
}

// Calls the broker's half with incomplete requests. The first case has no message at all and gets
// no reply; the others get one, which lets the tab learn of a failure even where Execute returns
// an error.
TEST(TabRegistrationBroker, RequestsWithoutTheirFieldsAreAnsweredAsFailures) {
  struct Case {
    const char* what;
    Task task;
    Answer expected;
  };
  Task noMessage;
  noMessage.set_type(Task::BrowserAction);
  Task noIconColor = ActionTask(3);
  noIconColor.mutable_browseraction()->set_tabid(5);
  // Copied from the case before and then given both colours, so what it lacks is the number that a
  // badge colour calls for.
  Task noNumber = noIconColor;
  noNumber.mutable_browseraction()->set_iconcolor(BrowserActionMessage::red);
  noNumber.mutable_browseraction()->set_badgecolor(BrowserActionMessage::red);
  // Unregistering is idempotent: an id that nobody holds gives success, so a tab may repeat the
  // call.
  Task unregisterUnknown = ActionTask(2);
  unregisterUnknown.mutable_browseraction()->set_tabid(12345);
  const Case cases[] = {
      {"no browseraction", noMessage, {E_INVALIDARG, false, false, 0}},
      {"register without hwnd", ActionTask(1), {E_INVALIDARG, true, false, 0}},
      {"set icon without tab id", ActionTask(3), {E_INVALIDARG, true, false, 0}},
      {"set icon without icon colour", noIconColor, {E_FAIL, true, false, 0}},
      {"badge colour without number", noNumber, {E_INVALIDARG, true, false, 0}},
      {"unregister an unknown tab", unregisterUnknown, {S_OK, true, true, 0}},
      {"register a window that is no tab", [] {
         Task task = ActionTask(1);
         task.mutable_browseraction()->set_hwnd(0x12345678);
         return task;
       }(), {E_INVALIDARG, true, false, 0}},
  };
  for (const Case& c : cases) {
    const Answer answer = ExecuteAction(c.task);
    EXPECT_EQ(answer.hr, c.expected.hr) << c.what;
    EXPECT_EQ(answer.replied, c.expected.replied) << c.what;
    // Without a reply tabId is still -1, and the checks below would fail for the wrong reason.
    if (!answer.replied) continue;
    EXPECT_EQ(answer.success, c.expected.success) << c.what;
    EXPECT_EQ(answer.tabId, 0) << c.what;
  }

  BrokerNotificationTask broker;
  for (bool withId : {false, true}) {
    Task task;
    task.set_type(Task::BrokerNotification);
    if (withId) task.mutable_brokernotification()->set_tabid(0);
    // Starts with one byte so that a reply left alone can be told from one that was cleared. A
    // missing id and an id of 0 are refused alike.
    Bytes reply{1};
    EXPECT_EQ(broker.Execute(task, &reply), E_INVALIDARG);
    EXPECT_EQ(reply, Bytes{1}) << "nothing written";
  }
}

// ---- over the broker's pipe ----

class TabRegistrationOverPipe : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(zyntest::InstallIconFiles());
    // A function-local static keeps Init to one run per process, even if the suite is set up
    // again; later set-ups check the stored result.
    static const HRESULT started = _AtlModule.GetSettingsStore().Init();
    ASSERT_EQ(started, S_OK);
    ASSERT_NE(zyntest::InProcessBroker(), nullptr);
  }
  void SetUp() override { ASSERT_EQ(CService::CreateInstance(&service), S_OK); }

  CComPtr<IService> service;
  IeFrameFixture frame;
};

// Gives the button's index in the toolbar's image list. The tests notice a restyled button by a
// change of this index.
int ButtonImage(HWND toolbar) {
  return static_cast<int>(SendMessageW(toolbar, TB_GETBITMAP, BrowserAction::kCommandId, 0));
}

// One long scenario, because each stage needs the state left by the one before: the tab id from
// registering, the button's current image, and the clicks queued for that id.
TEST_F(TabRegistrationOverPipe, RegisterRestyleClickFetchUnregister) {
  const uint64_t window = reinterpret_cast<uintptr_t>(frame.tabWindows[0]);
  ULONG tabId = 0;
  // Bit 32 is set on top of the real handle; registering still succeeds because the upper half is
  // ignored. As the first call over the pipe it goes through Eventually.
  ASSERT_EQ(zyntest::Eventually([&] { return service->RegisterNewTab(window | (1ull << 32), &tabId); }), S_OK)
      << "the low 32 bits name the window";
  ASSERT_NE(tabId, 0u);
  EXPECT_EQ(zyn::toolbar::RequestTooltip(frame.toolbar, 0) != nullptr, true) << "the button is in the frame";

  const int plainGreen = ButtonImage(frame.toolbar);
  // Built by hand because SetBrowserActionIcon takes a badge colour with every call. The broker
  // lives in this process, so executing the task here changes the same button.
  Task noBadge = ActionTask(3);
  noBadge.mutable_browseraction()->set_tabid(static_cast<int32_t>(tabId));
  noBadge.mutable_browseraction()->set_iconcolor(BrowserActionMessage::orange);
  noBadge.mutable_browseraction()->set_bagdenumber(8);
  EXPECT_TRUE(ExecuteAction(noBadge).success);
  EXPECT_EQ(ButtonImage(frame.toolbar), plainGreen + 1) << "without badge colour: the plain orange icon";

  EXPECT_EQ(service->SetBrowserActionIcon(static_cast<LONG>(tabId), red, orange, 3), S_OK);
  HIMAGELIST list = reinterpret_cast<HIMAGELIST>(SendMessageW(frame.toolbar, TB_GETIMAGELIST, 0, 0));
  const int badged = ButtonImage(frame.toolbar);
  // The badged image is appended to the list, so its index is the last one, and the plain icons
  // keep their places.
  EXPECT_EQ(badged, ImageList_GetImageCount(list) - 1) << "a new image for red with an orange 3";
  std::vector<uint32_t> pixels;
  ASSERT_TRUE(zyn::ImageList_GetPixels(list, badged, &pixels));
  // The two pixels are chosen from different areas: this one is covered by the badge, while pixel
  // 0 still shows the icon below.
  EXPECT_EQ(pixels[18 * 20 + 19], 0xFFFBB153u) << "the badge is orange";
  EXPECT_EQ(pixels[0], zyntest::kIconPixels[3]) << "the icon is red";
  // The badge colour is stopped on the tab side, hence E_INVALIDARG; the bad icon colour in the
  // next call travels as a missing field and comes back as the broker's failure.
  EXPECT_EQ(service->SetBrowserActionIcon(static_cast<LONG>(tabId), red, static_cast<COLOR>(4), 3), E_INVALIDARG);
  EXPECT_EQ(service->SetBrowserActionIcon(static_cast<LONG>(tabId), static_cast<COLOR>(9), red, 3), E_FAIL)
      << "sent without icon colour, refused by the broker";
  EXPECT_EQ(service->SetBrowserActionIcon(424242, red, red, 3), E_FAIL) << "an unknown tab";

  CStringW name;
  // The tab id is the only link between the two sides here: the name must be spelt exactly as the
  // broker builds it.
  name.Format(u"zynMqtIEBroker.NotificationEvent.%d", static_cast<int>(tabId));
  HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, name.GetString());
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  ASSERT_TRUE(zyn::toolbar::ClickButton(frame.toolbar, 0));
  ASSERT_TRUE(zyn::toolbar::ClickButton(frame.toolbar, 0));
  EXPECT_EQ(WaitForSingleObject(event, 5000), static_cast<DWORD>(WAIT_OBJECT_0));
  // The event resets itself when a wait succeeds and does not count signals. A tab must therefore
  // read the whole array after a wake-up, not one entry for each wake-up.
  EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "two clicks, one wake-up";

  CComPtr<INotificationsArray> notifications;
  ASSERT_EQ(service->GetNotification(tabId, &notifications), S_OK);
  INT length = 0;
  notifications->GetLength(&length);
  ASSERT_EQ(length, 2);
  for (INT i = 0; i < length; ++i) {
    // Preset to a value outside the expected ones, so a GetAt that writes nothing is noticed.
    NOTIFICATON_TYPE type = static_cast<NOTIFICATON_TYPE>(-1);
    EXPECT_EQ(notifications->GetAt(i, &type), S_OK);
    EXPECT_EQ(type, buttonClicked);
  }
  CComPtr<INotificationsArray> none;
  // Fetching empties the queue. An empty queue gives an empty reply, which the tab side reports as
  // E_FAIL, so this result can simply mean that there is no news.
  EXPECT_EQ(service->GetNotification(tabId, &none), E_FAIL) << "the queue was drained";
  EXPECT_EQ(service->GetNotification(0, &none), E_INVALIDARG);

  ULONG other = 0;
  // The toolbar is a real window of the same frame, so the refusal rests on the kind of window and
  // not on a dead handle.
  EXPECT_EQ(service->RegisterNewTab(reinterpret_cast<uintptr_t>(frame.toolbar), &other), E_FAIL)
      << "a window that is no tab is refused";
  EXPECT_EQ(service->RegisterNewTab(window, nullptr), E_INVALIDARG);
  EXPECT_EQ(service->UnregisterTab(tabId), S_OK);
  EXPECT_EQ(service->UnregisterTab(tabId), S_OK) << "an unknown tab is no failure";
  EXPECT_EQ(service->UnregisterTab(0), E_INVALIDARG);
  CloseHandle(event);
}

}  // namespace
