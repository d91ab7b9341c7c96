// The C interface over the library's own operations. Every function catches
// what the C++ underneath may throw (a failed allocation above all) and
// turns it into a result code, so that no exception reaches a C caller.
#include <tunepak/tunepak.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <tunepak/base/last_error.h>
#include <tunepak/base/output_config.h>
#include <tunepak/inspect/reports.h>
#include <tunepak/base/input_stream.h>
#include <tunepak/loader/mod_reader.h>
#include <tunepak/player/sequencer.h>
#include <tunepak/player/song_events.h>
#include <tunepak/samples/sample_store.h>
#include <tunepak/sound/effect_voices.h>
#include <tunepak/sound/mix_levels.h>
#include <tunepak/sound/mixer.h>
#include <tunepak/sound/render_lock.h>
#include <tunepak/sound/voices.h>
#include <tunepak/sound/wave_file.h>
#include <tunepak/sound/waveout/sound_driver.h>
#include <tunepak/sound/waveout/wave_output.h>
#include <tunepak/sound/waveout/wave_platform.h>
#include <tunepak/writer/converted_module_reader.h>
#include <tunepak/writer/mod_conversion.h>

namespace {

using namespace tunepak;

// Translates C calls into C++ operations on state shared by the whole process: one song, one
// mixer, one sample store and one output device. A typical call checks its pointers and ranges,
// does its work inside guarded and answers with a TP_ code, while fail keeps the reason for
// tp_error_message. Reasons the C++ side gives as text become codes through loadFailure. Two
// pieces of bookkeeping live here: the Device flags, which decide whether tp_render may render,
// and hostSamples, which decides what tp_sample_free may release. The device must be opened before
// it is started, and closing stops it first.
static_assert(TP_FRAME_RATE == MixFrameRate);
static_assert(TP_BLOCK_FRAMES == BlockFrames);
// Hosts size their buffers by TP_BLOCK_BYTES while tp_render steps by BlockBytes; if the two
// differed, it would write past the end of a buffer or leave gaps.
static_assert(TP_BLOCK_BYTES == BlockBytes);
static_assert(TP_WAV_HEADER_SIZE == WaveFileHeaderSize);
static_assert(TP_INPUT_LIMIT == InputLimit);

// The limit also lets tp_render return the count as a positive int.
constexpr std::uint32_t MaxRenderCount = 1u << 20;  // blocks in one tp_render: about 5.8 hours
// The largest order accepted, checked before an order is narrowed to eight bits.
constexpr unsigned MaxOrder = OrderCount - 1;
static_assert(TP_CHANNELS == SequencerVoices);
static_assert(TP_VOICES == VoiceTableSize);

// The message of the last failure on this thread: a plain array, so that a
// thread's exit has nothing to destroy.
constexpr std::size_t MessageRoom = 512;
thread_local char lastMessage[MessageRoom] = "";

// Copies the message without allocating, so it works when memory has run out. A message of 600
// bytes keeps its first 511 and the terminating zero. The result comes back unchanged, so that a
// caller can record and return in one statement.
int fail(int result, std::string_view message) noexcept {
  const std::size_t n = std::min(message.size(), MessageRoom - 1);
  std::memcpy(lastMessage, message.data(), n);
  lastMessage[n] = '\0';
  return result;
}

int failArgument(const char* what) noexcept { return fail(TP_ERROR_ARGUMENT, what); }

// Runs `body`, which returns a result; whatever it throws becomes one too.
template <typename Body>
int guarded(Body&& body) noexcept {
  // The handlers for bad_alloc and length_error must stand before the one for std::exception,
  // their common base, or memory failures would be reported as internal ones.
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return fail(TP_ERROR_NO_MEMORY, ErrorAllocatingMemory);
  } catch (const std::length_error&) {
    // A container throws this when asked for more elements than it can ever hold, which to the
    // host is memory running out too.
    return fail(TP_ERROR_NO_MEMORY, ErrorAllocatingMemory);
  } catch (const std::exception& e) {
    // fail copies the text, so nothing points into the exception once the handler ends.
    return fail(TP_ERROR_INTERNAL, e.what());
  } catch (...) {
    return fail(TP_ERROR_INTERNAL, "an unexpected failure inside the library");
  }
}

// The same for an operation without a result.
template <typename Body>
void guardedVoid(Body&& body) noexcept {
  // The code is dropped, but fail has still stored the message, so a host can find it in
  // tp_error_message after a void function.
  guarded([&]() -> int {
    body();
    return TP_OK;
  });
}

// A null pointer gives an empty span whatever the size; the callers have already rejected null
// with a size above zero.
std::span<const std::uint8_t> bytesOf(const void* bytes, std::size_t size) {
  return {static_cast<const std::uint8_t*>(bytes), bytes != nullptr ? size : 0};
}

// The result code of a load sequence's or a sample store's message.
int loadFailure(std::string_view message) {
  // Messages are compared whole, so a prefix such as a file name must be stripped before the call.
  // The 0 for an unknown message equals TP_OK and must never be returned to the host: each caller
  // replaces it with a fallback code of its own.
  if (message == ErrorAllocatingMemory || message == messageText(MessageCode::SamplesTooBig)) {
    return TP_ERROR_NO_MEMORY;
  }
  if (message == messageText(MessageCode::TooManySamples)) return TP_ERROR_STORE_FULL;
  if (message == ErrorUnknownFormat || message == messageText(MessageCode::UnknownSignature)) {
    return TP_ERROR_FORMAT;
  }
  if (message == messageText(MessageCode::ModDataTruncated)) return TP_ERROR_MODULE;
  return 0;  // not one of them
}

// Copies `size` bytes into a new buffer of the caller's, with `extra` zero
// bytes after them.
int handOut(const void* bytes, std::size_t size, std::size_t extra, void** out) {
  // The buffer comes from malloc because tp_free releases it with free. With size and extra both 0
  // it stays null and the result is still TP_OK.
  void* buffer = size + extra > 0 ? std::malloc(size + extra) : nullptr;
  if (buffer == nullptr && size + extra > 0) return fail(TP_ERROR_NO_MEMORY, ErrorAllocatingMemory);
  if (size > 0) std::memcpy(buffer, bytes, size);
  // A report of 10 bytes with an extra of 1 takes 11 bytes, and byte 10 becomes the terminating
  // zero.
  if (extra > 0) std::memset(static_cast<char*>(buffer) + size, 0, extra);
  *out = buffer;
  return TP_OK;
}

// The device as this interface has driven it.
struct Device {
  bool open = false;
  // Set by tp_device_start and cleared by tp_device_stop alone. A device that fails while playing
  // leaves it set, so tp_render stays refused until the host stops or closes the device.
  bool running = false;
};

// The flags have no lock and rely on the host calling from one thread at a time.
Device& device() {
  static Device instance;
  return instance;
}

// The slots that tp_sample_load gave the host.
std::bitset<SlotCount>& hostSamples() {
  // A bit is set when tp_sample_load hands out a slot and cleared when tp_sample_free takes it
  // back, which keeps the song's slots out of the host's reach.
  static std::bitset<SlotCount> slots;
  return slots;
}

// Clamps before narrowing to 16 bits: 65537 gives full volume, where narrowing first would give 1.
std::uint16_t levelOf(unsigned volume) { return static_cast<std::uint16_t>(std::min(volume, unsigned{FullGroupVolume})); }

int seekResult(SeekResult result) {
  switch (result) {
    case SeekResult::Playing:
      return TP_OK;
    case SeekResult::Ended:
      return TP_ENDED;
    case SeekResult::NoSong:
      return fail(TP_ERROR_NO_SONG, "no song is loaded");
    // Leaves the switch for the shared return below, which also answers any value without a case.
    case SeekResult::OrderNotPlayed:
      break;
  }
  return fail(TP_ERROR_NOT_REACHED, "the song never reaches that song position");
}

// Why a sound converted module file did not load as the song: its samples
// did not fit, or it is one the player does not play.
int songFailure(const std::string& error) {
  // The callers already know the bytes to be a converted module, so a message that loadFailure
  // does not know means a song that cannot be played, not a bad format.
  const int store = loadFailure(error);
  return fail(store != 0 ? store : TP_ERROR_UNSUPPORTED, error);
}

}  // namespace

extern "C" {

const char* tp_version(void) { return TUNEPAK_VERSION_STRING; }

// A later success does not clear the text, so it describes the latest call only when that call
// failed.
const char* tp_error_message(void) { return lastMessage; }

// Meant for result codes, not for counts: tp_render's 1 for one block has the same value as
// TP_ENDED and would read as an ended song.
const char* tp_result_text(int result) {
  switch (result) {
    case TP_OK: return "success";
    case TP_ENDED: return "the song has ended";
    case TP_ERROR_ARGUMENT: return "a null pointer or a value out of range";
    case TP_ERROR_NO_MEMORY: return "memory ran out";
    case TP_ERROR_FORMAT: return "not a MOD module or a converted module file";
    case TP_ERROR_MODULE: return "the MOD module does not load";
    case TP_ERROR_STORE_FULL: return "the sample store is full";
    case TP_ERROR_UNSUPPORTED: return "the song cannot be played";
    case TP_ERROR_NO_SONG: return "no song is loaded";
    case TP_ERROR_NOT_REACHED: return "the song never reaches that song position";
    case TP_ERROR_NO_DEVICE: return "no wave-output device to play on";
    case TP_ERROR_DEVICE: return "the wave-output device failed";
    case TP_ERROR_STATE: return "not in the device's present state";
    case TP_ERROR_INTERNAL: return "an unexpected failure inside the library";
    case TP_ERROR_NO_SAMPLE: return "no such sample";
    case TP_ERROR_BUSY: return "every effect voice sounds an effect of a higher priority";
    default: return "unknown result";
  }
}

void tp_free(void* buffer) { std::free(buffer); }

int tp_convert(const void* mod, size_t mod_size, uint8_t** file, size_t* file_size) {
  // Both outputs are cleared before any check, so a host that passes only one of the two pointers
  // still finds it reset.
  if (file != nullptr) *file = nullptr;
  if (file_size != nullptr) *file_size = 0;
  if (file == nullptr || file_size == nullptr) return failArgument("tp_convert: no place for the file");
  if (mod == nullptr && mod_size > 0) return failArgument("tp_convert: no bytes");
  return guarded([&]() -> int {
    std::vector<std::uint8_t> converted;
    std::string error;
    if (!convertModBytes(bytesOf(mod, mod_size), converted, error)) {
      const int code = loadFailure(error);
      // Any reason loadFailure does not know counts as a module that does not load.
      return fail(code != 0 ? code : TP_ERROR_MODULE, error);
    }
    void* out = nullptr;
    // The vector releases its own memory when the lambda ends, so the host gets a copy that
    // tp_free can release. The outputs are filled only once that copy exists.
    if (const int result = handOut(converted.data(), converted.size(), 0, &out); result != TP_OK) return result;
    *file = static_cast<std::uint8_t*>(out);
    *file_size = converted.size();
    return TP_OK;
  });
}

// An unread count of 0 says that the bytes given are the whole file.
int tp_inspect(const void* bytes, size_t size, const char* name, int report, char** text, size_t* length) {
  return tp_inspect_part(bytes, size, 0, name, report, text, length);
}

int tp_inspect_part(const void* bytes, size_t size, uint64_t unread, const char* name, int report, char** text,
                    size_t* length) {
  if (text != nullptr) *text = nullptr;
  if (length != nullptr) *length = 0;
  if (text == nullptr) return failArgument("tp_inspect: no place for the report");
  if (bytes == nullptr && size > 0) return failArgument("tp_inspect: no bytes");
  // Relies on the report codes running without gaps from TEXT to SVG; it leaves SVG as the one
  // value that can reach the default case below. A new report needs both places changed.
  if (report < TP_REPORT_TEXT || report > TP_REPORT_SVG) return failArgument("tp_inspect: no such report");
  return guarded([&]() -> int {
    const inspect::NamedInput input{name != nullptr ? name : "-", bytesOf(bytes, size), {}, unread};
    inspect::ReportText result;
    switch (report) {
      case TP_REPORT_TEXT: result = inspect::textReport(input, false); break;
      case TP_REPORT_TRACKS: result = inspect::textReport(input, true); break;
      case TP_REPORT_JSON: result = inspect::jsonReport(std::span(&input, 1)); break;
      default: result = inspect::svgReport(input); break;
    }
    if (result.status != inspect::ExitOk) {
      // "tunepak-inspect: NAME: what\n" without the program's name and the
      // end of the line; what is wrong decides the code.
      std::string_view line = result.err;
      // For a file a.mod, "tunepak-inspect: a.mod: Error loading mod data" and its newline become
      // the line "a.mod: Error loading mod data" for the host, while loadFailure gets only "Error
      // loading mod data". The views point into result.err and into line, which outlive the call
      // to fail.
      const std::size_t end = line.find('\n');
      if (end != std::string_view::npos) line = line.substr(0, end);
      const std::string program = std::string(inspect::InspectorName) + ": ";
      if (line.starts_with(program)) line.remove_prefix(program.size());
      const std::string named = std::string(input.name) + ": ";
      const std::string_view what = line.starts_with(named) ? line.substr(named.size()) : line;
      const int code = loadFailure(what);
      // Here an unknown reason means bytes of neither format, unlike in tp_convert, where it falls
      // back to TP_ERROR_MODULE.
      return fail(code != 0 ? code : TP_ERROR_FORMAT, line);
    }
    void* out = nullptr;
    // The extra byte terminates the text, so even an empty report gets a buffer; length does not
    // count it.
    if (const int r = handOut(result.out.data(), result.out.size(), 1, &out); r != TP_OK) return r;
    *text = static_cast<char*>(out);
    if (length != nullptr) *length = result.out.size();
    return TP_OK;
  });
}

int tp_song_load(const void* bytes, size_t size) {
  if (bytes == nullptr && size > 0) return failArgument("tp_song_load: no bytes");
  return guarded([&]() -> int {
    const std::span<const std::uint8_t> file = bytesOf(bytes, size);
    std::string notPlayed;
    // The bytes are tried as a converted module first; notPlayed keeps the reason in case the MOD
    // attempt fails as well.
    if (loadSong(file, notPlayed)) return TP_OK;
    // Tells a readable converted module that would not load from bytes of another kind. Without
    // this check the former would go on to the MOD conversion and be reported as an unknown
    // format.
    if (readConvertedModule(file)) return songFailure(notPlayed);
    std::vector<std::uint8_t> converted;
    std::string notMod;
    if (!convertModBytes(file, converted, notMod)) {
      // Neither format fits. If describeOtherModFormat has something to say about the bytes, its
      // text is the message; otherwise the message joins both failures, the MOD one first.
      if (notMod == ErrorUnknownFormat) {
        const std::string otherMod = describeOtherModFormat(file);
        return fail(TP_ERROR_FORMAT, otherMod.empty() ? "not a MOD module, and " + notPlayed : otherMod);
      }
      const int code = loadFailure(notMod);
      return fail(code != 0 ? code : TP_ERROR_MODULE, notMod);
    }
    // The bytes now come from the conversion, so a failure concerns the samples or the player and
    // not the host's file format.
    if (!loadSong(converted, notPlayed)) return songFailure(notPlayed);
    return TP_OK;
  });
}

void tp_song_unload(void) {
  guardedVoid([] { unloadSong(); });
}

int tp_song_loaded(void) {
  return guarded([]() -> int { return songLoaded() ? 1 : 0; });
}

int tp_song_start(int loop) {
  return guarded([&]() -> int {
    if (!songLoaded()) return fail(TP_ERROR_NO_SONG, "no song is loaded");
    startSong(loop != 0);
    return TP_OK;
  });
}

void tp_song_stop(void) {
  guardedVoid([] { stopSong(); });
}

int tp_song_status(tp_status* status) {
  if (status == nullptr) return failArgument("tp_song_status: no place for the status");
  return guarded([&]() -> int {
    // Without a song a value-initialised status is copied out, so the call still succeeds.
    const SongStatus s = songLoaded() ? songStatus() : SongStatus{};
    status->order = s.order;
    status->pattern = s.pattern;
    status->row = s.row;
    status->speed = s.speed;
    status->tempo = s.tempo;
    status->playing = s.playing ? 1 : 0;
    status->ended = s.ended ? 1 : 0;
    status->frames = s.frames;
    return TP_OK;
  });
}

uint64_t tp_song_duration_frames(void) { return songDurationFrames(); }

uint32_t tp_song_duration_blocks(void) { return songDurationBlocks(); }

int tp_song_seek_frame(uint64_t frame) {
  return guarded([&]() -> int { return seekResult(seekSong(frame)); });
}

int tp_song_seek_seconds(double seconds) {
  return guarded([&]() -> int { return seekResult(seekSongSeconds(seconds)); });
}

// Checked before the cast to eight bits, where 256 would turn into song position 0.
int tp_song_seek_order(unsigned order) {
  if (order > MaxOrder) return failArgument("tp_song_seek_order: song positions are 0 to 127");
  return guarded([&]() -> int { return seekResult(seekSongToOrder(static_cast<std::uint8_t>(order))); });
}

int tp_song_order_frame(unsigned order, uint64_t* frame) {
  if (frame == nullptr) return failArgument("tp_song_order_frame: no place for the frame");
  if (order > MaxOrder) return failArgument("tp_song_order_frame: song positions are 0 to 127");
  return guarded([&]() -> int {
    if (!songLoaded()) return fail(TP_ERROR_NO_SONG, "no song is loaded");
    const std::uint64_t at = songOrderFrame(static_cast<std::uint8_t>(order));
    // Gives the same code and message as a seek to that position would; *frame keeps its old
    // value.
    if (at == NotPlayedFrame) return seekResult(SeekResult::OrderNotPlayed);
    *frame = at;
    return TP_OK;
  });
}

void tp_song_set_heard_channels(unsigned channels) {
  // The mask comes before the narrowing and drops bits that stand for no channel: 0x15 becomes
  // 0x05, channels 0 and 2.
  guardedVoid([&] { setHeardChannels(static_cast<std::uint8_t>(channels & AllChannels)); });
}

unsigned tp_song_heard_channels(void) { return heardChannels(); }

void tp_levels_measure(int measure) {
  guardedVoid([&] { keepVoiceLevels(measure != 0); });
}

int tp_levels(uint16_t levels[TP_VOICES]) {
  if (levels == nullptr) return failArgument("tp_levels: no place for the levels");
  return guarded([&]() -> int {
    const VoiceLevels now = lastBlockLevels();
    // An array parameter is only a pointer in C, so the host must provide room for all TP_VOICES
    // values; nothing here can check it.
    std::copy(now.begin(), now.end(), levels);
    return TP_OK;
  });
}

int tp_render(uint8_t* blocks, uint32_t count) {
  // Null is accepted with a count of 0, which renders nothing and returns 0.
  if (blocks == nullptr && count > 0) return failArgument("tp_render: no place for the blocks");
  if (count > MaxRenderCount) return failArgument("tp_render: more than 2^20 blocks at once");
  // Two threads rendering would each take blocks from the same song, so the host's calls are
  // refused until the output has stopped.
  if (device().running) return fail(TP_ERROR_STATE, "the device plays: its own thread renders the blocks");
  return guarded([&]() -> int {
    for (std::uint32_t b = 0; b < count; ++b) {
      // Block b begins at byte b x 864, so block 2 begins at 1728. Each call moves the song on; if
      // one throws, the blocks before it stay rendered.
      renderBlock(blocks + std::size_t{b} * BlockBytes, static_cast<std::uint32_t>(BlockBytes));
    }
    return static_cast<int>(count);
  });
}

int tp_device_detect(void) {
  return guarded([]() -> int {
    // Only the system's own platform is asked whether it plays live; any other platform set in its
    // place goes straight to the detection.
    if (&wavePlatform() == &systemWavePlatform() && !systemPlaysLive()) {
      return fail(TP_ERROR_NO_DEVICE, "this build has no live sound on this system");
    }
    if (soundDriver().detectDevice() == 0) return fail(TP_ERROR_NO_DEVICE, "no wave-output device to play on");
    return TP_OK;
  });
}

int tp_device_open(void) {
  return guarded([]() -> int {
    Device& d = device();
    if (d.open) return TP_OK;
    // The detection has already stored its message, so its code is passed on as it is.
    if (const int present = tp_device_detect(); present != TP_OK) return present;
    OutputConfig& config = outputConfig();
    config.mixRate = MixFrameRate;
    config.outputFlags = OutputStereo;
    // Opening resets the voices in use; whatever sounds (a song that has
    // played a while) goes on as it was.
    std::array<Voice, VoiceTableSize> sounding;
    {
      // The voice table is shared with the rendering, so it is copied under the lock. The scope
      // ends before openDevice, which therefore runs without the lock held.
      RenderLock lock;
      sounding = voices;
    }
    if (soundDriver().openDevice() == 0) return fail(TP_ERROR_DEVICE, "the wave-output device did not open");
    {
      RenderLock lock;
      voices = sounding;
    }
    d.open = true;
    return TP_OK;
  });
}

int tp_device_start(void) {
  return guarded([]() -> int {
    Device& d = device();
    if (!d.open) return fail(TP_ERROR_STATE, "the wave-output device is not open");
    if (d.running) return TP_OK;
    if (soundDriver().startOutput() == 0) {
      // The output is stopped even though its start failed. The device stays open and not running,
      // so the host may try to start it again.
      soundDriver().stopOutput();
      return fail(TP_ERROR_DEVICE, "the wave output's refill timer did not start");
    }
    d.running = true;
    return TP_OK;
  });
}

void tp_device_stop(void) {
  guardedVoid([] {
    Device& d = device();
    if (!d.running) return;
    // The output stops before the flag is cleared, so tp_render is admitted only once the device
    // no longer asks for blocks.
    soundDriver().stopOutput();
    d.running = false;
  });
}

void tp_device_close(void) {
  guardedVoid([] {
    // Stopping comes before closing, and does nothing when the device is not running.
    tp_device_stop();
    Device& d = device();
    if (!d.open) return;
    soundDriver().closeDevice();
    d.open = false;
  });
}

const char* tp_device_name(void) {
  // The text belongs to the driver and is not copied; while the device is closed the host gets an
  // empty string instead.
  const char* name = soundDriver().deviceName;
  return device().open && name != nullptr ? name : "";
}

int tp_device_failed(void) {
  return guarded([]() -> int {
    if (!device().open) return fail(TP_ERROR_STATE, "the wave-output device is not open");
    if (deviceFault() != WaveSuccess) return fail(TP_ERROR_DEVICE, "the wave-output device failed");
    return TP_OK;
  });
}

void tp_wav_header(uint8_t header[TP_WAV_HEADER_SIZE], uint32_t data_bytes) {
  if (header == nullptr) return;
  const auto bytes = waveFileHeader(data_bytes);
  // The assertion near the top ties the array's size to TP_WAV_HEADER_SIZE, so this fills the
  // host's 44 bytes exactly.
  std::memcpy(header, bytes.data(), bytes.size());
}

int tp_song_sample_info(unsigned number, tp_song_sample* sample) {
  if (sample == nullptr || number == 0 || number > DescriptorCount) {
    return failArgument("tp_song_sample_info: a sample number is 1..31");
  }
  return guarded([&]() -> int {
    if (!songLoaded()) return fail(TP_ERROR_NO_SONG, "no song is loaded");
    const SongSample s = songSample(static_cast<std::uint8_t>(number));
    if (s.slot == NoSlot) {
      return fail(TP_ERROR_NO_SAMPLE, "the song's sample " + std::to_string(number) + " has no data");
    }
    *sample = tp_song_sample{s.slot, s.baseRate, s.volume};
    return TP_OK;
  });
}

uint32_t tp_note_rate(uint32_t base_rate, unsigned note) {
  // Refuses values that the casts below would change: note 304 would become 48, and a base rate of
  // 65536 would become 0. Smaller notes that do not play are left to noteRate.
  if (note > 255 || base_rate > UINT16_MAX) return 0;
  return noteRate(static_cast<std::uint16_t>(base_rate), static_cast<std::uint8_t>(note));
}

int tp_sample_load(const int8_t* data, uint32_t length, uint32_t loop_start, uint32_t loop_end, unsigned* slot) {
  if (slot == nullptr) return failArgument("tp_sample_load: no place for the slot");
  *slot = 0;
  if (data == nullptr || length == 0 || length > ModMostSampleBytes) {
    return failArgument("tp_sample_load: a sample has 1 to 131070 samples");
  }
  return guarded([&]() -> int {
    MemoryInputStream stream({reinterpret_cast<const std::uint8_t*>(data), length});
    // A loop from 100 to 400 is kept, while one from 400 to 400 is dropped and the sample plays
    // once. An end past the length is not examined here but passed on to loadSampleData.
    const bool looped = loop_end != 0 && loop_start < loop_end;
    const std::uint16_t loaded = soundDriver().loadSampleData(stream, length, loop_start, loop_end,
                                                              looped ? (FlagSigned | FlagLooped) : FlagSigned);
    // The top bit marks a failure; without it the value is the slot number.
    if ((loaded & 0x8000) != 0) {
      const char* why = lastError() != nullptr ? lastError() : "the sample does not fit";
      const int code = loadFailure(why);
      return fail(code != 0 ? code : TP_ERROR_NO_MEMORY, why);
    }
    hostSamples().set(loaded);
    *slot = loaded;
    return TP_OK;
  });
}

void tp_sample_free(unsigned slot) {
  // The range test must come first: bitset's test throws for a slot out of range, and this
  // function has no guard around it.
  if (slot >= SlotCount || !hostSamples().test(slot)) return;
  // Forgetting the slot makes a second free of the same number harmless, even if a song has taken
  // the slot in the meantime.
  hostSamples().reset(slot);
  soundDriver().freeSample(static_cast<std::uint16_t>(slot));
}

int tp_sample_read(unsigned slot, tp_sample_shape* shape, int8_t* data, size_t size) {
  if (shape == nullptr) return failArgument("tp_sample_read: no place for the shape");
  *shape = tp_sample_shape{};
  return guarded([&]() -> int {
    RenderLock lock;  // the block and its shape as one
    const SampleBlock* block = slot < SlotCount ? sampleStore().block(slot) : nullptr;
    if (block == nullptr) return fail(TP_ERROR_NO_SAMPLE, "tp_sample_read: the slot holds no sample");
    const SampleShape s = sampleStore().shape(slot);
    *shape = tp_sample_shape{s.length, s.looped ? s.loopStart : 0, s.looped ? s.loopEnd : 0, s.looped ? 1 : 0};
    // Copies no more than the sample holds: a size of 1000 for a sample of 300 copies 300. A host
    // can first call with null data to learn the length, then again with a buffer.
    if (data != nullptr) std::memcpy(data, block->data(), std::min<std::size_t>(size, s.length));
    return TP_OK;
  });
}

int tp_effect_play(unsigned slot, uint32_t rate, unsigned volume, unsigned pan, unsigned priority, tp_effect* effect) {
  if (effect == nullptr) return failArgument("tp_effect_play: no place for the effect");
  *effect = 0;
  if (pan > 255 || priority > 255) return failArgument("tp_effect_play: a pan and a priority are 0..255");
  // Must precede the cast to 16 bits, which would turn slot 65536 into slot 0 and play the wrong
  // sample.
  if (slot >= SlotCount) return fail(TP_ERROR_NO_SAMPLE, "tp_effect_play: the slot holds no sample");
  const EffectHandle e = playEffect(static_cast<std::uint16_t>(slot), rate,
                                    static_cast<std::uint8_t>(std::min(volume, unsigned{EffectFullVolume})),
                                    static_cast<std::uint8_t>(pan), static_cast<std::uint8_t>(priority));
  // The rate is not checked above; playEffect judges it and answers with BadRate. *effect is
  // written only when the effect has started, and stays 0 otherwise.
  switch (e.refusal) {
    case EffectRefusal::None:
      *effect = e.id;
      return TP_OK;
    case EffectRefusal::NoSample:
      return fail(TP_ERROR_NO_SAMPLE, "tp_effect_play: the slot holds no sample");
    case EffectRefusal::BadRate:
      return failArgument("tp_effect_play: a rate is 2..262143 Hz");
    case EffectRefusal::Busy:
      break;
  }
  return fail(TP_ERROR_BUSY, "every effect voice sounds an effect of a higher priority");
}

void tp_effect_stop(tp_effect effect) { stopEffect(EffectHandle{effect}); }

void tp_effect_stop_all(void) { stopAllEffects(); }

int tp_effect_playing(tp_effect effect) { return effectPlaying(EffectHandle{effect}) ? 1 : 0; }

void tp_music_set_volume(unsigned volume) { setMusicVolume(levelOf(volume)); }

unsigned tp_music_volume(void) { return musicVolume(); }

void tp_effects_set_volume(unsigned volume) { setEffectsVolume(levelOf(volume)); }

unsigned tp_effects_volume(void) { return effectsVolume(); }

void tp_music_fade(uint32_t milliseconds, unsigned target, int stop_song) {
  // The stop applies only to a fade to 0. When fadeOutSong returns false, or the target is higher,
  // an ordinary fade follows.
  if (stop_song != 0 && target == 0 && fadeOutSong(milliseconds)) return;
  fadeMusic(milliseconds, levelOf(target));
}

int tp_music_fading(void) { return musicFading() ? 1 : 0; }

void tp_music_pause(void) { pauseMusic(); }

void tp_music_resume(void) { resumeMusic(); }

int tp_music_paused(void) { return musicPaused() ? 1 : 0; }

int tp_event_poll(tp_event* event) {
  if (event == nullptr) return failArgument("tp_event_poll: no place for the event");
  SongEvent e;
  // An empty queue leaves *event untouched. A polling loop should compare the result with 1, since
  // the error for a null pointer is negative and would count as true. The event's type is passed
  // on by a plain cast, so the library's values have to equal the TP_EVENT_ codes.
  if (!pollSongEvent(e)) return 0;
  *event = tp_event{static_cast<int>(e.type), e.order, e.row, e.channel, e.command, e.value, e.songFrame, e.frame};
  return 1;
}

uint64_t tp_events_dropped(void) { return songEventsDropped(); }

uint64_t tp_frames_rendered(void) { return mixFramesRendered(); }

}  // extern "C"
