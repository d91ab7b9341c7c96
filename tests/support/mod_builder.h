// Builds four-channel MOD files in memory, for tests, benchmarks, fuzz seeds
// and the demo module.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tunepak::testing {

// One pattern cell as a tracker shows it.
struct ModCell {
  std::uint8_t sample = 0;   // 0 = none, 1..31
  std::uint16_t period = 0;  // 0 = no note, 0..4095
  std::uint8_t effect = 0;   // 0..15
  std::uint8_t param = 0;    // 0..255
};

// The four bytes of a cell in the file.
std::array<std::uint8_t, 4> encodeCell(const ModCell& cell);

struct ModSample {
  std::vector<std::int8_t> data;          // signed 8-bit PCM; its size should be even
  std::uint8_t finetune = 0;              // whole byte as stored
  std::uint8_t volume = 64;               // whole byte as stored
  std::uint16_t loopStartWords = 0;
  std::uint16_t loopLengthWords = 1;      // 0 or 1: no loop
  std::optional<std::uint16_t> lengthWords;  // header length; default data.size() / 2
};

class ModBuilder {
 public:
  static constexpr int Channels = 4;
  static constexpr int Rows = 64;

  ModBuilder();

  ModBuilder& title(const std::string& text);             // up to 20 bytes
  ModBuilder& sampleName(int index, const std::string& text);  // index 0..30, up to 22 bytes
  ModBuilder& restart(std::uint8_t position);               // byte 951, default 127
  ModBuilder& signature(const std::string& fourBytes);  // default "M.K."
  ModBuilder& songLength(std::uint8_t length);           // default: the number of orders set
  ModBuilder& orders(const std::vector<std::uint8_t>& positions);  // the rest stay 0
  ModBuilder& order(int position, std::uint8_t pattern);
  ModBuilder& cell(int pattern, int row, int channel, const ModCell& cell);
  ModBuilder& rawCell(int pattern, int row, int channel, std::array<std::uint8_t, 4> bytes);
  ModBuilder& sample(int index, const ModSample& sample);  // index 0..30 (sample number - 1)
  // Patterns written: default 1 + the highest order entry.
  ModBuilder& patternsWritten(int count);

  int patternCount() const;  // 1 + the highest of the 128 order entries
  std::vector<std::uint8_t> build() const;

 private:
  std::string title_;
  std::array<std::string, 31> sampleNames_;
  std::uint8_t restart_ = 127;
  std::string signature_ = "M.K.";
  std::optional<std::uint8_t> songLength_;
  std::array<std::uint8_t, 128> orders_{};
  int ordersSet_ = 0;
  std::optional<int> patternsWritten_;
  std::vector<std::vector<std::uint8_t>> patterns_;  // 1024 bytes each
  std::array<ModSample, 31> samples_{};
};

}  // namespace tunepak::testing
