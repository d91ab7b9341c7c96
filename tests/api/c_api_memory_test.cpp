// The C interface when memory runs out inside it: with every allocation
// through operator new failing in turn (the first, the second, ... until
// the call succeeds), each call answers TP_ERROR_NO_MEMORY with its
// message, or succeeds; nothing aborts, and once memory is there again each
// gives what it gives untouched.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include <tunepak/samples/sample_store.h>
#include <tunepak/tunepak.h>
#include "tests/support/global_state.h"
#include "tests/support/mod_builder.h"

namespace {

// Allocations left before operator new throws; negative: never.
std::atomic<long> allocationsLeft{-1};

bool allocationRefused() {
  long left = allocationsLeft.load();
  while (left >= 0) {
    if (allocationsLeft.compare_exchange_weak(left, left - 1)) return left == 0;
  }
  return false;
}

void* allocate(std::size_t size) {
  if (allocationRefused()) {
    allocationsLeft = 0;  // every one after fails too
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace tunepak {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes songModule() {
  std::vector<std::int8_t> tone;
  for (int i = 0; i < 128; ++i) tone.push_back(static_cast<std::int8_t>(i % 32 < 16 ? 50 : -50));
  testing::ModBuilder mod;
  mod.title("memory").orders({0, 1});
  mod.sample(0, testing::ModSample{tone, 0, 64, 0, 64, {}});
  for (int row = 0; row < 64; row += 8) mod.cell(row % 16 == 0 ? 0 : 1, row, row / 8 % 4, {1, 428, 0, 0});
  return mod.build();
}

// Runs `call` with the n-th allocation failing, for n = 0, 1, ... until it
// succeeds, then `check` on what it gave; every failure must be
// TP_ERROR_NO_MEMORY with its message.
void failEachAllocationInTurn(const char* what, const std::function<int()>& call,
                              const std::function<void()>& check = [] {}) {
  for (long n = 0;; ++n) {
    ASSERT_LT(n, 100000) << what << " never succeeds";
    allocationsLeft = n;
    const int result = call();
    allocationsLeft = -1;
    if (result >= TP_OK) return check();
    ASSERT_EQ(result, TP_ERROR_NO_MEMORY) << what << " with allocation " << n << " failing: " << tp_error_message();
    const std::string message = tp_error_message();
    EXPECT_TRUE(message == "Error allocating memory" || message == "Samples too big") << what << ": " << message;
  }
}

std::size_t storedSamples() {
  std::size_t n = 0;
  for (std::size_t slot = 0; slot < SlotCount; ++slot) n += sampleStore().block(slot) != nullptr ? 1 : 0;
  return n;
}

class CApiMemory : public testing::FreshState {
 protected:
  void TearDown() override {
    tp_song_unload();
    FreshState::TearDown();
  }
};

TEST_F(CApiMemory, EveryCallSurvivesEachAllocationFailingAndThenWorks) {
  const Bytes mod = songModule();
  std::uint8_t* expected = nullptr;
  std::size_t expectedSize = 0;
  ASSERT_EQ(tp_convert(mod.data(), mod.size(), &expected, &expectedSize), TP_OK);
  const Bytes file(expected, expected + expectedSize);
  tp_free(expected);

  std::uint8_t* out = nullptr;
  std::size_t size = 0;
  failEachAllocationInTurn(
      "tp_convert", [&] { return tp_convert(mod.data(), mod.size(), &out, &size); },
      [&] {
        EXPECT_EQ(Bytes(out, out + size), file);
        tp_free(out);
      });
  for (int report : {TP_REPORT_TEXT, TP_REPORT_TRACKS, TP_REPORT_JSON, TP_REPORT_SVG}) {
    char* whole = nullptr;
    ASSERT_EQ(tp_inspect(mod.data(), mod.size(), "song.mod", report, &whole, nullptr), TP_OK);
    const std::string expectedReport = whole;
    tp_free(whole);
    char* text = nullptr;
    failEachAllocationInTurn(
        "tp_inspect", [&] { return tp_inspect(mod.data(), mod.size(), "song.mod", report, &text, nullptr); },
        [&] {
          EXPECT_EQ(text, expectedReport) << "report " << report;
          tp_free(text);
        });
  }
  ASSERT_EQ(tp_song_load(file.data(), file.size()), TP_OK);
  const std::uint32_t blocks = tp_song_duration_blocks();
  for (const Bytes* song : {&mod, &file}) {
    failEachAllocationInTurn("tp_song_load", [&] { return tp_song_load(song->data(), song->size()); });
    EXPECT_EQ(tp_song_loaded(), 1);
    EXPECT_EQ(tp_song_duration_blocks(), blocks);
    failEachAllocationInTurn("tp_song_seek_order", [] { return tp_song_seek_order(1); });
  }
  // The message of a sample without data is made on the heap too.
  tp_song_sample info{};
  int result = TP_OK;
  allocationsLeft = 0;
  EXPECT_NO_THROW(result = tp_song_sample_info(2, &info));
  allocationsLeft = -1;
  EXPECT_TRUE(result == TP_ERROR_NO_SAMPLE || result == TP_ERROR_NO_MEMORY) << result;
  EXPECT_EQ(tp_song_sample_info(2, &info), TP_ERROR_NO_SAMPLE);
  EXPECT_STREQ(tp_error_message(), "the song's sample 2 has no data");
  // Nothing that failed left a sample behind: the store holds the song's one.
  EXPECT_EQ(storedSamples(), 1u);
  tp_song_unload();
  EXPECT_EQ(storedSamples(), 0u);
}

}  // namespace
}  // namespace tunepak
