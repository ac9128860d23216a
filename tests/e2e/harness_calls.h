// The system-call numbers behind the names a run traps (harness.h's Call).
#pragma once

#include <vector>

#include "harness.h"

namespace e2e {

#if defined(__x86_64__)
// As a 32-bit x86 program makes them (harness_calls_i386.cpp).
std::vector<long> i386_call_numbers(Call call);
#endif

} // namespace e2e
