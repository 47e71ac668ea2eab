/*
 * Walks a protobuf message by reflection, builds a jansson tree from it and dumps that tree as
 * text. MessageToJson asks MessageToJsonObject for the tree, which calls FieldToJson for each
 * present field or array element; a nested message leads back into MessageToJsonObject, so the
 * recursion is as deep as the nesting. Unfinished values sit in a JsonPtr until ownership passes
 * on, so an exception releases them on its way out.
 */
#include "pageservices/JsonConverter.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <memory>
#include <new>

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

namespace {

// Gives back one reference. A JsonPtr therefore stands for one owned reference, and release()
// passes it to the caller or to a jansson function that takes it over.
struct JsonRelease {
  void operator()(json_t* value) const { json_decref(value); }
};
using JsonPtr = std::unique_ptr<json_t, JsonRelease>;

// Without a field the name part is empty and the text starts with the colon. Being noreturn, it
// can stand at the end of FieldToJson in place of a return value.
[[noreturn]] void Fail(const FieldDescriptor* field) {
  throw j2pb_error(std::string(field != nullptr ? field->name() : std::string()) + ": Fail to convert to json");
}

// A value made by jansson; a null one (not representable) fails the field.
json_t* Checked(json_t* value, const FieldDescriptor* field) {
  // jansson returns null for a NaN or infinite real, for text that is not UTF-8 and also when
  // memory runs out, so all of these surface as a j2pb_error naming the field.
  if (value == nullptr) Fail(field);
  return value;
}

// Appends each chunk of the dump; an allocation failure stops the dump instead of unwinding through jansson.
struct DumpTarget {
  std::string text;
  bool outOfMemory = false;
};

// jansson hands the text over in pieces, and a nonzero result makes json_dump_callback fail. The
// outOfMemory flag lets MessageToJson tell this failure from the others and throw bad_alloc for
// it.
int AppendChunk(const char* buffer, size_t size, void* data) {
  DumpTarget* target = static_cast<DumpTarget*>(data);
  try {
    target->text.append(buffer, size);
    return 0;
  } catch (const std::bad_alloc&) {
    target->outOfMemory = true;
    return -1;
  }
}

}  // namespace

json_t* FieldToJson(const Message& message, const FieldDescriptor* field, int index) {
  const Reflection* reflection = message.GetReflection();
  // Reflection must not be used with a field of another message type, so the field's owner is
  // compared first. For an extension, containing_type() is the extended message, so extensions
  // pass as well.
  if (field == nullptr || reflection == nullptr || field->containing_type() != message.GetDescriptor()) Fail(field);
  const bool repeated = field->is_repeated();
  // The index is checked here because the repeated getters below rely on it being in range.
  if (repeated && (index < 0 || index >= reflection->FieldSize(message, field))) Fail(field);

  switch (field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
      return Checked(json_integer(repeated ? reflection->GetRepeatedInt32(message, field, index)
                                           : reflection->GetInt32(message, field)),
                     field);
    case FieldDescriptor::CPPTYPE_INT64:
      return Checked(json_integer(repeated ? reflection->GetRepeatedInt64(message, field, index)
                                           : reflection->GetInt64(message, field)),
                     field);
    case FieldDescriptor::CPPTYPE_UINT32:
      return Checked(json_integer(repeated ? reflection->GetRepeatedUInt32(message, field, index)
                                           : reflection->GetUInt32(message, field)),
                     field);
    case FieldDescriptor::CPPTYPE_UINT64: {
      // Numbers up to 2^63 - 1 come out unchanged; above that the sign flips, so
      // 18446744073709551615 is written as -1.
      const uint64_t value =
          repeated ? reflection->GetRepeatedUInt64(message, field, index) : reflection->GetUInt64(message, field);
      return Checked(json_integer(static_cast<json_int_t>(value)), field);  // the same bits, read signed
    }
    case FieldDescriptor::CPPTYPE_DOUBLE:
      return Checked(json_real(repeated ? reflection->GetRepeatedDouble(message, field, index)
                                        : reflection->GetDouble(message, field)),
                     field);
    case FieldDescriptor::CPPTYPE_FLOAT: {
      // The float is widened, not rounded to its short decimal form: 0.1f becomes about
      // 0.10000000149.
      const double value =
          repeated ? reflection->GetRepeatedFloat(message, field, index) : reflection->GetFloat(message, field);
      return Checked(json_real(value), field);
    }
    case FieldDescriptor::CPPTYPE_BOOL: {
      const bool value =
          repeated ? reflection->GetRepeatedBool(message, field, index) : reflection->GetBool(message, field);
      return Checked(json_boolean(value), field);
    }
    case FieldDescriptor::CPPTYPE_ENUM:
      return Checked(json_integer(repeated ? reflection->GetRepeatedEnumValue(message, field, index)
                                           : reflection->GetEnumValue(message, field)),
                     field);
    case FieldDescriptor::CPPTYPE_STRING: {
      // The reference getters return either the stored string or `scratch` after filling it, so
      // `scratch` has to live as long as `value`.
      std::string scratch;
      const std::string& value = repeated ? reflection->GetRepeatedStringReference(message, field, index, &scratch)
                                          : reflection->GetStringReference(message, field, &scratch);
      // String and bytes fields share one cpp_type; just type() tells them apart. Bytes may hold
      // NULs or invalid UTF-8, which json_string cannot take, hence the Base64 text.
      if (field->type() == FieldDescriptor::TYPE_BYTES) {
        return Checked(json_string(Base64Encode(value).c_str()), field);
      }
      return Checked(json_string(value.c_str()), field);  // up to the first NUL; null when not UTF-8
    }
    case FieldDescriptor::CPPTYPE_MESSAGE: {
      const Message& nested =
          repeated ? reflection->GetRepeatedMessage(message, field, index) : reflection->GetMessage(message, field);
      // A nested message without descriptor or reflection gives null, which fails this field
      // instead of leaving a gap.
      return Checked(MessageToJsonObject(nested), field);
    }
  }
  Fail(field);
}

json_t* MessageToJsonObject(const Message& message) {
  const google::protobuf::Descriptor* descriptor = message.GetDescriptor();
  const Reflection* reflection = message.GetReflection();
  if (descriptor == nullptr || reflection == nullptr) return nullptr;

  JsonPtr object(json_object());
  if (!object) throw std::bad_alloc();
  std::vector<const FieldDescriptor*> fields;
  // Lists set fields only, by field number. A field without presence tracking that holds its
  // default value is not listed and so gets no member.
  reflection->ListFields(message, &fields);
  for (const FieldDescriptor* field : fields) {
    JsonPtr value;
    if (field->is_repeated()) {
      const int count = reflection->FieldSize(message, field);
      if (count == 0) continue;
      value.reset(json_array());
      if (!value) throw std::bad_alloc();
      for (int i = 0; i < count; ++i) {
        JsonPtr element(FieldToJson(message, field, i));
        // json_array_append_new takes over the element even when it fails, so it is released from
        // the JsonPtr in the same call and must not be freed again here.
        if (json_array_append_new(value.get(), element.release()) != 0) throw std::bad_alloc();
      }
    } else {
      if (!reflection->HasField(message, field)) continue;
      value.reset(FieldToJson(message, field, 0));
    }
    // An extension goes by its full name, package included, so it cannot replace a regular member
    // with the same short name.
    const std::string& name = field->is_extension() ? field->full_name() : field->name();
    // A name that is not UTF-8 cannot be a member: jansson releases the value and the field is left out.
    json_object_set_new(object.get(), name.c_str(), value.release());
  }
  return object.release();
}

std::string MessageToJson(const Message& message) {
  JsonPtr root(MessageToJsonObject(message));
  if (!root || !(json_is_object(root.get()) || json_is_array(root.get()))) return std::string();
  DumpTarget target;
  if (json_dump_callback(root.get(), AppendChunk, &target, 0) != 0) {
    if (target.outOfMemory) throw std::bad_alloc();
    // The descriptor cannot be null here, because MessageToJsonObject would then have returned
    // null and the function would have ended above.
    throw j2pb_error(message.GetDescriptor()->name() + ": Fail to convert to json");
  }
  return std::move(target.text);
}

// Three bytes make a 24-bit group that is cut into four 6-bit digits. "Man" is 0x4D616E, digits
// 19, 22, 5 and 46, giving "TWFu".
std::string Base64Encode(const std::string& bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  // Enough for the padded length: one byte needs 4 characters and reserves 1 + 3 = 4.
  text.reserve(bytes.size() * 4 / 3 + 3);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // char may be signed, so each byte is cast first; a byte such as 0xFF would otherwise extend
    // its sign over the higher digits.
    const uint32_t group = (static_cast<uint8_t>(bytes[i]) << 16) | (static_cast<uint8_t>(bytes[i + 1]) << 8) |
                           static_cast<uint8_t>(bytes[i + 2]);
    text += kDigits[(group >> 18) & 63];
    text += kDigits[(group >> 12) & 63];
    text += kDigits[(group >> 6) & 63];
    text += kDigits[group & 63];
  }
  const size_t rest = bytes.size() - i;
  // One or two bytes remain, with the missing ones taken as zero bits. "M" gives digits 19 and 16
  // and becomes "TQ==", while "Ma" gives 19, 22 and 4 and becomes "TWE=".
  if (rest > 0) {
    uint32_t group = static_cast<uint8_t>(bytes[i]) << 16;
    if (rest == 2) group |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    text += kDigits[(group >> 18) & 63];
    text += kDigits[(group >> 12) & 63];
    text += rest == 2 ? kDigits[(group >> 6) & 63] : '=';
    text += '=';
  }
  return text;
}
