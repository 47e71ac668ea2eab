// The tab side of a task: Run's steps, the pipe client against a scripted broker, the factory table and the
// message helpers.
#include "broker/Messages.h"
#include "broker/PipeFrame.h"
#include "broker/RemoteTask.h"
#include "broker/TaskFactory.h"
#include "com/StoreSettingsValueTask.h"
#include "platform/kernel32/files.h"
#include "platform/kernel32/named_pipes.h"
#include "platform/kernel32/test_hooks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

std::string Bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

std::string Frame(const std::string& body) {
  const auto length = EncodeFrameLength(static_cast<uint32_t>(body.size()));
  return std::string(length.begin(), length.end()) + body;
}

// A tab-side task whose steps the test scripts.
class ProbeTask : public RemoteTask {
 public:
  HRESULT Execute(const remote::task::Task&, std::vector<uint8_t>*) override { return E_NOTIMPL; }
  HRESULT SetupTask() override {
    if (FAILED(setupResult) || !fillTask) return setupResult;
    m_task.set_type(remote::task::Task::Vote);
    m_task.mutable_vote()->set_domain("example.test");
    return S_OK;
  }
  HRESULT ProcessTaskResonse() override {
    processed = true;
    replySeen = Bytes(m_reply);
    return S_OK;
  }

  HRESULT setupResult = S_OK;
  bool fillTask = true;
  bool processed = false;
  std::string replySeen;
};

// A broker stand-in on the broker's pipe: takes one client, reads one request frame, writes `script`, closes.
class ScriptedBroker {
 public:
  explicit ScriptedBroker(std::function<void(HANDLE)> script) {
    m_instance = CreateNamedPipeW(kBrokerPipeName, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                                  1, 12, 12, 100, nullptr);
    EXPECT_NE(m_instance, INVALID_HANDLE_VALUE);
    m_thread = std::thread([this, script = std::move(script)] {
      if (!ConnectNamedPipe(m_instance, nullptr) && GetLastError() != static_cast<DWORD>(ERROR_PIPE_CONNECTED)) {
        return;
      }
      uint8_t length[4];
      DWORD got = 0;
      if (ReadFile(m_instance, length, 4, &got, nullptr) && got == 4) {
        std::string body(DecodeFrameLength(length), '\0');
        if (ReadFile(m_instance, body.data(), static_cast<DWORD>(body.size()), &got, nullptr)) body.resize(got);
        m_request = Frame(body).substr(0, 4) + body;
      }
      script(m_instance);
      CloseHandle(m_instance);
    });
  }
  ~ScriptedBroker() {
    if (m_thread.joinable()) m_thread.join();
  }
  // The request frame as it arrived (after the exchange has ended).
  std::string Request() {
    if (m_thread.joinable()) m_thread.join();
    return m_request;
  }

 private:
  HANDLE m_instance = INVALID_HANDLE_VALUE;
  std::string m_request;
  std::thread m_thread;
};

bool Write(HANDLE pipe, const std::string& bytes) {
  DWORD put = 0;
  return WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr) != FALSE;
}

TEST(RemoteTask, NoBrokerFailsAtOnceWithFileNotFound) {
  ProbeTask task;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(task.Run(), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << "the client never waits for the pipe";
  EXPECT_FALSE(task.processed);
}

// Run stops at its first failing step; a Task that serializes to nothing is never sent.
TEST(RemoteTask, RunStopsAtTheFirstFailure) {
  ScriptedBroker broker([](HANDLE pipe) { Write(pipe, Frame("ok")); });
  ProbeTask failingSetup;
  failingSetup.setupResult = E_ACCESSDENIED;
  EXPECT_EQ(failingSetup.Run(), E_ACCESSDENIED);
  ProbeTask emptyTask;
  emptyTask.fillTask = false;
  EXPECT_EQ(emptyTask.Run(), E_INVALIDARG);
  EXPECT_FALSE(failingSetup.processed || emptyTask.processed);

  // The first connection the broker sees is this one.
  ProbeTask sent;
  ASSERT_EQ(sent.Run(), S_OK);
  EXPECT_TRUE(sent.processed);
  EXPECT_EQ(sent.replySeen, "ok");
}

// One frame out: the length, then the Task with its type and its one sub-message.
TEST(RemoteTask, RequestIsOneFrameOfTheTask) {
  ScriptedBroker broker([](HANDLE pipe) { Write(pipe, Frame("")); });
  ProbeTask task;
  ASSERT_EQ(task.Run(), S_OK);
  const std::string request = broker.Request();
  ASSERT_GE(request.size(), 4u);
  EXPECT_EQ(DecodeFrameLength(reinterpret_cast<const uint8_t*>(request.data())), request.size() - 4);
  remote::task::Task sent;
  ASSERT_TRUE(sent.ParseFromString(request.substr(4)));
  EXPECT_EQ(sent.type(), remote::task::Task::Vote);
  EXPECT_EQ(sent.vote().domain(), "example.test");
  std::vector<const google::protobuf::FieldDescriptor*> fields;
  sent.GetReflection()->ListFields(sent, &fields);
  EXPECT_EQ(fields.size(), 2u) << "type and the vote only";
}

TEST(RemoteTask, RepliesAsTheBrokerWritesThem) {
  const std::string big(1 << 20, 'x');
  struct Case {
    const char* what;
    std::function<void(HANDLE)> script;
    HRESULT result;
    std::string reply;  // what ProcessTaskResonse sees, when it runs
  };
  const Case cases[] = {
      {"empty reply", [](HANDLE p) { Write(p, Frame("")); }, S_OK, ""},
      {"whole reply", [](HANDLE p) { Write(p, Frame("abc")); }, S_OK, "abc"},
      {"large reply in pieces",
       [&big](HANDLE p) {
         Write(p, Frame(big).substr(0, 4));
         for (size_t at = 0; at < big.size(); at += 100000) {
           Write(p, big.substr(at, 100000));
           std::this_thread::sleep_for(1ms);
         }
       },
       S_OK, big},
      {"closed without reply", [](HANDLE) {}, HRESULT_FROM_WIN32(ERROR_BROKEN_PIPE), ""},
      {"three length bytes", [](HANDLE p) { Write(p, std::string("\x05\x00\x00", 3)); }, E_FAIL, ""},
      {"short body", [](HANDLE p) { Write(p, Frame("0123456789").substr(0, 9)); }, E_FAIL, ""},
      {"length 0xFFFFFFFF", [](HANDLE p) { Write(p, "\xff\xff\xff\xff"); }, E_FAIL, ""},
      {"just above the bound", [](HANDLE p) { Write(p, Frame("").replace(0, 4, "\x01\x00\x00\x01", 4)); }, E_FAIL,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedBroker broker(c.script);
    ProbeTask task;
    EXPECT_EQ(task.Run(), c.result);
    EXPECT_EQ(task.processed, SUCCEEDED(c.result));
    EXPECT_TRUE(task.replySeen == c.reply);
  }
}

TEST(RemoteTask, ABrokerOfAnotherUserIsRefused) {
  ScriptedBroker broker([](HANDLE pipe) { Write(pipe, Frame("")); });
  zyn::SetPeerUidOverrideForTests(123456789);
  ProbeTask task;
  EXPECT_EQ(task.Run(), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(task.processed);
  zyn::SetPeerUidOverrideForTests(-1);
}

TEST(TaskFactory, TypesWithoutAClassGiveNoObject) {
  for (int32_t type : {14, 0, 20, -1, INT_MIN, INT_MAX}) {
    EXPECT_EQ(CreateTask(type), nullptr) << type;
  }
  EXPECT_NE(dynamic_cast<StoreSettingsValueTask*>(CreateTask(remote::task::Task::Settings).get()), nullptr);
}

TEST(TaskFactory, TheTestSeamIsAskedFirst) {
  SetTaskFactoryOverrideForTests([](int32_t type) -> std::unique_ptr<RemoteTask> {
    return type == 14 ? std::make_unique<ProbeTask>() : nullptr;
  });
  EXPECT_NE(dynamic_cast<ProbeTask*>(CreateTask(14).get()), nullptr);
  EXPECT_NE(dynamic_cast<StoreSettingsValueTask*>(CreateTask(2).get()), nullptr) << "the table for the others";
  SetTaskFactoryOverrideForTests(nullptr);
  EXPECT_EQ(CreateTask(14), nullptr);
}

TEST(Messages, SerializeAndParse) {
  remote::task::Task task;
  EXPECT_TRUE(SerializeToBuffer(task).empty()) << "no field set";
  task.set_type(remote::task::Task::IsSERPPage);
  EXPECT_EQ(Bytes(SerializeToBuffer(task)), "\x08\x0e");
  task.set_type(remote::task::Task::MatchSERPRules);
  task.mutable_matchserprules();  // its required url missing: written all the same
  EXPECT_EQ(Bytes(SerializeToBuffer(task)), std::string("\x08\x04\x2a\x00", 4));

  remote::task::Task parsed;
  parsed.set_type(remote::task::Task::Vote);
  EXPECT_FALSE(ParseFromVector(parsed, {}));
  EXPECT_EQ(parsed.type(), remote::task::Task::Vote) << "an empty vector leaves the message untouched";
  struct Case {
    std::string bytes;
    bool parses;
  };
  const Case cases[] = {
      {"\x08\x0e", true},
      {std::string("\x08\x01\x12\x00", 4), true},   // type 1 without urlinfo
      {std::string("\x12\x00", 2), false},          // no type
      {std::string("\x08\x00", 2), false},          // type 0
      {"\x08\x14", false},                          // type 20
      {"\x08\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", false},  // type -1
      {std::string("\x08\x04\x2a\x00", 4), false},  // a sub-message without its required field
      {"\xff\xff", false},
  };
  for (const Case& c : cases) {
    remote::task::Task t;
    EXPECT_EQ(ParseFromVector(t, std::vector<uint8_t>(c.bytes.begin(), c.bytes.end())), c.parses) << c.bytes.size();
  }
}

}  // namespace
