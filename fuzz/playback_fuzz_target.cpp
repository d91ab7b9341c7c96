// Fuzz target for the playback side: a host's random sequence of SoundDriver
// operations (a program, fuzz/playback_program.h) with any numbers (voices,
// slots, positions, frequencies, loop bounds out of every range), interleaved
// with renderBlock, with the device's refill timer ticked by hand on a
// simulated wave-output platform, and with a MixTickHook that calls voice
// operations from inside a block.
//
// Whatever the sequence, nothing may read or write outside a sample block,
// the ring or a block being rendered (the sanitizers watch), and:
//  - renderBlock renders exactly 864 bytes and returns 864;
//  - detectDevice tells whether the platform has a device, and an opened
//    device has a name of at most 31 characters;
//  - an effect never takes a voice of 0..3, and a refused one changes no
//    voice;
//  - a voice operation on a voice number whose low 8 bits (the part that is
//    used) are 8 or more changes no voice, and
//    a freeSample of a slot outside 0..127 changes no slot;
//  - after a block, no voice in use has a start pending (but the music's
//    while it is paused);
//  - while no voice has ever been started, every byte rendered or played is
//    silence (128);
//  - the device reads only live, locked ring memory, and closing it leaves
//    no memory, no timer and no open device behind (unless the program
//    opened the device again while it was open: the lifecycle leaves that
//    to the host, and the target only requires that nothing crashes).

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/playback_program.h"
#include <tunepak/base/input_stream.h>
#include <tunepak/samples/sample_store.h>
#include <tunepak/sound/effect_voices.h>
#include <tunepak/sound/mix_levels.h>
#include <tunepak/sound/mixer.h>
#include <tunepak/base/output_config.h>
#include <tunepak/sound/voices.h>
#include <tunepak/sound/waveout/simulated_wave_platform.h>
#include <tunepak/sound/waveout/sound_driver.h>
#include <tunepak/sound/waveout/wave_output.h>

namespace {

using namespace tunepak;
using fuzz::PlaybackOp;

constexpr std::uint32_t MaxSampleLength = 4096;
constexpr std::size_t MaxOperations = 256;
constexpr std::uint8_t Silence = 128;

void require(bool condition, const std::string& what) {
  if (condition) return;
  std::fprintf(stderr, "playback fuzz target: %s\n", what.c_str());
  std::abort();
}

std::array<Voice, VoiceTableSize> voiceTable() { return voices; }

struct Session {
  fuzz::PlaybackProgramReader& in;
  SimulatedWavePlatform& platform;
  bool voiceStarted = false;            // a playVoice was made (by the host or the hook)
  bool reopened = false;                // openDevice was called while the device was open
  std::vector<std::uint8_t> hookCalls;  // voice operations queued for MixTickHook
  std::vector<EffectHandle> effects;    // started

  void checkSilence(const std::uint8_t* block, std::size_t bytes) const {
    if (voiceStarted) return;
    require(std::all_of(block, block + bytes, [](std::uint8_t b) { return b == Silence; }),
            "sound rendered before any voice started is not silence");
  }

  // Paused music keeps the starts pending on its voices.
  void checkNoStartPending() const {
    for (std::size_t v = musicPaused() ? MusicVoices : 0; v < voicesInUse(); ++v) {
      require(voices[v].trigger == 0, "voice " + std::to_string(v) + " still has a start pending after a block");
    }
  }

  // One of the four voice operations, from the host or from inside a block.
  void voiceOperation(PlaybackOp which) {
    const std::uint32_t voice = in.number();
    const std::uint8_t index = static_cast<std::uint8_t>(voice);  // only the low 8 bits count
    const auto before = voiceTable();
    SoundDriver& driver = soundDriver();
    switch (which) {
      case PlaybackOp::SetVolume: driver.setVoiceVolume(voice, in.number()); break;
      case PlaybackOp::SetFrequency: driver.setVoiceFrequency(voice, in.number()); break;
      case PlaybackOp::SetPanning: driver.setVoicePanning(voice, in.number()); break;
      default: {
        const std::uint16_t slot = in.u16();
        const std::uint32_t begin = in.number(), end = in.number();
        const std::uint32_t loopStart = in.number(), loopEnd = in.number();
        const std::uint16_t flags = in.u16();
        driver.playVoice(voice, slot, begin, end, loopStart, loopEnd, flags);
        if (index < VoiceTableSize) {
          voiceStarted = true;
          const Voice& v = voices[index];
          require(v.trigger == 1, "playVoice left no start pending");
          require((flags & FlagLooped) == 0 || v.loopEnd <= end, "a looped voice's loopEnd lies beyond its end");
        }
        break;
      }
    }
    if (index >= VoiceTableSize) require(voiceTable() == before, "an operation on voice 8 or above changed a voice");
  }

  void loadSample() {
    const std::uint32_t length = in.u16() % (MaxSampleLength + 1);
    const std::uint32_t loopStart = in.number(), loopEnd = in.number();
    const std::uint16_t flags = in.u16();
    const std::vector<std::uint8_t> data = in.bytes(in.u16());
    MemoryInputStream stream(data);
    const std::uint16_t slot = soundDriver().loadSampleData(stream, length, loopStart, loopEnd, flags);
    if (slot != LoadFailed) {
      const SampleBlock* block = sampleStore().block(slot);
      require(block != nullptr && block->size() == std::size_t{length} + GuardSize, "a loaded sample's block is wrong");
    }
  }

  void freeSample() {
    const std::uint16_t slot = in.u16();
    std::array<const std::uint8_t*, SlotCount> before{};
    for (std::size_t s = 0; s < SlotCount; ++s) before[s] = sampleStore().slots[s].data();
    soundDriver().freeSample(slot);
    for (std::size_t s = 0; s < SlotCount; ++s) {
      if (s != slot) require(sampleStore().slots[s].data() == before[s], "freeSample changed another slot");
    }
    require(sampleStore().block(slot) == nullptr, "a freed slot still holds a block");
  }

  // An effect on voices 4..7; a refused one changes no voice.
  void playEffect() {
    const std::uint16_t slot = in.u16();
    const std::uint32_t rate = in.number();
    const std::uint8_t volume = in.u8(), pan = in.u8(), priority = in.u8();
    const auto before = voiceTable();
    const EffectHandle e = tunepak::playEffect(slot, rate, volume, pan, priority);
    if (!e) {
      require(voiceTable() == before, "a refused effect changed a voice");
      return;
    }
    voiceStarted = true;
    for (std::size_t v = 0; v < FirstEffectVoice; ++v) require(voices[v] == before[v], "an effect took a song's voice");
    effects.push_back(e);
  }

  void render() {
    auto block = std::make_unique<std::uint8_t[]>(BlockBytes);  // exactly one block: overruns are caught
    require(renderBlock(block.get(), in.number()) == BlockBytes, "renderBlock did not return 864");
    checkSilence(block.get(), BlockBytes);
    checkNoStartPending();
  }

  void run() {
    for (std::size_t n = 0; n < MaxOperations && !in.done(); ++n) {
      const PlaybackOp op = in.op();
      switch (op) {
        case PlaybackOp::SetVolume:
        case PlaybackOp::SetFrequency:
        case PlaybackOp::SetPanning:
        case PlaybackOp::PlayVoice: voiceOperation(op); break;
        case PlaybackOp::LoadSample: loadSample(); break;
        case PlaybackOp::FreeSample: freeSample(); break;
        case PlaybackOp::Render: render(); break;
        case PlaybackOp::SetVoiceCount: outputConfig().voiceCount = in.u8(); break;
        case PlaybackOp::OpenDevice:
          reopened = reopened || waveOutputState().ringMemory != 0;
          if (soundDriver().openDevice() != 0) {
            const char* name = soundDriver().deviceName;
            require(name != nullptr && std::memchr(name, 0, 32) != nullptr, "an open device has no name of at most 31 characters");
          }
          break;
        case PlaybackOp::StartOutput: soundDriver().startOutput(); break;
        case PlaybackOp::StopOutput: soundDriver().stopOutput(); break;
        case PlaybackOp::CloseDevice: soundDriver().closeDevice(); break;
        case PlaybackOp::PlayDevice: platform.play(in.u16()); break;
        case PlaybackOp::Tick: platform.tick(); break;
        case PlaybackOp::DetectDevice:
          require(soundDriver().detectDevice() == (platform.devices.empty() ? 0 : 1), "detectDevice is wrong");
          break;
        case PlaybackOp::Update: soundDriver().update(); break;
        case PlaybackOp::QueueHookCall: hookCalls.push_back(in.u8() % 4); break;
        case PlaybackOp::PlayEffect: playEffect(); break;
        case PlaybackOp::StopEffect:
          if (!effects.empty()) tunepak::stopEffect(effects[in.u8() % effects.size()]);
          break;
        case PlaybackOp::MusicVolume: setMusicVolume(in.u16()); break;
        case PlaybackOp::EffectsVolume: setEffectsVolume(in.u16()); break;
        case PlaybackOp::FadeMusic: {
          const std::uint32_t milliseconds = in.number() % 100000;  // the fade's length is bounded only by time
          fadeMusic(milliseconds, in.u16());
          break;
        }
        case PlaybackOp::PauseMusic:
          if ((in.u8() & 1) != 0) pauseMusic(); else resumeMusic();
          break;
        case PlaybackOp::Count: break;
      }
      require(platform.readsOutsideLiveMemory() == 0, "the device read outside live, locked ring memory");
    }
  }
};

Session* currentSession = nullptr;

// MixTickHook: runs the voice operations queued for it, inside the block.
void hookRoutine() {
  if (currentSession == nullptr) return;
  std::vector<std::uint8_t> calls;
  calls.swap(currentSession->hookCalls);
  for (std::uint8_t which : calls) currentSession->voiceOperation(static_cast<PlaybackOp>(which));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::PlaybackProgramReader in({data, size});
  SimulatedWavePlatform platform;
  const int deviceCount = in.u8() % 4;
  for (int d = 0; d < deviceCount; ++d) {
    const std::uint16_t channels = (in.u8() & 1) != 0 ? 2 : 1;
    const std::uint32_t formats = (in.u8() & 1) != 0 ? Formats16Bit : 0;
    platform.devices.push_back(SimulatedWavePlatform::caps("fuzz device", channels, formats));
  }
  const std::uint8_t refusals = in.u8();
  platform.refuseTimer = (refusals & 1) != 0;
  platform.refuseMemory = (refusals & 2) != 0;
  setWavePlatform(&platform);

  // A fresh host: empty store, voices and settings as at program start.
  releaseEffectVoices();
  setMusicVolume(FullGroupVolume);
  setEffectsVolume(FullGroupVolume);
  resumeMusic();
  sampleStore().clear();
  voices.fill(Voice{});
  outputConfig() = OutputConfig{};
  outputConfig().voiceCount = in.u8();
  outputConfig().outputFlags = in.u8();

  Session session{in, platform, false, false, {}, {}};
  currentSession = &session;
  MixTickHook = &hookRoutine;
  session.run();

  soundDriver().closeDevice();
  require(platform.readsOutsideLiveMemory() == 0, "the device read outside live, locked ring memory");
  if (!session.reopened) {
    require(platform.liveMemoryBlocks() == 0, "closing the device left ring memory allocated");
    require(!platform.timerRunning(), "closing the device left the refill timer running");
    require(!platform.deviceOpen(), "closing the device left it open");
  }
  const std::vector<std::uint8_t> played = platform.played();
  session.checkSilence(played.data(), played.size());

  MixTickHook = &ignoreMixTick;
  currentSession = nullptr;
  setWavePlatform(nullptr);
  sampleStore().clear();
  return 0;
}
