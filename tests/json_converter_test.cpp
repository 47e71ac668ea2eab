// The message-to-JSON converter: exact text per field type on a message that holds every type (built at run
// time), the failures and what they leave, Base64, and the offer items as the add-on receives them.
#include "pageservices/JsonConverter.h"

#include "OfferMessage.pb.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

using google::protobuf::Message;
using google::protobuf::TextFormat;
using OfferItem = com::nexil::quiboproxy::proto::OfferResponse_Item;
using com::nexil::quiboproxy::proto::OfferRequest;
using com::nexil::quiboproxy::proto::OfferResponse;

// Every scalar type once, repeated forms, a nested message and an extension.
constexpr char kAllTypesFile[] = R"pb(
  name: "all_types.proto"
  package: "zyntest"
  syntax: "proto2"
  enum_type {
    name: "Color"
    value { name: "RED" number: 0 }
    value { name: "BLUE" number: 5 }
  }
  message_type {
    name: "AllTypes"
    field { name: "i32" number: 1 label: LABEL_OPTIONAL type: TYPE_INT32 }
    field { name: "s32" number: 2 label: LABEL_OPTIONAL type: TYPE_SINT32 }
    field { name: "sf32" number: 3 label: LABEL_OPTIONAL type: TYPE_SFIXED32 }
    field { name: "i64" number: 4 label: LABEL_OPTIONAL type: TYPE_INT64 }
    field { name: "s64" number: 5 label: LABEL_OPTIONAL type: TYPE_SINT64 }
    field { name: "sf64" number: 6 label: LABEL_OPTIONAL type: TYPE_SFIXED64 }
    field { name: "u32" number: 7 label: LABEL_OPTIONAL type: TYPE_UINT32 }
    field { name: "f32" number: 8 label: LABEL_OPTIONAL type: TYPE_FIXED32 }
    field { name: "u64" number: 9 label: LABEL_OPTIONAL type: TYPE_UINT64 }
    field { name: "f64" number: 10 label: LABEL_OPTIONAL type: TYPE_FIXED64 }
    field { name: "d" number: 11 label: LABEL_OPTIONAL type: TYPE_DOUBLE }
    field { name: "f" number: 12 label: LABEL_OPTIONAL type: TYPE_FLOAT }
    field { name: "b" number: 13 label: LABEL_OPTIONAL type: TYPE_BOOL }
    field { name: "color" number: 14 label: LABEL_OPTIONAL type: TYPE_ENUM type_name: ".zyntest.Color" }
    field { name: "s" number: 15 label: LABEL_OPTIONAL type: TYPE_STRING }
    field { name: "raw" number: 16 label: LABEL_OPTIONAL type: TYPE_BYTES }
    field { name: "nested" number: 17 label: LABEL_OPTIONAL type: TYPE_MESSAGE type_name: ".zyntest.AllTypes" }
    field { name: "ri" number: 18 label: LABEL_REPEATED type: TYPE_SINT64 }
    field { name: "rs" number: 19 label: LABEL_REPEATED type: TYPE_STRING }
    field { name: "rm" number: 20 label: LABEL_REPEATED type: TYPE_MESSAGE type_name: ".zyntest.AllTypes" }
    field { name: "rcolor" number: 21 label: LABEL_REPEATED type: TYPE_ENUM type_name: ".zyntest.Color" }
    field { name: "rraw" number: 22 label: LABEL_REPEATED type: TYPE_BYTES }
    extension_range { start: 100 end: 200 }
  }
  extension {
    name: "ext"
    number: 100
    label: LABEL_OPTIONAL
    type: TYPE_INT32
    extendee: ".zyntest.AllTypes"
  }
)pb";

// Builds the schema above at run time, in a pool of its own, and makes messages of it. The
// messages rely on the pool and the factory in this object, so it must outlive them; the tests
// declare it before any message.
class AllTypes {
 public:
  AllTypes() {
    google::protobuf::FileDescriptorProto file;
    // A constructor cannot use ASSERT, so a broken schema is reported by EXPECT and the
    // constructor runs on.
    EXPECT_TRUE(TextFormat::ParseFromString(kAllTypesFile, &file));
    EXPECT_NE(m_pool.BuildFile(file), nullptr);
    m_factory.SetDelegateToGeneratedFactory(false);
  }
  // A message parsed from text format.
  std::unique_ptr<Message> Parse(const std::string& text) {
    const google::protobuf::Descriptor* type = m_pool.FindMessageTypeByName("zyntest.AllTypes");
    // The prototype belongs to the factory, while New() hands over a message that the caller owns.
    std::unique_ptr<Message> message(m_factory.GetPrototype(type)->New());
    TextFormat::Parser parser;
    // A misspelt extension name in a row becomes a parse error, not a warning after which the
    // field is missing.
    parser.AllowUnknownExtension(false);
    EXPECT_TRUE(parser.ParseFromString(text, message.get())) << text;
    return message;
  }
  // The descriptor belongs to the pool and must not be deleted. An unknown name gives null.
  const google::protobuf::FieldDescriptor* Field(const char* name) {
    return m_pool.FindMessageTypeByName("zyntest.AllTypes")->FindFieldByName(name);
  }

 private:
  google::protobuf::DescriptorPool m_pool;
  // Declared after the pool because it is built on it; members are destroyed in reverse order, so
  // the factory goes first.
  google::protobuf::DynamicMessageFactory m_factory{&m_pool};
};

// The failure test uses the second column for the expected error text instead of JSON.
struct Row {
  const char* message;  // text format
  const char* json;
};

TEST(JsonConverter, EachFieldTypeGivesItsExactText) {
  // A field appears when it is set, even to its default, as "b: false" shows. Unsigned 64-bit
  // values are written as signed: 9223372036854775808 (2^63) becomes -9223372036854775808 and the
  // maximum -1. Doubles have up to 17 significant digits and keep ".0" for whole numbers; a float
  // is widened first, so 0.1 gives 0.10000000149011612. Enums are numbers and bytes are Base64. A
  // string ends at its first zero byte, while DEL, slash and valid UTF-8 pass unescaped.
  const Row rows[] = {
      {"", "{}"},
      {"i32: -5 s32: -6 sf32: -7", R"({"i32": -5, "s32": -6, "sf32": -7})"},
      {"i64: -9223372036854775808 s64: 9223372036854775807 sf64: -1",
       R"({"i64": -9223372036854775808, "s64": 9223372036854775807, "sf64": -1})"},
      {"u32: 4294967295 f32: 4294967295", R"({"u32": 4294967295, "f32": 4294967295})"},
      {"u64: 9223372036854775807", R"({"u64": 9223372036854775807})"},
      {"u64: 9223372036854775808 f64: 18446744073709551615",
       R"({"u64": -9223372036854775808, "f64": -1})"},
      {"u64: 1700000000", R"({"u64": 1700000000})"},
      {"d: 12", R"({"d": 12.0})"},
      {"d: 0.1", R"({"d": 0.10000000000000001})"},
      {"d: 1e20", R"({"d": 1e20})"},
      {"d: 1e-7", R"({"d": 9.9999999999999995e-8})"},
      {"d: -0.0", R"({"d": -0.0})"},
      {"d: 0", R"({"d": 0.0})"},
      {"d: 1.5e300", R"({"d": 1.5000000000000001e300})"},
      {"f: 0.1", R"({"f": 0.10000000149011612})"},
      {"b: false", R"({"b": false})"},
      {"b: true color: BLUE", R"({"b": true, "color": 5})"},
      {"color: RED", R"({"color": 0})"},
      {R"(s: "q\"b\\s/\b\f\n\r\t\001\037\177\303\251")", R"({"s": "q\"b\\s/\b\f\n\r\t\u0001\u001F)"
                                                          "\x7F\xC3\xA9\"}"},
      {R"(s: "ab\000cd")", R"({"s": "ab"})"},
      {R"(s: "")", R"({"s": ""})"},
      {R"(raw: "\000\377\020")", R"({"raw": "AP8Q"})"},
      {R"(raw: "")", R"({"raw": ""})"},
      {"nested {}", R"({"nested": {}})"},
      {"nested { i32: 1 nested { b: true } }", R"({"nested": {"i32": 1, "nested": {"b": true}}})"},
      {"ri: [3, -1, 0]", R"({"ri": [3, -1, 0]})"},
      {R"(rs: ["x", "", "y"])", R"({"rs": ["x", "", "y"]})"},
      {"rm {} rm { u32: 2 }", R"({"rm": [{}, {"u32": 2}]})"},
      {"rcolor: [BLUE, RED]", R"({"rcolor": [5, 0]})"},
      {R"(rraw: ["f", "fo"])", R"({"rraw": ["Zg==", "Zm8="]})"},
      {"[zyntest.ext]: 7 i32: 1", R"({"i32": 1, "zyntest.ext": 7})"},
      // members come in field-number order, whatever order they were set in
      {R"(rs: "z" s: "y" i32: 3 d: 2.5)", R"({"i32": 3, "d": 2.5, "s": "y", "rs": ["z"]})"},
  };
  AllTypes types;
  for (const Row& row : rows) {
    std::unique_ptr<Message> message = types.Parse(row.message);
    // The text is compared whole, so the blanks after colons and commas count too.
    EXPECT_EQ(MessageToJson(*message), row.json) << row.message;
  }
}

TEST(JsonConverter, AFieldThatCannotBeWrittenThrowsWithItsOwnName) {
  // The message names the innermost field that failed, without its path: an infinite d two levels
  // down gives "d:", not "nested:". JSON has no form for NaN or infinity, and strings must be
  // valid UTF-8; in the first string row 0xC3 is followed by "(", which is not a continuation
  // byte.
  const Row rows[] = {
      {"d: nan", "d: Fail to convert to json"},
      {"d: inf", "d: Fail to convert to json"},
      {"d: -inf", "d: Fail to convert to json"},
      {"f: nan", "f: Fail to convert to json"},
      {R"(i32: 1 s: "\303\050")", "s: Fail to convert to json"},
      {R"(s: "\377")", "s: Fail to convert to json"},
      {R"(rs: ["ok", "\355\240\200"])", "rs: Fail to convert to json"},  // an encoded surrogate
      {"i32: 1 nested { s: \"ok\" nested { d: inf } }", "d: Fail to convert to json"},
      {R"(rm { i32: 1 } rm { s: "\300\200" })", "s: Fail to convert to json"},  // overlong NUL
  };
  AllTypes types;
  for (const Row& row : rows) {
    std::unique_ptr<Message> message = types.Parse(row.message);
    // A try block is used because EXPECT_THROW checks the type only, and here the text matters as
    // well. An exception of another type is not caught and fails the test.
    try {
      const std::string text = MessageToJson(*message);
      ADD_FAILURE() << row.message << " gave " << text;
    } catch (const j2pb_error& e) {
      EXPECT_STREQ(e.what(), row.json) << row.message;
    }
    // The object form must throw too, not only the text form. Should it return instead,
    // json_decref releases the result and the check still fails.
    EXPECT_THROW(json_decref(MessageToJsonObject(*message)), j2pb_error) << row.message;
  }
}

TEST(JsonConverter, FieldToJsonTakesOneElementAndIgnoresTheIndexOfASingularField) {
  AllTypes types;
  // The second element of rs is not valid UTF-8, yet the first must still convert: only the
  // element asked for is looked at.
  std::unique_ptr<Message> message = types.Parse(R"(s: "one" ri: [4, 5] rs: ["a", "\377"])");
  auto text = [](json_t* value) {
    // Jansson dumps only arrays and objects unless JSON_ENCODE_ANY is given, and these values are
    // bare strings and numbers.
    char* dumped = json_dumps(value, JSON_ENCODE_ANY);
    std::string result = dumped != nullptr ? dumped : "<null>";
    // The caller owns the text from json_dumps, so it is freed once copied. The helper also gives
    // up the reference that FieldToJson returned, which lets each check be a single expression.
    free(dumped);
    json_decref(value);
    return result;
  };
  EXPECT_EQ(text(FieldToJson(*message, types.Field("s"), 7)), R"("one")");
  EXPECT_EQ(text(FieldToJson(*message, types.Field("ri"), 1)), "5");
  EXPECT_EQ(text(FieldToJson(*message, types.Field("rs"), 0)), R"("a")");
  EXPECT_THROW(FieldToJson(*message, types.Field("rs"), 1), j2pb_error);
  // ri has two elements, so index 2 is the first one past the end.
  EXPECT_THROW(FieldToJson(*message, types.Field("ri"), 2), j2pb_error) << "no such element";
  EXPECT_THROW(FieldToJson(*message, OfferItem::descriptor()->FindFieldByName("url"), 0), j2pb_error)
      << "a field of another message";
}

TEST(JsonConverter, Base64OfRfc4648Vectors) {
  // One byte left over gives two "=", two bytes give one. The last row covers "+" and "/": FB FF
  // splits into 62, 63 and 60, written "+/8" and one "=". Its explicit length is needed because
  // the literal starts with a zero byte.
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {std::string("\0\0\0\xFB\xFF", 5), "AAAA+/8="},
  };
  for (const auto& [bytes, text] : vectors) EXPECT_EQ(Base64Encode(bytes), text) << text;
}

// ---- the offer messages as the add-on sees them ----

TEST(JsonConverter, OfferItemsAndRequest) {
  OfferItem item;
  // The url is set first but comes last in the text, since members follow field numbers and not
  // the order of the calls.
  item.set_url(R"(https://shop.example/p?q=1&x="y")");
  auto* first = item.add_offers();
  first->set_affiliate("ACME");
  first->set_origin(false);
  first->set_price(12);
  first->set_priority(3);
  // The largest unsigned value comes out as -1, as in the table of field types.
  first->set_sortorder(UINT64_MAX);
  first->set_coupon_expire_date("2024-01-31");
  first->set_time(1700000000);
  first->set_code("SAVE10");
  auto* second = item.add_offers();
  second->set_price(0.1);
  second->set_text("a\nb\tc\x01\xC3\xA9/");
  EXPECT_EQ(MessageToJson(item),
            R"({"offers": [{"affiliate": "ACME", "origin": false, "price": 12.0, "priority": 3, "sortorder": -1, )"
            R"("coupon_expire_date": "2024-01-31", "time": 1700000000, "code": "SAVE10"}, )"
            R"({"price": 0.10000000000000001, "text": "a\nb\tc\u0001)"
            "\xC3\xA9"
            R"(/"}], "url": "https://shop.example/p?q=1&x=\"y\""})");

  // A repeated field without elements is left out entirely, not written as an empty list.
  EXPECT_EQ(MessageToJson(OfferItem()), "{}");
  OfferItem emptyOffer;
  // A price set to 0 counts as set and is written, whereas the second offer, with nothing set,
  // stays in the list as {}.
  emptyOffer.add_offers()->set_price(0);
  emptyOffer.add_offers();
  EXPECT_EQ(MessageToJson(emptyOffer), R"({"offers": [{"price": 0.0}, {}]})");

  OfferRequest request;
  request.set_tag("nexil");
  // The length is given because the bytes start with a zero; 00 FF 10 is "AP8Q" in Base64.
  request.mutable_identity()->set_guid(std::string("\x00\xFF\x10", 3));
  request.mutable_identity()->set_browsertype(com::nexil::cloud::sorvat::proto::Identity::IE);
  request.set_status(OfferRequest::OPT_OUT);
  request.set_country("us");
  // The generated setter is all lower case, but the JSON key keeps the spelling of the schema,
  // voucherSearch.
  request.set_vouchersearch(true);
  EXPECT_EQ(MessageToJson(request),
            R"({"tag": "nexil", "identity": {"guid": "AP8Q", "browserType": 2}, "status": 2, "country": "us", )"
            R"("voucherSearch": true})");
}

TEST(JsonConverter, FieldsTheSchemaDoesNotDeclareNeverReachTheText) {
  // Item{url "u", field 99 "zz", offers{label "L", field 77 varint 1}}
  const std::string bytes("\x12\x01u\x9A\x06\x02zz\x0A\x06\x52\x01L\xE8\x04\x01", 16);
  OfferItem item;
  // Parsing succeeds because protobuf sets unknown fields aside in the message. The converter has
  // to leave them out, in the item itself and in the nested offer.
  ASSERT_TRUE(item.ParseFromString(bytes));
  EXPECT_EQ(MessageToJson(item), R"({"offers": [{"label": "L"}], "url": "u"})");
}

}  // namespace
