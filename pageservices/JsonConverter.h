// A message of the full protobuf runtime as JSON text, by reflection: one member per set field, named as the
// field is declared, in field-number order. Integers as numbers (uint64 as the same 64 bits read signed), enums
// as their numbers, bytes as Base64, nested messages as objects, repeated fields as arrays (none when empty).
// Stateless and reentrant.
#pragma once

#include <jansson.h>

#include <exception>
#include <string>

namespace google::protobuf {
class FieldDescriptor;
class Message;
}  // namespace google::protobuf

// A field the converter cannot write: "<field name>: Fail to convert to json".
class j2pb_error : public std::exception {
 public:
  explicit j2pb_error(std::string message) : m_message(std::move(message)) {}
  const char* what() const noexcept override { return m_message.c_str(); }

 private:
  std::string m_message;
};

// The compact one-line text of the whole message (empty when it has no descriptor or reflection). Throws
// j2pb_error for a field that cannot be converted (a NaN or infinite real, a string that is not UTF-8); nothing
// built for the conversion outlives the throw.
std::string MessageToJson(const google::protobuf::Message& message);

// A new JSON object owned by the caller (null when the message has no descriptor or reflection). Throws
// j2pb_error.
json_t* MessageToJsonObject(const google::protobuf::Message& message);

// A new JSON value of a singular field, or of element `index` of a repeated field (ignored for a singular one).
// Throws j2pb_error.
json_t* FieldToJson(const google::protobuf::Message& message, const google::protobuf::FieldDescriptor* field,
                    int index);

// RFC 4648 Base64 of all bytes (alphabet with '+' and '/', '=' padding, no line breaks).
std::string Base64Encode(const std::string& bytes);
