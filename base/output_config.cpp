/*
 * Holds the shared settings object, built when outputConfig is first called.
 */
#include <tunepak/base/output_config.h>

namespace tunepak {

OutputConfig& outputConfig() {
  static OutputConfig config;
  return config;
}

void update() {}

}  // namespace tunepak
