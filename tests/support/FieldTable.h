// A message type's fields and an enum's values as one line of text, to compare with a table written by hand.
// Header only: used by programs that link the generated message classes.
#pragma once

#include <google/protobuf/descriptor.h>

#include <string>

namespace zyntest {

// "number name type; " per field in declaration order. The type is the scalar type's name, or the message or
// enum type's own name; "[]" follows a repeated field's type and " required" a required field's.
inline std::string FieldTable(const google::protobuf::Descriptor* type) {
  std::string text;
  for (int i = 0; i < type->field_count(); ++i) {
    const google::protobuf::FieldDescriptor* field = type->field(i);
    std::string typeName = field->type_name();
    if (field->message_type() != nullptr) typeName = field->message_type()->name();
    if (field->enum_type() != nullptr) typeName = field->enum_type()->name();
    text += std::to_string(field->number()) + " " + field->name() + " " + typeName +
            (field->is_repeated() ? "[]" : "") + (field->is_required() ? " required" : "") + "; ";
  }
  return text;
}

// "NAME number; " per value in declaration order.
inline std::string EnumTable(const google::protobuf::EnumDescriptor* type) {
  std::string text;
  for (int i = 0; i < type->value_count(); ++i) {
    text += type->value(i)->name() + " " + std::to_string(type->value(i)->number()) + "; ";
  }
  return text;
}

}  // namespace zyntest
