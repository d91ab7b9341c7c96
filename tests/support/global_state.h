// Puts the process-wide state of the loader and the sample store back to how
// a run starts, so that every test begins from the same place.
#pragma once

#include <gtest/gtest.h>

#include <tunepak/base/heap.h>
#include <tunepak/base/last_error.h>
#include <tunepak/loader/load_sequence.h>
#include <tunepak/samples/sample_store.h>

namespace tunepak::testing {

inline void resetGlobalState() {
  resetFormatHandlers();
  sampleStore().clear();
  failAllocationsAfter(-1);
  clearLastError();
}

// A test fixture that starts and ends with a fresh process-wide state.
class FreshState : public ::testing::Test {
 protected:
  void SetUp() override { resetGlobalState(); }
  void TearDown() override { resetGlobalState(); }
};

}  // namespace tunepak::testing
