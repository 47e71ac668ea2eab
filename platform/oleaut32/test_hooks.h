// Test hooks of the automation types: not part of the programming interface, exported for the tests.
#pragma once

namespace zyn::com {

// The allocations of BSTRs and SAFEARRAYs on the calling thread: after `successes` more allocations succeed,
// every further one fails, until called again with -1 (the default: never fail).
void SetAllocationFailureCountdown(int successes);
// Consumes one allocation of the countdown; true when this allocation is to fail.
bool AllocationShouldFail();

}  // namespace zyn::com
