// The SoX peer of a filter: libsox's effects chain between a memory input
// and a memory output of our own, run over the same values as the filter.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kezbench {

struct SoxEffect {
  std::string name;
  std::vector<std::string> args;
};

struct SoxPeer {
  std::string label;  // as printed, e.g. "bass + treble"
  std::vector<SoxEffect> effects;
  int32_t input_rate = 48000;  // the output rate is always 48000
};

// The closest SoX effect for a provider name, or null.
const SoxPeer *sox_peer_for(const std::string &provider_name);

void sox_start();
void sox_stop();

struct SoxRun {
  double seconds = 0;    // the flow alone, chain set-up excluded
  uint64_t values = 0;   // values the output received
  int64_t checksum = 0;  // keeps the output observable
  std::string error;     // empty on success
};
// Runs interleaved 16-bit input (as SoX samples) through the peer once.
SoxRun sox_run(const SoxPeer &peer, std::span<const int16_t> input, uint32_t channels);

}  // namespace kezbench
