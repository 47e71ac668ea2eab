// The task factory of the broker: a new task object for the type of a received Task.
#pragma once

#include "broker/RemoteTask.h"

#include <cstdint>
#include <memory>

// The task class of `type` (1 to 19 except 14), or an empty pointer for 14, for any other value and for a
// type whose class this build does not have. Throws std::bad_alloc when the object cannot be allocated, so an
// allocation failure never reads as a type without a class.
std::unique_ptr<RemoteTask> CreateTask(int32_t type);

// Test seam: when set, CreateTask asks `factory` first and uses its object when it gives one. Null removes it.
using TaskFactoryOverride = std::unique_ptr<RemoteTask> (*)(int32_t type);
void SetTaskFactoryOverrideForTests(TaskFactoryOverride factory);
