/*
 * Lays out a four-channel MOD file as bytes. The chained setters may come in any order, and
 * build() leaves them as they are, so one builder can be changed and built again. build() writes
 * the header, then the patterns, then the sample data. The number of patterns follows from the
 * order table and not from the cells set: a cell in a pattern past the highest order entry is left
 * out unless patternsWritten() raises the count.
 */
#include "tests/support/mod_builder.h"

#include <algorithm>

namespace tunepak::testing {

namespace {

void putBigEndian16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

void putText(std::vector<std::uint8_t>& out, const std::string& text, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) out.push_back(i < text.size() ? text[i] : 0);
}

}  // namespace

std::array<std::uint8_t, 4> encodeCell(const ModCell& cell) {
  // The sample number is split around the period: sample 0x1F, period 428 (0x1AC), effect 0xC,
  // param 0x40 give 11 AC FC 40.
  return {static_cast<std::uint8_t>((cell.sample & 0xF0) | ((cell.period >> 8) & 0x0F)),
          static_cast<std::uint8_t>(cell.period & 0xFF),
          static_cast<std::uint8_t>(((cell.sample & 0x0F) << 4) | (cell.effect & 0x0F)),
          cell.param};
}

// Unset samples get volume 0 and loop length 0, unlike a default ModSample with 64 and 1.
ModBuilder::ModBuilder() { samples_.fill(ModSample{{}, 0, 0, 0, 0, {}}); }

ModBuilder& ModBuilder::title(const std::string& text) {
  title_ = text;
  return *this;
}

ModBuilder& ModBuilder::sampleName(int index, const std::string& text) {
  sampleNames_.at(index) = text;
  return *this;
}

ModBuilder& ModBuilder::restart(std::uint8_t position) {
  restart_ = position;
  return *this;
}

ModBuilder& ModBuilder::signature(const std::string& fourBytes) {
  signature_ = fourBytes;
  return *this;
}

ModBuilder& ModBuilder::songLength(std::uint8_t length) {
  songLength_ = length;
  return *this;
}

ModBuilder& ModBuilder::orders(const std::vector<std::uint8_t>& positions) {
  for (std::size_t i = 0; i < positions.size() && i < orders_.size(); ++i) orders_[i] = positions[i];
  // A shorter list set later does not lower the count.
  ordersSet_ = std::max<int>(ordersSet_, static_cast<int>(positions.size()));
  return *this;
}

ModBuilder& ModBuilder::order(int position, std::uint8_t pattern) {
  orders_.at(position) = pattern;
  ordersSet_ = std::max(ordersSet_, position + 1);
  return *this;
}

ModBuilder& ModBuilder::rawCell(int pattern, int row, int channel, std::array<std::uint8_t, 4> bytes) {
  // 1024 is 64 rows of 4 cells of 4 bytes. Row 5, channel 1 starts at (5 * 4 + 1) * 4 = 84; row
  // and channel must be in range, as nothing checks them here.
  if (static_cast<int>(patterns_.size()) <= pattern) patterns_.resize(pattern + 1, std::vector<std::uint8_t>(1024, 0));
  std::copy(bytes.begin(), bytes.end(), patterns_[pattern].begin() + (row * Channels + channel) * 4);
  return *this;
}

ModBuilder& ModBuilder::cell(int pattern, int row, int channel, const ModCell& value) {
  return rawCell(pattern, row, channel, encodeCell(value));
}

ModBuilder& ModBuilder::sample(int index, const ModSample& value) {
  samples_.at(index) = value;
  return *this;
}

ModBuilder& ModBuilder::patternsWritten(int count) {
  patternsWritten_ = count;
  return *this;
}

// Looks at entries past the song length too.
int ModBuilder::patternCount() const { return 1 + *std::max_element(orders_.begin(), orders_.end()); }

std::vector<std::uint8_t> ModBuilder::build() const {
  std::vector<std::uint8_t> out;
  putText(out, title_, 20);
  for (std::size_t i = 0; i < samples_.size(); ++i) {
    const ModSample& s = samples_[i];
    putText(out, sampleNames_[i], 22);
    // A set lengthWords changes the header alone; the data below is still written whole.
    putBigEndian16(out, s.lengthWords.value_or(static_cast<std::uint16_t>(s.data.size() / 2)));
    out.push_back(s.finetune);
    out.push_back(s.volume);
    putBigEndian16(out, s.loopStartWords);
    putBigEndian16(out, s.loopLengthWords);
  }
  // With no order set the song plays pattern 0 once.
  out.push_back(songLength_.value_or(static_cast<std::uint8_t>(std::max(ordersSet_, 1))));
  out.push_back(restart_);
  out.insert(out.end(), orders_.begin(), orders_.end());
  putText(out, signature_, 4);
  int written = patternsWritten_.value_or(patternCount());
  for (int p = 0; p < written; ++p) {
    if (p < static_cast<int>(patterns_.size())) {
      out.insert(out.end(), patterns_[p].begin(), patterns_[p].end());
    } else {
      out.insert(out.end(), 1024, 0);
    }
  }
  for (const ModSample& s : samples_) {
    for (std::int8_t v : s.data) out.push_back(static_cast<std::uint8_t>(v));
  }
  return out;
}

}  // namespace tunepak::testing
