// A tab process (zyntab) rates URLs through a broker process: the URL-information service double opens each
// request with the key derived from the client key seeded in the registry's key cache, and answers under it.
#include "Urlinfo.pb.h"
#include "platform/advapi32/registry.h"
#include "reputation/crypto/Hkdf.h"
#include "reputation/crypto/SecStream.h"
#include "tests/process/ProcessFixture.h"
#include "tests/support/CloudDouble.h"
#include "tests/support/DataFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace {

using com::nexil::cloud::sorvat::proto::UrlInfoRequest;
using com::nexil::cloud::sorvat::proto::UrlInfoResponse;
using zyntest::BuildPath;
using zyntest::RunProgram;

// Derives the key for request number `n` from the client key bytes 0xA0 to 0xBF. The test seeds
// the registry with the same bytes, so both sides reach the same key without exchanging it.
std::vector<uint8_t> RequestKey(uint64_t n) {
  uint8_t clientKey[32];
  for (int i = 0; i < 32; ++i) clientKey[i] = static_cast<uint8_t>(0xA0 + i);
  std::vector<uint8_t> key(32);
  SecDeriveKey(clientKey, n, key.data());
  return key;
}

// Decrypts a request body, or returns an empty string when either decryption step reports an
// error.
std::string Open(const std::string& body, const std::vector<uint8_t>& key) {
  SecStreamContext* context = SecDecryptInit(key.data());
  std::string plaintext(body.size() + 64, '\0');
  uint32_t updated = 0, finished = 0;
  auto* out = reinterpret_cast<uint8_t*>(plaintext.data());
  const int32_t update =
      SecDecryptBlockUpdate(context, reinterpret_cast<const uint8_t*>(body.data()),
                            static_cast<uint32_t>(body.size()), out, &updated);
  // The final step writes behind what the update produced; the sum of both counts is the length of
  // the plaintext.
  const int32_t final = SecDecryptFinal(context, out + updated, &finished);
  return update == 0 && final == 0 ? plaintext.substr(0, updated + finished) : std::string();
}

// Encrypts an answer under the request's key. The fixed IV makes equal input give equal output,
// which is enough for a test double.
std::string Seal(const std::string& plaintext, const std::vector<uint8_t>& key) {
  const uint8_t iv[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  SecStreamContext* context = SecEncryptInit(key.data(), iv);
  // Leaves 84 bytes beyond the plaintext for what encryption adds, so 100 bytes get a buffer of
  // 184. The result is cut to the bytes written.
  std::string body(plaintext.size() + 32 + 52, '\0');
  uint32_t updated = 0, finished = 0;
  auto* out = reinterpret_cast<uint8_t*>(body.data());
  SecEncryptBlockUpdate(context, reinterpret_cast<const uint8_t*>(plaintext.data()),
                        static_cast<uint32_t>(plaintext.size()), out, &updated);
  SecEncryptFinal(context, out + updated, &finished);
  return body.substr(0, updated + finished);
}

// Follows URLs from zyntab through the broker to the service double and back, then checks both the
// printed answer and the requests that arrived.
TEST(UrlInfoTab, TabPrintsTheServicesAnswerForEachUrl) {
  CRegKey keys;
  ASSERT_EQ(keys.Create(HKEY_CURRENT_USER, u"Software\\Nexil Software\\MQTv2\\Keys\\"), ERROR_SUCCESS);
  uint8_t clientKey[32];
  for (int i = 0; i < 32; ++i) clientKey[i] = static_cast<uint8_t>(0xA0 + i);
  // These two bytes appear as 0FE1 in the path the service double handles.
  const uint8_t keyId[] = {0x0F, 0xE1};
  ASSERT_EQ(keys.SetBinaryValue(u"key", clientKey, sizeof clientKey), ERROR_SUCCESS);
  ASSERT_EQ(keys.SetBinaryValue(u"keyId", keyId, sizeof keyId), ERROR_SUCCESS);
  ASSERT_EQ(keys.SetQWORDValue(u"timestamp", 4102444800000ull), ERROR_SUCCESS);
  keys.Close();

  zyntest::CloudDouble service;
  ASSERT_NE(service.Port(), 0);
  std::mutex lock;
  std::vector<UrlInfoRequest> requests;
  // Runs on the server's side while the test waits for zyntab, so `requests` is shared and needs
  // the lock.
  service.Handle("POST", "/urlinfo/v3/_MD/0FE1/", [&](const httplib::Request& in, httplib::Response& out) {
    // The rest of the path is the request number: a path ending in /0FE1/7 gives 7, and key 7
    // opens the request and seals the answer.
    const uint64_t n = std::strtoull(in.path.c_str() + std::string("/urlinfo/v3/_MD/0FE1/").size(), nullptr, 10);
    UrlInfoRequest request;
    if (!request.ParseFromString(Open(in.body, RequestKey(n)))) return;
    UrlInfoResponse answer;
    // Ratings count up from 80 in the order of the URLs, so a mixed-up answer would show in the
    // output.
    for (int i = 0; i < request.uri_size(); ++i) answer.add_urlinfo()->mutable_sorvat()->set_rating(80 + i);
    // Just the last URL gets a typo entry, which shows that the optional part stays with its own
    // URL.
    answer.mutable_urlinfo(request.uri_size() - 1)->mutable_typo()->set_url_to("http://brand.test/");
    out.set_content(Seal(answer.SerializeAsString(), RequestKey(n)), "application/octet-stream");
    std::lock_guard<std::mutex> guard(lock);
    requests.push_back(request);
  });
  // Points the URL-information host at the double, and must come before the broker starts and
  // looks for its service.
  zyntest::UseDataFolder(zyntest::CloudSection({{"UrlInfoHost", service.HostSetting()}}));
  ASSERT_TRUE(zyntest::RegisterModule());

  zyntest::BrokerHost broker;
  ASSERT_TRUE(broker.Start({"settings"})) << "the broker does not answer";

  auto first = RunProgram(BuildPath("zyntab"), {"QueryUrlInfo", "--tab", "5", "http://a.test/", "http://b.test/"});
  EXPECT_EQ(first.status, 0) << first.output;
  // The double sets just the rating, so weight, ttl and flags print as 0. The first URL has no
  // typo object because its answer carries none.
  EXPECT_EQ(first.output,
            "{\"urlInfo\": [{\"url\": \"http://a.test/\", \"sorvat\": {\"rating\": 80, \"weight\": 0, \"ttl\": 0, "
            "\"flags\": 0}, \"isPhishingPage\": 0, \"isTypoPage\": 0, \"isBlockerPage\": 0, \"isBazarkitPage\": 0}, "
            "{\"url\": \"http://b.test/\", \"sorvat\": {\"rating\": 81, \"weight\": 0, \"ttl\": 0, \"flags\": 0}, "
            "\"typo\": {\"urlTo\": \"http://brand.test/\", \"brandDomain\": \"\", \"isTypo\": 0}, "
            "\"isPhishingPage\": 0, \"isTypoPage\": 0, \"isBlockerPage\": 0, \"isBazarkitPage\": 0}]}\n");
  auto second = RunProgram(BuildPath("zyntab"), {"QueryUrlInfo", "--tab", "6", "http://c.test/"});
  EXPECT_EQ(second.status, 0) << second.output;
  // A tab number that is no number ends as a usage error and sends nothing: the count below stays
  // at two.
  EXPECT_EQ(RunProgram(BuildPath("zyntab"), {"QueryUrlInfo", "--tab", "x"}).status, 2) << "usage";

  // With the broker ended, no further request can come from it while the list is checked.
  broker.Stop();
  std::lock_guard<std::mutex> guard(lock);
  ASSERT_EQ(requests.size(), 2u);
  // Both URLs of the first call travel in one request.
  EXPECT_EQ(requests[0].uri_size(), 2);
  EXPECT_EQ(requests[0].tabnum(), 5);
  // The command line names no window event: the first request carries CLICK, and the one from the
  // other tab FRESHOPEN.
  EXPECT_EQ(requests[0].windowevent(), UrlInfoRequest::CLICK);
  EXPECT_EQ(requests[1].tabnum(), 6);
  EXPECT_EQ(requests[1].windowevent(), UrlInfoRequest::FRESHOPEN);
}

}  // namespace
