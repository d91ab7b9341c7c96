// Everything a host needs to play sound: include this one header and link
// the tunepak library.
//
// 1. Fill in outputConfig(): mixRate 21600 and outputFlags OutputStereo are
//    what the mixer renders (8-bit stereo, 21600 frames per second); set
//    voiceCount to the number of voices in use, 1 to 8.
// 2. Optionally point MixTickHook at a routine of your own. It runs at the
//    start of every 20 ms block, on the thread that renders, and may call
//    the voice operations; what it sets takes effect in that block. To act
//    inside a block, it calls requestMixTick(frame): the mixer then calls
//    it again at that frame (mixTickFrame() tells which), and what it sets
//    there is heard from that frame on.
// 3. Play through soundDriver(): detectDevice, openDevice, loadSampleData,
//    startOutput; then playVoice, setVoiceFrequency, setVoiceVolume,
//    setVoicePanning and freeSample as needed, from any one thread; then
//    stopOutput and closeDevice. Samples load and free with or without an
//    open device.
//
// The wave output plays on wavePlatform(): the system's (winmm on Windows),
// or, after setWavePlatform, another, such as a SimulatedWavePlatform
// (sound/waveout/simulated_wave_platform.h) that plays without hardware.
// renderBlock renders one 864-byte block directly, for a host that drives
// its own output.
#pragma once

#include <tunepak/base/input_stream.h>          // InputStream, MemoryInputStream, FileInputStream
#include <tunepak/samples/sample_store.h>         // SampleFlags (FlagLooped, ...), LoadFailed
#include <tunepak/sound/effect_voices.h>          // playEffect, stopEffect: sound effects on voices 4..7
#include <tunepak/sound/mix_levels.h>             // the music's and the effects' volumes, fade, pause
#include <tunepak/sound/mixer.h>                  // renderBlock, BlockBytes, MixFrameRate
#include <tunepak/base/output_config.h>          // OutputConfig, outputConfig(), OutputStereo, Output16Bit
#include <tunepak/sound/voices.h>                 // MixTickHook, the voice operations
#include <tunepak/sound/waveout/sound_driver.h>   // SoundDriver, soundDriver()
#include <tunepak/sound/waveout/wave_platform.h>  // WavePlatform, setWavePlatform
