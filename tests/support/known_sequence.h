// A known sequence of sound for the wave output on real devices: a player
// (the Windows probe under wine, or a Linux test on the sound server) plays
// it through the SoundDriver, and the test renders the same blocks with the
// mixer to compare them with what the device played.
//
// Everything the sequence does happens in MixTickHook and follows from the
// number of blocks rendered so far, never from the clock, so block k has the
// same bytes wherever and whenever it is rendered. Its blocks differ from
// one another, so that each can be found in a recording on its own.
#pragma once

#include <cstdint>
#include <vector>

namespace tunepak::testing {

inline constexpr std::uint8_t SequenceVoiceCount = 3;

// A host sets voiceCount to SequenceVoiceCount before openDevice, so that the
// voice reset of openDevice leaves the voices as renderKnownSequence has them.
// Then this loads the sequence's samples into the sample store (the three
// lowest free slots) and installs the hook, with the block count at 0; the
// host calls it after openDevice and before startOutput.
void startKnownSequence();

// Puts MixTickHook back to the default and frees the sequence's samples.
void endKnownSequence();

// Blocks rendered since startKnownSequence.
std::uint32_t knownSequenceBlocks();

// The first `count` blocks of the sequence as the mixer renders them, here,
// without any device: resets the voices, runs startKnownSequence, renders,
// and ends the sequence again.
std::vector<std::uint8_t> renderKnownSequence(std::uint32_t count);

}  // namespace tunepak::testing
