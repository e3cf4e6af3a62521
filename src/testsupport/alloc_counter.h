// Heap accounting for benchmarks: linking the blv_alloc_counter object library replaces the
// global allocation functions with counting ones.
#pragma once

#include <cstddef>

namespace blv::testsupport {

// Heap bytes allocated and not yet freed.
std::size_t LiveBytes();
// Starts a new peak measurement at the current live bytes.
void ResetPeak();
// The most live bytes since the last ResetPeak, minus the live bytes at that reset.
std::size_t PeakBytesSinceReset();

}  // namespace blv::testsupport
