// A game's sound on SDL: a song plays as music while keys fire the song's
// samples as sound effects over it, fade the music out, pause it, and the
// song's sync events are printed as they come.
//
//   tunepak_sdl_host SONG                      plays in a small window; keys:
//       1..9 the song's sample 1..9 as an effect, f fade out, p pause or go
//       on, s stop the effects, q or Escape quit
//   tunepak_sdl_host SONG --script FILE        plays the script's actions at
//       its blocks, without a window, until its "quit"
//   tunepak_sdl_host SONG --script FILE --render OUT
//       renders the same script with renderBlock alone into OUT, no SDL
//
// SDL's audio runs at 21600 Hz, unsigned 8-bit stereo, the library's own
// format, and its callback is filled with the library's 20 ms blocks. A
// script has one action a line, "BLOCK ACTION [ARGUMENTS]", taken just before
// block BLOCK (0 the first) is rendered, on SDL's audio thread as the
// callback renders (so that they land on the same blocks however SDL
// schedules it):
//   effect N RATE VOLUME PAN PRIORITY   the song's sample N (1..31) as an effect
//   fade MILLISECONDS                   fade the song out and stop it
//   music-volume V | pause | resume | stop-effects | quit
// With SDL_AUDIODRIVER=disk and SDL_DISKAUDIOFILE=OUT, SDL writes the bytes
// it was given to OUT: the same bytes as --render writes.
#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <tunepak/player/sequencer.h>
#include <tunepak/player/song_events.h>
#include <tunepak/sound/effect_voices.h>
#include <tunepak/sound/mix_levels.h>
#include <tunepak/sound/mixer.h>
#include <tunepak/writer/mod_conversion.h>

namespace {

struct Action {
  std::uint64_t block = 0;
  std::string what;
  std::vector<long> arguments;
};

bool readScript(const char* path, std::vector<Action>& script) {
  std::ifstream in(path);
  if (!in) return false;
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    Action a;
    if (!(words >> a.block >> a.what)) continue;  // blank, or a comment
    for (long n; words >> n;) a.arguments.push_back(n);
    script.push_back(a);
  }
  return true;
}

std::atomic<bool> quitting{false};

// One key or script action; false for an action it does not know.
bool act(const std::string& what, const std::vector<long>& n) {
  auto argument = [&n](std::size_t i) { return i < n.size() ? n[i] : 0; };
  if (what == "effect") {
    const tunepak::SongSample s = tunepak::songSample(static_cast<std::uint8_t>(argument(0)));
    const std::uint32_t rate = n.size() > 1 ? static_cast<std::uint32_t>(argument(1)) : s.baseRate;
    const std::uint8_t volume = static_cast<std::uint8_t>(n.size() > 2 ? argument(2) : s.volume);
    const std::uint8_t pan = static_cast<std::uint8_t>(n.size() > 3 ? argument(3) : 128);
    const tunepak::EffectHandle e = tunepak::playEffect(s.slot, rate, volume, pan, static_cast<std::uint8_t>(argument(4)));
    if (!e) std::printf("effect %ld refused\n", argument(0));
  } else if (what == "fade") {
    tunepak::fadeOutSong(static_cast<std::uint32_t>(argument(0)));
  } else if (what == "music-volume") {
    tunepak::setMusicVolume(static_cast<std::uint16_t>(argument(0)));
  } else if (what == "pause") {
    tunepak::pauseMusic();
  } else if (what == "resume") {
    tunepak::resumeMusic();
  } else if (what == "stop-effects") {
    tunepak::stopAllEffects();
  } else if (what == "quit") {
    quitting = true;
  } else {
    return false;
  }
  return true;
}

// The blocks as the callback asks for bytes: whole blocks rendered in turn,
// what a request leaves of one kept for the next. Script actions are taken
// before the block they name; from the script's quit on, silence.
struct BlockFeed {
  std::vector<Action> script;
  std::size_t nextAction = 0;
  std::uint64_t blocks = 0;  // rendered
  std::uint8_t block[tunepak::BlockBytes] = {};
  std::size_t used = tunepak::BlockBytes;  // bytes of `block` handed out

  void fill(std::uint8_t* out, std::size_t length) {
    while (length > 0) {
      if (used == tunepak::BlockBytes) {
        for (; nextAction < script.size() && script[nextAction].block <= blocks; ++nextAction) {
          act(script[nextAction].what, script[nextAction].arguments);
        }
        if (quitting) {
          std::memset(out, 128, length);
          return;
        }
        tunepak::renderBlock(block, tunepak::BlockBytes);
        ++blocks;
        used = 0;
      }
      const std::size_t n = std::min(length, tunepak::BlockBytes - used);
      std::memcpy(out, block + used, n);
      used += n;
      out += n;
      length -= n;
    }
  }
};

BlockFeed feed;

void SDLCALL fillAudio(void*, Uint8* stream, int length) { feed.fill(stream, static_cast<std::size_t>(length)); }

void printEvents() {
  for (tunepak::SongEvent e; tunepak::pollSongEvent(e);) {
    const char* type = e.type == tunepak::SongEventType::Sync ? "sync" : e.type == tunepak::SongEventType::End ? "end" : "restart";
    std::printf("event %s at frame %llu: order %u row %u channel %u command %X value %u\n", type,
                static_cast<unsigned long long>(e.frame), unsigned{e.order}, unsigned{e.row}, unsigned{e.channel},
                unsigned{e.command}, unsigned{e.value});
  }
  std::fflush(stdout);
}

bool loadSongFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  std::string error;
  if (in.bad() || bytes.empty()) {
    std::fprintf(stderr, "tunepak_sdl_host: cannot read %s\n", path);
    return false;
  }
  if (tunepak::loadSong(bytes, error)) return true;
  std::vector<std::uint8_t> converted;
  if (tunepak::convertModBytes(bytes, converted, error) && tunepak::loadSong(converted, error)) return true;
  std::fprintf(stderr, "tunepak_sdl_host: %s: %s\n", path, error.c_str());
  return false;
}

// Renders the script with renderBlock alone, up to its quit.
int renderScript(const char* out) {
  std::FILE* file = std::fopen(out, "wb");
  if (file == nullptr) return 1;
  std::uint8_t bytes[tunepak::BlockBytes];
  while (true) {
    feed.fill(bytes, sizeof bytes);
    if (quitting) break;
    std::fwrite(bytes, 1, sizeof bytes, file);
    printEvents();
  }
  return std::fclose(file) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const char* scriptPath = nullptr;
  const char* renderPath = nullptr;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--script") scriptPath = argv[i + 1];
    else if (option == "--render") renderPath = argv[i + 1];
  }
  if (argc < 2 || argc % 2 != 0 || (renderPath != nullptr && scriptPath == nullptr)) {
    std::fprintf(stderr, "Usage: tunepak_sdl_host SONG [--script FILE [--render OUT]]\n");
    return 2;
  }
  if (scriptPath != nullptr && !readScript(scriptPath, feed.script)) {
    std::fprintf(stderr, "tunepak_sdl_host: cannot read %s\n", scriptPath);
    return 1;
  }
  for (const Action& a : feed.script) {
    if (a.what != "effect" && a.what != "fade" && a.what != "music-volume" && a.what != "pause" &&
        a.what != "resume" && a.what != "stop-effects" && a.what != "quit") {
      std::fprintf(stderr, "tunepak_sdl_host: %s: no action %s\n", scriptPath, a.what.c_str());
      return 2;
    }
  }
  if (!loadSongFile(argv[1])) return 1;
  tunepak::startSong(true);
  if (renderPath != nullptr) return renderScript(renderPath);

  const bool scripted = scriptPath != nullptr;
  if (SDL_Init(SDL_INIT_AUDIO | (scripted ? 0 : SDL_INIT_VIDEO)) != 0) {
    std::fprintf(stderr, "tunepak_sdl_host: %s\n", SDL_GetError());
    return 1;
  }
  SDL_AudioSpec want{}, have{};
  want.freq = static_cast<int>(tunepak::MixFrameRate);
  want.format = AUDIO_U8;
  want.channels = 2;
  want.samples = static_cast<Uint16>(tunepak::BlockFrames);
  want.callback = fillAudio;
  // No changes allowed: SDL converts for the device if it must, and the
  // callback always gets the library's format.
  const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  SDL_Window* window = scripted ? nullptr : SDL_CreateWindow("tunepak: 1-9 effects, f fade, p pause, q quit",
                                                             SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 480, 80, 0);
  if (device == 0 || (!scripted && window == nullptr)) {
    std::fprintf(stderr, "tunepak_sdl_host: %s\n", SDL_GetError());
    SDL_Quit();
    return 1;
  }
  SDL_PauseAudioDevice(device, 0);
  while (!quitting) {
    printEvents();
    if (scripted) {
      SDL_Delay(5);
      continue;
    }
    SDL_Event event;
    while (SDL_WaitEventTimeout(&event, 10) != 0) {
      if (event.type == SDL_QUIT) quitting = true;
      if (event.type != SDL_KEYDOWN) continue;
      // From the host's thread, between blocks: the library's calls take its lock.
      const SDL_Keycode key = event.key.keysym.sym;
      if (key >= SDLK_1 && key <= SDLK_9) act("effect", {static_cast<long>(key - SDLK_0)});
      else if (key == SDLK_f) act("fade", {2000});
      else if (key == SDLK_p) act(tunepak::musicPaused() ? "resume" : "pause", {});
      else if (key == SDLK_s) act("stop-effects", {});
      else if (key == SDLK_q || key == SDLK_ESCAPE) quitting = true;
      if (quitting) break;
    }
  }
  SDL_CloseAudioDevice(device);
  printEvents();
  if (window != nullptr) SDL_DestroyWindow(window);
  SDL_Quit();
  tunepak::unloadSong();
  return 0;
}
