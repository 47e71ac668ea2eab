/*
 * Turns protobuf messages into byte vectors and back, with an empty vector standing for a message
 * that has no bytes to send.
 */
#include "broker/Messages.h"

std::vector<uint8_t> SerializeToBuffer(const google::protobuf::MessageLite& message) {
  const size_t size = message.ByteSizeLong();
  if (size == 0) return {};
  std::vector<uint8_t> bytes(size);
  // The message must not change after ByteSizeLong, or the buffer would no longer fit.
  message.SerializePartialToArray(bytes.data(), static_cast<int>(size));
  return bytes;
}

bool ParseFromVector(google::protobuf::MessageLite& message, const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return false;
  return message.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
}
