/*
 * Turns a converted module back into MOD bytes in two passes: checks first, then writing. The
 * checks go through the song's fields, the sample descriptors, the tracks and the sample blocks,
 * and stop at the first one that yields a message. The writing pass runs only when none did, and
 * it leans on them: it narrows values, halves lengths and dereferences optionals without testing
 * again. A new narrowing or lookup there therefore needs its own check in the first pass. The
 * functions share no state beyond the file they read and the buffers handed to them.
 */
#include <tunepak/writer/mod_writer.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <new>
#include <optional>

#include <tunepak/loader/mod_reader.h>

namespace tunepak {

namespace {

constexpr std::uint8_t Channels = ModChannels;
constexpr std::size_t CellSize = 4;
constexpr std::size_t PatternSize = TrackRows * Channels * CellSize;
constexpr std::size_t MostSongLength = 255;       // one byte
constexpr std::size_t MostPatternsMarkedMK = 64;  // more are marked "M!K!"
constexpr std::uint16_t LoopedFlags = FlagSigned | FlagLooped;

std::string str(std::uint64_t value) { return std::to_string(value); }

std::string hex(unsigned value, int digits) {
  // A 32-bit value takes at most "0x", 8 digits and the final zero, 11 characters, so 16 are
  // enough; `digits` is a minimum width, not a limit.
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

// Descriptors count from 0 and messages from 1: descriptor 2 is "sample 3".
std::string sampleName(std::size_t descriptor) { return "sample " + str(descriptor + 1); }

// The finetune nibble whose rate is `rate`: the MOD reader's table, read backwards.
std::optional<std::uint8_t> finetuneOf(std::uint16_t rate) {
  // The position in the table is the nibble itself, so the search needs no second table. Only an
  // exact rate matches; a near one gives nothing.
  const auto found = std::find(FinetuneTable.begin(), FinetuneTable.end(), rate);
  if (found == FinetuneTable.end()) return std::nullopt;
  return static_cast<std::uint8_t>(found - FinetuneTable.begin());
}

// The loop length in words that a sample header needs so that the MOD reader
// gives `d` its loop end and its looped flag; nothing when none does. The
// reader lowers a loop end past the length to the length, and takes a loop of
// 0 or 1 word, or one that starts at or past its lowered end, as no loop.
std::optional<std::uint16_t> loopLengthWords(const SampleDescriptor& d) {
  const bool looped = (d.flags & FlagLooped) != 0;
  // An end short of the length was not lowered, so it fixes the loop length exactly: start 100 and
  // end 300 in a sample of 1000 bytes give 100 words, which must carry the looped flag. With end
  // 102 it is 1 word, which must not. The caller has already checked that the offsets and the
  // length are even and the length is at most 131070, so the halves are exact and fit 16 bits.
  if (d.loopEnd < d.length) {
    if (d.loopEnd < d.loopStart) return std::nullopt;
    const std::uint32_t words = (d.loopEnd - d.loopStart) / 2;
    if (looped != (words > 1)) return std::nullopt;
    return static_cast<std::uint16_t>(words);
  }
  // The end is the length: every loop that reaches it is lowered to it.
  const std::uint32_t reach = d.length > d.loopStart ? (d.length - d.loopStart) / 2 : 0;
  // A looped sample needs at least 2 words even when fewer remain. With length 1000 and start 998
  // only 1 word is left, which would read as no loop; 2 words reach 1002, which the reader lowers
  // to 1000 while keeping the loop.
  if (looped) {
    if (d.length > 0 && d.loopStart >= d.length) return std::nullopt;
    return static_cast<std::uint16_t>(std::max<std::uint32_t>(reach, 2));
  }
  if (d.length == 0 || d.loopStart >= d.length) return 0;
  // Without the flag, only a loop of at most 1 word may reach the end. Start 998 of 1000 gives 1
  // word and passes; start 0 would need 500 words, and those would read as a loop.
  if (reach > 1) return std::nullopt;
  return static_cast<std::uint16_t>(reach);
}

// What in the song's fields no MOD gives.
std::optional<std::string> songObstacle(const ConvertedModuleHeader& h) {
  // Must hold before tracks are looked at: trackObstacle divides by this count to name a pattern
  // and channel, and writeMod steps through the tracks with it.
  if (h.channelCount != Channels) {
    return "the song has " + str(h.channelCount) + " channels; a MOD of this kind has " + str(Channels);
  }
  // writeMod casts the length to one byte, where 256 would turn into 0.
  if (h.songLength > MostSongLength) {
    return "song length " + str(h.songLength) + " does not fit a MOD's one byte (at most " + str(MostSongLength) + ")";
  }
  if (h.sampleCount != DescriptorCount) {
    return "the file describes " + str(h.sampleCount) + " samples; a MOD describes " + str(DescriptorCount);
  }
  if (h.initialSpeed != ModInitialSpeed || h.initialTempo != ModInitialTempo) {
    return "the song starts at speed " + str(h.initialSpeed) + " and tempo " + str(h.initialTempo) +
           "; a MOD starts at speed " + str(ModInitialSpeed) + " and tempo " + str(ModInitialTempo);
  }
  for (std::size_t c = 0; c < PanCount; ++c) {
    if (h.channelPan[c] != defaultChannelPan(c)) {
      return "channel " + str(c) + " pans to " + str(h.channelPan[c]) + "; a MOD's channels pan to " +
             str(defaultChannelPan(c)) + " there (left, right, right, left)";
    }
  }
  // The whole order list counts, entries past the song length included. If the highest entry is 5,
  // patterns 0 to 5 are named and `named` is 6, so a file with 8 patterns is refused for patterns
  // 6 to 7. The sum is wider than a byte, so an entry of 255 gives 256.
  const std::size_t named = 1u + *std::max_element(h.orders.begin(), h.orders.end());
  if (h.patternCount > named) {
    const std::string patterns = h.patternCount == named + 1
                                     ? "pattern " + str(named) + " is"
                                     : "patterns " + str(named) + " to " + str(h.patternCount - 1u) + " are";
    return patterns + " named by no entry of the order list; a MOD holds the patterns up to the highest one named there";
  }
  return std::nullopt;
}

// What in descriptor `k` no MOD sample header gives; `slot` is the slot that
// a conversion gives it.
std::optional<std::string> sampleObstacle(const SampleDescriptor& d, std::size_t k, std::size_t slot) {
  const std::string name = sampleName(k);
  if (d.dataOffset != 0) {
    return name + "'s data offset is " + str(d.dataOffset) + "; a MOD's sample data follows its patterns (offset 0)";
  }
  // The flags are compared whole, so a descriptor with any further bit set is refused too.
  if (d.flags != FlagSigned && d.flags != LoopedFlags) {
    return name + " has flags " + hex(d.flags, 4) + "; a MOD sample is signed 8-bit, looped or not (" +
           hex(FlagSigned, 4) + " or " + hex(LoopedFlags, 4) + ")";
  }
  if (!finetuneOf(d.baseRate)) return name + " plays at " + str(d.baseRate) + " Hz, which is no finetune's rate";
  // A sample header stores the length in 16-bit words: an odd byte would be lost in the halving,
  // and 65535 words are 131070 bytes.
  if (d.length % 2 != 0 || d.length > ModMostSampleBytes) {
    return name + " is " + str(d.length) + " bytes long; a MOD sample is an even number of bytes, at most " +
           str(ModMostSampleBytes);
  }
  if (d.loopStart % 2 != 0 || d.loopStart > ModMostSampleBytes || d.loopEnd % 2 != 0) {
    return name + "'s loop is bytes " + str(d.loopStart) + " to " + str(d.loopEnd) +
           "; a MOD loop starts and ends at even bytes, at most " + str(ModMostSampleBytes);
  }
  // Comes after the tests for even offsets and the length limit, which loopLengthWords relies on.
  // The lines below only pick the wording: an end before the start comes first because it is
  // refused with or without the looped flag.
  if (!loopLengthWords(d)) {
    const std::string loop = "bytes " + str(d.loopStart) + " to " + str(d.loopEnd);
    if (d.loopEnd < d.loopStart) return name + "'s loop ends before it starts (" + loop + ")";
    if ((d.flags & FlagLooped) != 0) return name + " loops over " + loop + ", which a MOD plays as no loop";
    return name + " is not looped, but a MOD with its loop (" + loop + ") loops it";
  }
  // The slot of an empty sample is not compared, since it has no data to place.
  if (d.length > 0 && d.slot != slot) {
    return name + "'s data is in slot " + str(d.slot) + "; a conversion puts it in slot " + str(slot) +
           " (the samples with data take slots 0, 1, 2 and on in order)";
  }
  return std::nullopt;
}

// What in track `index` no encoding of a MOD gives.
std::optional<std::string> trackObstacle(const ConvertedModuleFile& file, std::size_t index) {
  const std::optional<std::size_t> row = file.track(index).firstUnfoldedRow();
  if (!row) return std::nullopt;
  return "track " + str(index) + " (pattern " + str(index / Channels) + ", channel " + str(index % Channels) +
         ") row " + str(*row) + " repeats the record before it in one of its own, where a conversion folds it in";
}

// What in descriptor `k`'s block no conversion of its data gives: the guard
// and the bytes after it are the sample store's, made from the data.
std::optional<std::string> blockObstacle(const ConvertedModuleFile& file, std::size_t k,
                                         std::vector<std::uint8_t>& expected) {
  const SampleDescriptor& d = file.header().samples[k];
  const std::span<const std::uint8_t> block = file.descriptorBlock(k);
  if (block.empty()) return std::nullopt;
  expected.assign(block.begin(), block.end());
  // The guard is written over a copy of the block, so bytes that writeSampleGuard leaves alone
  // compare equal and a difference can only be one that it wrote.
  writeSampleGuard(expected.data(), d.length, d.loopStart, d.loopEnd, d.flags);
  const auto differs = std::mismatch(block.begin(), block.end(), expected.begin());
  if (differs.first == block.end()) return std::nullopt;
  const auto at = static_cast<std::size_t>(differs.first - block.begin());
  return sampleName(k) + "'s block holds " + hex(*differs.first, 2) + " at byte " + str(at) +
         ", where a conversion of its data writes the guard's " + hex(*differs.second, 2);
}

std::optional<std::string> findObstacle(const ConvertedModuleFile& file) {
  const ConvertedModuleHeader& h = file.header();
  if (auto why = songObstacle(h)) return why;
  std::size_t slot = 0;
  for (std::size_t k = 0; k < DescriptorCount; ++k) {
    if (auto why = sampleObstacle(h.samples[k], k, slot)) return why;
    // Only samples with data move the slot on: lengths 100, 0 and 50 expect slot 0 for the first
    // and slot 1 for the third.
    if (h.samples[k].length > 0) ++slot;
  }
  for (std::size_t i = 0; i < h.trackCount; ++i) {
    if (auto why = trackObstacle(file, i)) return why;
  }
  // One buffer serves all the blocks, so its memory is reused from one to the next. By now each
  // descriptor has passed sampleObstacle, so the guard is made from a length and loop that were
  // checked.
  std::vector<std::uint8_t> expected;
  for (std::size_t k = 0; k < DescriptorCount; ++k) {
    if (auto why = blockObstacle(file, k, expected)) return why;
  }
  return std::nullopt;
}

void putBigEndian16(std::uint8_t* at, std::uint16_t value) {
  at[0] = static_cast<std::uint8_t>(value >> 8);
  at[1] = static_cast<std::uint8_t>(value);
}

// Both optionals are dereferenced untested: sampleObstacle has refused every descriptor for which
// either is empty. The name field is not touched and keeps the zeros that writeMod filled in.
void writeSampleHeader(const SampleDescriptor& d, std::uint8_t* header) {
  namespace at = mod_sample_offset;
  putBigEndian16(header + at::lengthWords, static_cast<std::uint16_t>(d.length / 2));
  header[at::finetune] = *finetuneOf(d.baseRate);
  header[at::volume] = d.volume;
  putBigEndian16(header + at::loopStartWords, static_cast<std::uint16_t>(d.loopStart / 2));
  putBigEndian16(header + at::loopLengthWords, *loopLengthWords(d));
}

// One cell as the MOD stores it: sample number bits 4..7 and period bits 8..11,
// period bits 0..7, sample number bits 0..3 and effect, parameter.
void writeCell(const TrackRow& row, std::uint8_t* cell) {
  // Note 0 is an empty cell and becomes period 0; it must not reach the table, whose first entry
  // belongs to FirstNote. As an example, period 0x1AC with instrument 0x11, effect 0xC and
  // parameter 0x20 is stored as 11 AC 1C 20.
  const std::uint16_t period = row.note != 0 ? PeriodTable[row.note - FirstNote] : 0;
  cell[0] = static_cast<std::uint8_t>((row.instrument & 0xF0) | (period >> 8));
  cell[1] = static_cast<std::uint8_t>(period);
  cell[2] = static_cast<std::uint8_t>(((row.instrument & 0x0F) << 4) | row.effect);
  cell[3] = row.parameter;
}

void writeMod(const ConvertedModuleFile& file, std::vector<std::uint8_t>& mod) {
  const ConvertedModuleHeader& h = file.header();
  // The full size is known before the one allocation, so the pointers into `mod` stay valid
  // throughout, and fields not written below are zero.
  std::size_t size = ModHeaderSize + PatternSize * h.patternCount;
  for (const SampleDescriptor& d : h.samples) size += d.length;
  mod.assign(size, 0);

  std::uint8_t* b = mod.data();
  for (std::size_t k = 0; k < DescriptorCount; ++k) {
    writeSampleHeader(h.samples[k], b + ModSampleHeadersOffset + ModSampleHeaderSize * k);
  }
  b[ModSongLengthOffset] = static_cast<std::uint8_t>(h.songLength);
  b[ModRestartOffset] = RestartFromStart;
  std::copy(h.orders.begin(), h.orders.end(), b + ModOrdersOffset);
  const char* signature = h.patternCount > MostPatternsMarkedMK ? "M!K!" : "M.K.";
  std::copy_n(signature, 4, b + ModSignatureOffset);

  std::uint8_t* at = b + ModHeaderSize;
  for (std::size_t p = 0; p < h.patternCount; ++p, at += PatternSize) {
    for (std::size_t c = 0; c < Channels; ++c) {
      const DecodedTrack rows = file.track(p, c).rows();
      // A track holds one channel's rows, but a MOD pattern stores the four channels of a row side
      // by side. Row 2 of channel 1 therefore lands at byte (2 * 4 + 1) * 4 = 36 of its pattern.
      for (std::size_t r = 0; r < rows.size(); ++r) writeCell(rows[r], at + (r * Channels + c) * CellSize);
    }
  }
  for (std::size_t k = 0; k < DescriptorCount; ++k) {
    const std::span<const std::uint8_t> block = file.descriptorBlock(k);
    // `at` stands just past the last pattern when this loop starts, and each copy returns where
    // the next sample begins. Only `length` bytes are taken, which leaves the guard out; an empty
    // sample copies nothing.
    at = std::copy_n(block.begin(), h.samples[k].length, at);
  }
}

}  // namespace

UnpackResult unpackToMod(const ConvertedModuleFile& file, std::vector<std::uint8_t>& mod, std::string& why) {
  mod.clear();
  why.clear();
  // The checks are inside the try as well, because their messages and the comparison buffer also
  // allocate. A refusal partway through leaves both `mod` and `why` empty.
  try {
    if (!allocationAllowed()) return UnpackResult::OutOfMemory;
    if (std::optional<std::string> obstacle = findObstacle(file)) {
      why = std::move(*obstacle);
      return UnpackResult::NoModConvertsToIt;
    }
    writeMod(file, mod);
  } catch (const std::bad_alloc&) {
    mod.clear();
    why.clear();
    return UnpackResult::OutOfMemory;
  }
  return UnpackResult::Unpacked;
}

}  // namespace tunepak
