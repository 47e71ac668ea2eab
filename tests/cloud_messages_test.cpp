#include "Urlinfo.pb.h"

#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using namespace com::nexil::cloud::sorvat::proto;

std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s += static_cast<char>(c);
  return s;
}

TEST(UrlInfoMessages, GoldenEncodings) {
  UrlInfoRequest shopping;
  shopping.set_bazarkit(2);
  EXPECT_EQ(shopping.SerializeAsString(), Bytes({0x88, 0x01, 0x02}));

  UrlInfoRequest caller;
  caller.set_callerid(4010);
  // 0x10 is field 2 as a varint. The value is zigzag-coded: 4010 becomes 8020, which is 62 * 128 +
  // 84, hence 0xD4 (84 plus the continuation bit) and 0x3E.
  EXPECT_EQ(caller.SerializeAsString(), Bytes({0x10, 0xD4, 0x3E}));

  UrlInfoRequest noUri;
  noUri.set_callerid(4010);
  noUri.set_locale("DE");
  noUri.mutable_identity()->set_browsertype(Identity::IE);
  noUri.set_visited(false);
  noUri.set_referer("");
  noUri.set_windowevent(UrlInfoRequest::CLICK);
  noUri.set_bazarkit(0);
  // Presence is explicit, so false, an empty string and zero are still written once they have been
  // set.
  EXPECT_EQ(noUri.SerializeAsString(),
            Bytes({0x10, 0xD4, 0x3E, 0x1A, 0x02, 'D', 'E', 0x2A, 0x02, 0x28, 0x02, 0x30, 0x00, 0x52, 0x00, 0x68,
                   0x00, 0x88, 0x01, 0x00}));
  EXPECT_FALSE(noUri.has_updaterequest());
  EXPECT_EQ(UrlInfoResponse().SerializeAsString(), "");
}

// The files sit in the process-wide descriptor pool under the project's own folder name, so that another
// module's file of the same name does not collide with them by file name.
TEST(UrlInfoMessages, FilesAreRegisteredUnderTheProjectsOwnPath) {
  EXPECT_EQ(UrlInfoRequest::descriptor()->file()->name(), "zynMqtIEBroker/Urlinfo.proto");
  const auto* pool = google::protobuf::DescriptorPool::generated_pool();
  EXPECT_NE(pool->FindFileByName("zynMqtIEBroker/BrowserInfo.proto"), nullptr) << "and what it imports";
  for (const char* bare : {"Urlinfo.proto", "BrowserInfo.proto"}) EXPECT_EQ(pool->FindFileByName(bare), nullptr) << bare;
}

TEST(UrlInfoMessages, UnknownEnumValuesStayUnrecognised) {
  UrlInfoRequest request;
  ASSERT_TRUE(request.ParseFromString(Bytes({0x68, 0x03})));
  EXPECT_FALSE(request.has_windowevent());
  // The unrecognised value is kept as an unknown field and written back unchanged.
  EXPECT_EQ(request.SerializeAsString(), Bytes({0x68, 0x03}));

  Identity identity;
  ASSERT_TRUE(identity.ParseFromString(Bytes({0x28, 0x07})));
  EXPECT_FALSE(identity.has_browsertype());
}

// A chain of typo answers: each UrlInfo and each Typo is one nesting level.
std::string TypoChain(int levels) {
  UrlInfoResponse response;
  UrlInfo* info = response.add_urlinfo();
  // Each turn adds two levels and sorvat one more: 99 gives 49 turns and 100 levels, the parser's
  // default limit; 103 gives 104.
  for (int depth = 1; depth + 2 <= levels; depth += 2) info = info->mutable_typo()->mutable_urlinfo();
  info->mutable_sorvat()->set_rating(1);
  return response.SerializeAsString();
}

TEST(UrlInfoMessages, NestingIsBoundedByTheParser) {
  UrlInfoResponse parsed;
  EXPECT_TRUE(parsed.ParseFromString(TypoChain(99)));
  EXPECT_FALSE(parsed.ParseFromString(TypoChain(103)));
}

TEST(UrlInfoMessages, UpdateResponseDoesNotChangeTheAnswer) {
  UrlInfoResponse plain;
  plain.add_urlinfo()->mutable_phishing()->set_phishing(3);
  UrlInfoResponse withUpdate = plain;
  withUpdate.mutable_updateresponse()->mutable_pluginupdate()->set_plygintype("ie");
  withUpdate.mutable_updateresponse()->mutable_rulesupdate()->add_rules()->set_domain("d");
  UrlInfoResponse a, b;
  ASSERT_TRUE(a.ParseFromString(plain.SerializeAsString()));
  ASSERT_TRUE(b.ParseFromString(withUpdate.SerializeAsString()));
  ASSERT_EQ(b.urlinfo_size(), 1);
  EXPECT_EQ(a.urlinfo(0).SerializeAsString(), b.urlinfo(0).SerializeAsString());
  EXPECT_EQ(b.updateresponse().rulesupdate().rules(0).domain(), "d");
}

}  // namespace
