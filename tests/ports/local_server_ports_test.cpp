// The local product server on its fixed candidate ports 27275, 18821 and 7754: the port discovery at the
// broker's start and the relayed ACKNOWLEDGEMENT. These tests bind the fixed ports, so they run under one CTest
// resource lock; a port that another program holds skips the test.
#include "LocalServer.pb.h"
#include "core/LocalServer.h"
#include "core/QueryLocalServerTask.h"
#include "module/zynMqtIEBrokerModule.h"
#include "platform/winhttp/winhttp.h"
#include "tests/support/DataFolder.h"
#include "tests/support/LocalServerDouble.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using zyntest::LocalServerDouble;
using Command = LocalServerCommandRequest;

// True when something accepts connections on the port (IPv4 or IPv6 loopback).
bool SomethingListens(uint16_t port) {
  for (int family : {AF_INET, AF_INET6}) {
    const int fd = socket(family, SOCK_STREAM, 0);
    sockaddr_storage address{};
    socklen_t size = 0;
    if (family == AF_INET) {
      auto& in = reinterpret_cast<sockaddr_in&>(address);
      in.sin_family = AF_INET;
      in.sin_port = htons(port);
      in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      size = sizeof in;
    } else {
      auto& in6 = reinterpret_cast<sockaddr_in6&>(address);
      in6.sin6_family = AF_INET6;
      in6.sin6_port = htons(port);
      in6.sin6_addr = in6addr_loopback;
      size = sizeof in6;
    }
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), size) == 0;
    close(fd);
    if (connected) return true;
  }
  return false;
}

// A double on one candidate port.
struct Listener {
  uint16_t port;
  bool https;
  std::string word;  // its answer to ACKNOWLEDGEMENT
};

class LocalServerPortsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zyntest::UseDataFolder("[Cloud]\r\nCaFile=" + zyntest::TestCertificateFile() + "\r\n");
    for (uint16_t port : kLocalServerPorts) {
      if (SomethingListens(port)) GTEST_SKIP() << "port " << port << " is taken by another program";
    }
  }
  void TearDown() override {
    SetLocalServerHandshakeWordForTests(nullptr);
    _AtlModule.LocalServerPort().store(0);
  }

  // Starts the doubles; false when one cannot bind its port.
  bool Listen(const std::vector<Listener>& listeners) {
    m_doubles.clear();
    for (const Listener& l : listeners) {
      auto server = std::make_unique<LocalServerDouble>(l.https);
      server->SetHandshakeWord(l.word);
      if (!server->Start(l.port)) return false;
      m_doubles.push_back(std::move(server));
    }
    return true;
  }

  // The ports that received a request, in the order the requests arrived.
  std::vector<uint16_t> PortsAsked() const {
    std::vector<std::pair<uint64_t, uint16_t>> seen;
    for (const auto& server : m_doubles) {
      for (const LocalServerDouble::Request& request : server->Requests()) {
        if (!request.ownProcess) continue;
        seen.emplace_back(request.sequence, static_cast<uint16_t>(request.port));
        EXPECT_EQ(request.body, std::string("\x08\x01\x18\x01", 4)) << "ACKNOWLEDGEMENT, kind 1";
      }
    }
    std::sort(seen.begin(), seen.end());
    std::vector<uint16_t> ports;
    for (const auto& [sequence, port] : seen) ports.push_back(port);
    return ports;
  }

  std::vector<std::unique_ptr<LocalServerDouble>> m_doubles;
};

TEST_F(LocalServerPortsTest, DiscoveryKeepsTheFirstPortThatAnswersWithTheWord) {
  struct Case {
    const char* what;
    std::vector<Listener> listeners;
    HRESULT result;
    uint16_t port;
    std::vector<uint16_t> asked;  // of the listening ports, in order
  };
  const Case cases[] = {
      {"only the third", {{7754, false, "NEXIL"}}, S_OK, 7754, {7754}},
      {"only the second", {{18821, false, "NEXIL"}}, S_OK, 18821, {18821}},
      {"the first two answer otherwise",
       {{27275, false, "nexil"}, {18821, false, "NEXILS"}, {7754, false, "NEXIL"}},
       S_OK,
       7754,
       {27275, 18821, 7754}},
      {"the first answers: no more asked", {{27275, false, "NEXIL"}, {18821, false, "NEXIL"}}, S_OK, 27275, {27275}},
      {"a server that speaks only TLS is no answer", {{27275, true, "NEXIL"}}, E_FAIL, 0, {}},
      {"none", {}, E_FAIL, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(Listen(c.listeners));
    _AtlModule.LocalServerPort().store(0);
    EXPECT_EQ(FindLocalServerPort(_AtlModule), c.result);
    EXPECT_EQ(_AtlModule.LocalServerPort().load(), c.port);
    EXPECT_EQ(PortsAsked(), c.asked);
  }

  // With no server found, the availability question asks nothing and answers no.
  bool available = true;
  EXPECT_EQ(QueryTidewellAvailable(available), S_OK);
  EXPECT_FALSE(available);
}

TEST_F(LocalServerPortsTest, TheHandshakeWordIsASetting) {
  SetLocalServerHandshakeWordForTests("ABCDE");
  ASSERT_TRUE(Listen({{27275, false, "NEXIL"}, {18821, false, "ABCDE"}}));
  EXPECT_EQ(FindLocalServerPort(_AtlModule), S_OK);
  EXPECT_EQ(_AtlModule.LocalServerPort().load(), 18821);
}

// A relayed ACKNOWLEDGEMENT goes over HTTPS and keeps a port only once it answered with the handshake word.
TEST_F(LocalServerPortsTest, ARelayedAcknowledgementKeepsOnlyAPortThatAnswered) {
  struct Case {
    const char* what;
    std::vector<Listener> listeners;
    HRESULT result;
    uint16_t port;  // the stored port afterwards (18821 before)
    bool reply;
  };
  const Case cases[] = {
      {"the third answers", {{7754, true, "NEXIL"}}, S_OK, 7754, true},
      {"the first speaks only plain HTTP", {{27275, false, "NEXIL"}, {7754, true, "NEXIL"}}, S_OK, 7754, true},
      {"none", {}, HRESULT_FROM_WIN32(ERROR_WINHTTP_CANNOT_CONNECT), 18821, false},
      {"a server that answers otherwise",
       {{27275, true, "OTHER"}},
       HRESULT_FROM_WIN32(ERROR_WINHTTP_CANNOT_CONNECT),
       18821,
       false},
      {"only the first answers otherwise",
       {{27275, true, "OTHER"}, {18821, true, "nexil"}, {7754, true, "x"}},
       E_FAIL,
       18821,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(Listen(c.listeners));
    _AtlModule.LocalServerPort().store(18821);
    remote::task::Task task;
    task.set_type(remote::task::Task::LocalServerQuery);
    task.mutable_localquery()->set_commandid(remote::task::LocalServerQuery::ACKNOWLEDGEMENT);
    QueryLocalServerTask broker;
    std::vector<uint8_t> reply;
    EXPECT_EQ(broker.Execute(task, &reply), c.result);
    EXPECT_EQ(_AtlModule.LocalServerPort().load(), c.port);
    LocalServerCommandResponse answer;
    answer.add_values("NEXIL");
    EXPECT_EQ(std::string(reply.begin(), reply.end()), c.reply ? answer.SerializeAsString() : std::string());
  }
}

}  // namespace
