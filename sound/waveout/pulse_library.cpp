#include <tunepak/sound/waveout/pulse_library.h>

#include <dlfcn.h>

namespace tunepak {

namespace {

// The library's name with its interface version: the one its package
// installs for programs (libpulse0), not the development link.
constexpr const char* LibraryName = "libpulse.so.0";

// Every function looked up, or null; a library that lacks one is let go.
const PulseLibrary* load() {
  void* library = ::dlopen(LibraryName, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return nullptr;
  PulseLibrary found;
  bool complete = true;
#define TUNEPAK_PULSE_LOOKUP(name)                                                     \
  found.name = reinterpret_cast<decltype(found.name)>(::dlsym(library, "pa_" #name)); \
  complete = complete && found.name != nullptr;
  TUNEPAK_PULSE_FUNCTIONS(TUNEPAK_PULSE_LOOKUP)
#undef TUNEPAK_PULSE_LOOKUP
  if (!complete) {
    ::dlclose(library);
    return nullptr;
  }
  static const PulseLibrary kept = found;
  return &kept;
}

}  // namespace

const PulseLibrary* pulseLibrary() {
  static const PulseLibrary* const loaded = load();
  return loaded;
}

}  // namespace tunepak
