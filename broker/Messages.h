// Serialization of messages into byte vectors and parsing back.
#pragma once

#include <google/protobuf/message_lite.h>

#include <cstdint>
#include <vector>

// The message's bytes; empty when no field is set. Required fields are not checked.
std::vector<uint8_t> SerializeToBuffer(const google::protobuf::MessageLite& message);

// False for an empty vector (message untouched), malformed input or a missing required field.
bool ParseFromVector(google::protobuf::MessageLite& message, const std::vector<uint8_t>& bytes);
