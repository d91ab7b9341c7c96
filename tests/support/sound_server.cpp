/*
 * Runs the server script with "start" when the object is made and with "stop" when it goes. The
 * directory ties the parts together: the socket, the client configuration and the pid file are all
 * looked up in it.
 */
#include "tests/support/sound_server.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>

namespace tunepak::testing {

namespace fs = std::filesystem;

fs::path soundServerDirectory() {
  const char* root = std::getenv("TUNEPAK_PULSE_ROOT");
  // An empty variable counts as not set.
  const fs::path base = root != nullptr && *root != '\0' ? fs::path(root) : fs::temp_directory_path();
  char name[16];
  std::snprintf(name, sizeof name, "pa-%08x", static_cast<unsigned>(std::random_device{}()));
  const fs::path dir = base / name;
  fs::create_directories(dir);
  return dir;
}

SoundServer::SoundServer(const std::string& pulseScript, const fs::path& dir, int sinks)
    : script_(pulseScript), dir_(dir) {
  const ChildResult result = runChild({script_, "start", dir.string(), std::to_string(sinks)}, dir);
  started_ = result.status == 0;
  startErrors_ = result.errors;
}

// Stop runs even when the start failed.
SoundServer::~SoundServer() { runChild({script_, "stop", dir_.string()}, dir_); }

Environment SoundServer::clientEnvironment() const {
  return {{"PULSE_SERVER", "unix:" + (dir_ / "native").string()},
          {"PULSE_CLIENTCONFIG", (dir_ / "client.conf").string()}};
}

int SoundServer::pid() const {
  int pid = -1;
  // The file is read again at each call; when it cannot be opened, pid keeps its -1.
  std::ifstream(dir_ / "pid") >> pid;
  return started_ ? pid : -1;
}

}  // namespace tunepak::testing
