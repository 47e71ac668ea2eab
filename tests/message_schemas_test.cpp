// Every message type that the system sends, receives or stores, field by field (number, name, type, label), and
// the enums' values, as the schemas define them: a swapped number or a changed integer type would still
// round-trip through the generated classes on both ends of a test, so the tables here are written out by hand.
#include "BrowserInfo.pb.h"
#include "BrowserRules.pb.h"
#include "Quernel.pb.h"
#include "RemoteTasks.pb.h"
#include "Urlinfo.pb.h"
#include "Votes.pb.h"
#include "tests/support/FieldTable.h"

#include <gtest/gtest.h>

namespace {

namespace cloud = com::nexil::cloud::sorvat::proto;
namespace pipe = remote::task;
using zyntest::EnumTable;
using zyntest::FieldTable;

// In these tables "[]" after a type marks a repeated field and "required" a required one; a field
// with neither mark is singular and may be left out. A message or enum field shows just the short
// name of its type, so the contents of that type need a table of their own.
TEST(MessageSchemas, UrlInformationAndIdentity) {
  // The numbers have gaps: 9 and 14 to 16 belong to no field here. The sint types are
  // zigzag-encoded, so a callerId of 5 travels as the varint 10; with the field declared as int64,
  // a reader would get 10 and no parse error.
  EXPECT_EQ(FieldTable(cloud::UrlInfoRequest::descriptor()),
            "1 uri string[]; 2 callerId sint64; 3 locale string; 4 apikey bytes; 5 identity Identity; "
            "6 visited bool; 7 updateRequest UpdateRequest; 8 requestedServices sint32; 10 referer string; "
            "11 windowNum sint32; 12 tabNum sint32; 13 windowEvent EventType; 17 bazarkit int64; ");
  // The field table names windowEvent's type but not its values. The wire carries the value's
  // number, REOPEN as 2, so renumbering the enum would change the meaning of a message without
  // breaking its parsing.
  EXPECT_EQ(EnumTable(cloud::UrlInfoRequest::EventType_descriptor()), "CLICK 0; FRESHOPEN 1; REOPEN 2; ");
  EXPECT_EQ(FieldTable(cloud::UrlInfoResponse::descriptor()), "1 urlInfo UrlInfo[]; 2 updateResponse UpdateResponse; ");
  // The types nest in a circle: UrlInfo holds a Typo in field 4, and Typo holds a UrlInfo in field
  // 3. Code that walks a UrlInfo can therefore meet another one inside it.
  EXPECT_EQ(FieldTable(cloud::UrlInfo::descriptor()),
            "1 sorvat Sorvat; 2 phishing Phishing; 3 blocker Blocker; 4 typo Typo; 5 bazarkit BazarKit; ");
  EXPECT_EQ(FieldTable(cloud::Sorvat::descriptor()), "1 rating sint32; 2 weight sint32; 3 ttl sint32; 4 flags int64; ");
  EXPECT_EQ(FieldTable(cloud::Phishing::descriptor()), "1 phishing sint32; 2 phishingDomain sint32; 3 ttl sint32; ");
  EXPECT_EQ(FieldTable(cloud::Typo::descriptor()),
            "1 url_to string; 2 brand_domain string; 3 urlInfo UrlInfo; 4 is_typo bool; ");
  EXPECT_EQ(FieldTable(cloud::Blocker::descriptor()), "1 block sint64; ");
  EXPECT_EQ(FieldTable(cloud::BazarKit::descriptor()), "1 timestamp int64; 2 regex string; 3 selector string; ");
  // The identifiers are bytes, not string, so they may hold data that is not valid UTF-8. Both
  // types look the same on the wire, which leaves the type name in this table to show a change
  // from one to the other.
  EXPECT_EQ(FieldTable(cloud::Identity::descriptor()),
            "1 guid bytes; 2 uuid bytes; 3 token bytes; 4 nuid bytes; 5 browserType BrowserType; "
            "6 token_verified sint32; 7 ip_address bytes; 8 userid bytes; 9 product bytes; 10 version bytes; ");
  EXPECT_EQ(EnumTable(cloud::Identity::BrowserType_descriptor()),
            "CHROME 0; FIREFOX 1; IE 2; OPERA 3; SAFAR 4; PRODUCTS 5; VIDEO 6; ");
}

TEST(MessageSchemas, BrowserInfo) {
  EXPECT_EQ(FieldTable(cloud::UpdateRequest::descriptor()),
            "1 pluginType string; 2 pluginVersion string; 3 rulesVersion string; ");
  EXPECT_EQ(FieldTable(cloud::UpdateResponse::descriptor()), "1 pluginUpdate PluginUpdate; 2 rulesUpdate RulesUpdate; ");
  // Field names are not sent in the binary format, but they are compared here as well, so
  // plyginType has to be spelled exactly as the schema spells it.
  EXPECT_EQ(FieldTable(cloud::PluginUpdate::descriptor()),
            "1 plyginType string; 2 version string; 3 releaseNotes string; ");
  EXPECT_EQ(FieldTable(cloud::RulesUpdate::descriptor()), "1 version string; 2 rules Rule[]; ");
  EXPECT_EQ(FieldTable(cloud::Rule::descriptor()), "1 domain string; 2 url string; 3 ignore string; 4 style string; ");
}

TEST(MessageSchemas, RegistrationAndVotes) {
  EXPECT_EQ(FieldTable(cloud::QnMetadata::descriptor()), "1 message_id bytes; ");
  EXPECT_EQ(FieldTable(cloud::QnClientRegistrationRequest::descriptor()),
            "1 metadata QnMetadata; 2 identity Identity; 3 old_key_id bytes; ");
  EXPECT_EQ(FieldTable(cloud::QnClientRegistrationResponse::descriptor()),
            "1 metadata QnMetadata; 2 key_id bytes; 3 key bytes; 4 key_expiration int64; ");
  // The payload is plain bytes to this schema: whatever message is serialized into it is not
  // checked by this row. Likewise type and plugin are bare int32 numbers with no enum to pin their
  // values. Number 3 has no field.
  EXPECT_EQ(FieldTable(cloud::QnRequest::descriptor()),
            "1 metadata QnMetadata; 2 identity Identity; 4 type int32; 5 plugin int32; 6 timestamp int64; "
            "7 payload bytes; ");

  // Both vote requests use the same numbers for identity and uri, and a serialized message does
  // not name its own type. A GetVoteRequest read as a PutVoteRequest thus parses, with vote unset.
  EXPECT_EQ(FieldTable(cloud::GetVoteRequest::descriptor()), "1 identity Identity; 2 uri string; ");
  EXPECT_EQ(FieldTable(cloud::PutVoteRequest::descriptor()), "1 identity Identity; 2 uri string; 3 vote Vote; ");
  // This Vote is not the pipe's Vote, which has rating uint32 in field 3 and flags uint64 in field
  // 4. A rating of 5 is the varint 10 here and 5 there, so the two must be converted field by
  // field, never by passing the serialized bytes on.
  EXPECT_EQ(FieldTable(cloud::Vote::descriptor()), "1 rating sint32; 2 flags int64; ");
  // A float takes four fixed bytes on the wire while the integer fields around it are varints, so
  // a reader that declared timeWeight as an int32 would not find the value at all.
  EXPECT_EQ(FieldTable(cloud::WeightedVote::descriptor()),
            "1 vote Vote; 2 userWeight int32; 3 timeWeight float; 4 age int64; ");
}

TEST(MessageSchemas, RuleSet) {
  // The shared fields have other numbers here than in UrlInfoRequest: identity is 2 instead of 5,
  // and callerId is 3 instead of 2.
  EXPECT_EQ(FieldTable(cloud::RuleUpdateRequest::descriptor()),
            "1 rulesVersion string; 2 identity Identity; 3 callerId sint64; ");
  // The ttl is int32 here but sint32 in Sorvat and Phishing: 60 is sent as 60 in this message and
  // as 120 in those.
  EXPECT_EQ(FieldTable(cloud::RuleUpdateResponse::descriptor()),
            "1 version string; 2 ttl int32; 3 colorRules ColorRule[]; 4 dntRules DNTRule[]; 5 hintRules HintRule[]; "
            "6 userId string; ");
  // ColorRule and Rule both have four strings in fields 1 to 4, so the bytes of one parse as the
  // other, with selector landing in ignore and css in style. The names in the two tables keep them
  // apart.
  EXPECT_EQ(FieldTable(cloud::ColorRule::descriptor()), "1 domain string; 2 url string; 3 selector string; 4 css string; ");
  // The id is int32 here and ruleId in SetDNTRuleState is uint32. Both encode values from 0 up
  // alike, but an id of -1 would become 4294967295 in the other type.
  EXPECT_EQ(FieldTable(cloud::DNTRule::descriptor()),
            "1 id int32; 2 name string; 3 category Category; 4 pattern string; 5 active bool; 6 replacement string; "
            "7 settings string[]; 8 domains string[]; ");
  // The values jump from 5 to 11, so a category cannot be used as an index into a dense array of
  // nine entries.
  EXPECT_EQ(EnumTable(cloud::DNTRule::Category_descriptor()),
            "OTHERS 0; WEB_ANALYTICS 1; WEB_TOOLS 2; AD_TRACKING 3; AD_ANALYTICS 4; AD_DELIVERY 5; SOCIAL_BUTTONS 11; "
            "SOCIAL_LOGIN 12; SOCIAL_WIDGET 13; ");
  EXPECT_EQ(FieldTable(cloud::HintRule::descriptor()),
            "1 domain string; 2 url string; 3 content string; 4 frequency sint32; ");
}

// The pipe's envelope: type n carries its sub-message in field n + 1.
TEST(MessageSchemas, TaskEnvelope) {
  // Nothing in the schema ties type to its sub-message: only type is required, so a Task with type
  // Vote (17) parses even if field 18 is absent. A new task type needs an entry in both tables
  // here, with the numbers one apart.
  EXPECT_EQ(FieldTable(pipe::Task::descriptor()),
            "1 type TaskType required; 2 urlinfo UrlInfo; 3 settings Settings; 4 localquery LocalServerQuery; "
            "5 matchserprules MatchSERPRules; 6 matchdntrules MatchDNTRules; 7 switchtotidewell SwitchToTidewell; "
            "8 checktidewell CheckTidewell; 9 settidewellstatefordomain SetTidewellStateForDomain; "
            "10 browseraction BrowserAction; 11 brokernotification BrokerNotification; "
            "12 bazarkitdomainstate BazarKitDomainState; 13 bazarkitquery BazarKitQuery; "
            "14 setdntrulestate SetDNTRuleState; 15 isserppage IsSERPPage; 16 phishingdomainstate PhishingDomainState; "
            "17 typodomainstate TypoDomainState; 18 vote Vote; 19 copytextintoclipboard CopyTextIntoClipboard; "
            "20 coupondata CouponData; ");
  EXPECT_EQ(EnumTable(pipe::Task::TaskType_descriptor()),
            "UrlInfo 1; Settings 2; LocalServerQuery 3; MatchSERPRules 4; MatchDNTRules 5; SwitchToTidewell 6; "
            "CheckTidewell 7; SetTidewellStateForDomain 8; BrowserAction 9; BrokerNotification 10; "
            "BazarKitDomainState 11; BazarKitQuery 12; SetDNTRuleState 13; IsSERPPage 14; PhishingDomainState 15; "
            "TypoDomainState 16; Vote 17; CopyTextIntoClipboard 18; CouponData 19; ");
  // Replies such as BrowserActionResponse also have a bool success in field 1, so they can be read
  // as a TaskResponse too. In MatchSERPRulesResponse field 1 is found, which would then pass for
  // success.
  EXPECT_EQ(FieldTable(pipe::TaskResponse::descriptor()), "1 success bool; ");
}

TEST(MessageSchemas, PipeRequestsAndReplies) {
  struct Row {
    // Descriptors of generated classes live as long as the program, so the row can keep a bare
    // pointer.
    const google::protobuf::Descriptor* type;
    const char* fields;
  };
  // The loop checks just the types listed, so a new pipe message needs its own row. Parsing fails
  // when a required field is missing, which makes adding or dropping that label a change of
  // protocol. The three DomainState requests go from field 2 to field 4, leaving 3 without a
  // field.
  const Row rows[] = {
      {pipe::UrlInfo::descriptor(), "1 url string[]; 2 referrer string; 3 tabId sint32; "},
      {pipe::Settings::descriptor(),
       "1 dnt SettingValue; 2 dntSocial SettingValue; 3 dntAdTracking SettingValue; 4 dntWebAnalytics SettingValue; "
       "5 dntOthers SettingValue; 6 phishing SettingValue; 7 tidewell SettingValue; 8 hostmender SettingValue; "
       "9 hostmenderAutoRedirect SettingValue; 10 community SettingValue; 11 bazarkit SettingValue; "
       "12 serp SettingValue; 13 serpPopup SettingValue; 14 reset bool; 15 welcomePageShown bool; "},
      {pipe::LocalServerQuery::descriptor(), "1 commandID CommandID required; 2 param string[]; "},
      {pipe::MatchSERPRules::descriptor(), "1 url string required; "},
      {pipe::MatchSERPRulesResponse::descriptor(), "1 found bool; 2 rule ColorRule; "},
      {pipe::MatchDNTRules::descriptor(), "1 url string required; 2 host string required; "},
      {pipe::MatchDNTRulesResponse::descriptor(), "1 found bool; 2 active bool; 3 rule DNTRule; 4 mockFile string; "},
      {pipe::SetDNTRuleState::descriptor(), "1 domain string required; 2 ruleId uint32 required; 3 state bool required; "},
      {pipe::SwitchToTidewell::descriptor(), "1 url string required; "},
      {pipe::SwitchToTidewellResponse::descriptor(), "1 tidewellOpened bool required; "},
      {pipe::CheckTidewell::descriptor(), "1 url string required; "},
      {pipe::CheckTidewellResponse::descriptor(), "1 tidewellAvailable bool required; "},
      {pipe::SetTidewellStateForDomain::descriptor(), "1 domain string required; 2 state bool required; "},
      {pipe::BrowserAction::descriptor(),
       "1 action Action required; 2 hwnd uint64; 3 tabId sint32; 4 iconColor Color; 5 badgeColor Color; "
       "6 bagdeNumber sint32; "},
      {pipe::BrowserActionResponse::descriptor(), "1 success bool; 2 tabId sint32; "},
      {pipe::BrokerNotification::descriptor(), "1 tabId sint32; "},
      {pipe::BrokerNotificationResponse::descriptor(), "1 type NotificationType[]; "},
      {pipe::BazarKitDomainState::descriptor(), "1 command Command required; 2 url string required; 4 state bool; "},
      {pipe::BazarKitDomainStateResponse::descriptor(), "1 success bool; 2 enabled bool; "},
      {pipe::PhishingDomainState::descriptor(), "1 command Command required; 2 url string required; 4 state bool; "},
      {pipe::PhishingDomainStateResponse::descriptor(), "1 success bool; 2 enabled bool; "},
      {pipe::TypoDomainState::descriptor(), "1 command Command required; 2 url string required; 4 state bool; "},
      {pipe::TypoDomainStateResponse::descriptor(), "1 success bool; 2 enabled bool; "},
      {pipe::BazarKitQuery::descriptor(), "1 url string required; 2 selectorResult string required; "},
      {pipe::IsSERPPage::descriptor(), "1 url string required; "},
      {pipe::IsSERPPageResponse::descriptor(), "1 success bool; 2 isSERPPage bool; "},
      {pipe::Vote::descriptor(), "1 command Command; 2 domain string; 3 rating uint32; 4 flags uint64; "},
      {pipe::VoteResponse::descriptor(), "1 success bool; 2 rating uint32; 3 flags uint64; "},
      {pipe::CopyTextIntoClipboard::descriptor(), "1 code string; "},
      {pipe::CouponData::descriptor(), "1 command Command; 2 couponId uint32; 3 couponDataJson string; "},
      {pipe::CouponDataResponse::descriptor(), "1 success bool; 2 couponId uint32; 3 couponDataJson string; "},
  };
  // The type's name is added to the failure text because every row fails at this same line.
  for (const Row& row : rows) EXPECT_EQ(FieldTable(row.type), row.fields) << row.type->name();
  // The rows above show only "ColorRule" and "DNTRule". The full names prove that the replies
  // reuse the cloud package's types rather than pipe types of the same short name.
  EXPECT_EQ(pipe::MatchSERPRulesResponse::descriptor()->FindFieldByNumber(2)->message_type()->full_name(),
            "com.nexil.cloud.sorvat.proto.ColorRule");
  EXPECT_EQ(pipe::MatchDNTRulesResponse::descriptor()->FindFieldByNumber(3)->message_type()->full_name(),
            "com.nexil.cloud.sorvat.proto.DNTRule");
}

TEST(MessageSchemas, PipeEnums) {
  // Thirteen fields of Settings use this enum, so swapping enabled and disabled would invert all
  // of them at once.
  EXPECT_EQ(EnumTable(pipe::Settings::SettingValue_descriptor()), "unset 1; enabled 2; disabled 3; ");
  // The numbers 2 and 8 are not in use. A command number unknown to the receiver's schema is
  // treated as an unknown field, and as commandID is required, parsing the query then fails.
  EXPECT_EQ(EnumTable(pipe::LocalServerQuery::CommandID_descriptor()),
            "ACKNOWLEDGEMENT 1; SET_PROPERTY 3; HOSTMENDER 4; HOSTMENDER_STATISTICS 5; IS_TIDEWELL_AVAILABLE 6; "
            "SWITCH_TO_TIDEWELL 7; LOG_MESSAGE 9; GET_GUIDS 10; GET_PROPERTIES 11; IS_BANKING_SITE 12; "
            "IS_TIDEWELL_CUSTOM_SITE 13; ");
  EXPECT_EQ(EnumTable(pipe::BrowserAction::Action_descriptor()),
            "registerBrowserAction 1; unregisterBrowserAction 2; setIconInfo 3; ");
  EXPECT_EQ(EnumTable(pipe::BrowserAction::Color_descriptor()), "gray 1; green 2; orange 3; red 4; ");
  EXPECT_EQ(EnumTable(pipe::BrokerNotificationResponse::NotificationType_descriptor()), "unknown 1; buttonClicked 2; ");
  // Each message has its own nested Command type, so equal tables have to be checked one by one;
  // the full name in the failure text tells the three apart.
  for (const google::protobuf::EnumDescriptor* command :
       {pipe::BazarKitDomainState::Command_descriptor(), pipe::PhishingDomainState::Command_descriptor(),
        pipe::TypoDomainState::Command_descriptor()}) {
    EXPECT_EQ(EnumTable(command), "set 1; get 2; ") << command->full_name();
  }
  // Number 1 is put for votes and coupons but set for the domain states above; the wire shows no
  // difference, the generated constants do.
  EXPECT_EQ(EnumTable(pipe::Vote::Command_descriptor()), "put 1; get 2; ");
  EXPECT_EQ(EnumTable(pipe::CouponData::Command_descriptor()), "put 1; get 2; ");
}

}  // namespace
