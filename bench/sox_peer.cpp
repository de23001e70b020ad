/*
 * Feeds 16-bit samples from memory through a chain of libsox effects and times the flow.
 * sox_peer_for picks the effects for a provider from a fixed table, and sox_run puts them between
 * two handlers of its own: one supplies the samples, the other counts and sums what comes out.
 * Both handlers reach the run's data through global pointers, so only one run may be active at a
 * time. sox_start has to come before the first run and sox_stop after the last.
 */
#include "bench/sox_peer.h"

#include <sox.h>

#include <chrono>
#include <cstring>
#include <map>

namespace kezbench {
namespace {

// Pairing by provider name; a provider that lands without an entry here
// simply has no peer.
const std::map<std::string, SoxPeer> &peers() {
  // A row holds the label, the effects in chain order with their arguments, and optionally the
  // input rate. Only the "rate" row sets one, 44100, so that its conversion to 48000 has work to
  // do.
  static const std::map<std::string, SoxPeer> table = {
      {"BandPass Filter", {"bandpass", {{"bandpass", {"2000", "400h"}}}}},
      {"HighPass Filter", {"highpass", {{"highpass", {"2000"}}}}},
      {"Parametric EQ Filter", {"equalizer", {{"equalizer", {"1000", "1q", "-8"}}}}},
      {"Resonator EQ Filter", {"bandpass -c", {{"bandpass", {"-c", "1000", "200h"}}}}},
      {"ShelvingEQ Filter", {"bass + treble", {{"bass", {"-10", "500"}}, {"treble", {"2", "4000"}}}}},
      {"Mono Delay Filter", {"echo", {{"echo", {"0.5", "0.5", "200", "0.5"}}}}},
      {"Stereo Delay Filter", {"echo (2 taps)", {{"echo", {"0.5", "0.5", "200", "0.5", "250", "0.5"}}}}},
      {"Chorus Filter", {"chorus", {{"chorus", {"0.5", "0.5", "40", "0.5", "0.25", "2", "-t"}}}}},
      {"Flange Filter", {"flanger", {{"flanger", {"0", "6", "70", "71", "0.5"}}}}},
      {"Phaser Filter", {"phaser", {{"phaser", {"0.8", "0.74", "3", "0.4", "2", "-t"}}}}},
      {"Lagrangian Interpolator", {"rate -q", {{"rate", {"-q", "48000"}}}, 44100}},
      {"Compressor Filter", {"compand", {{"compand", {"0.001,0.001", "-80,-80,-40,-25,0,-10"}}}}},
  };
  return table;
}

// Memory input: hands out the input buffer in the chain's block size.
struct Input {
  std::span<const int16_t> values;
  size_t next = 0;
};
Input *g_input = nullptr;

int input_drain(sox_effect_t *, sox_sample_t *obuf, size_t *osamp) {
  Input &in = *g_input;
  const size_t n = std::min(*osamp, in.values.size() - in.next);
  // SoX samples fill 32 bits, so a 16-bit value moves to the upper half: 1 becomes 65536, and
  // -32768 becomes -2147483648, which still fits.
  for (size_t i = 0; i < n; ++i) obuf[i] = static_cast<sox_sample_t>(in.values[in.next + i]) * 65536;
  in.next += n;
  *osamp = n;
  // A short last block still succeeds; the end is reported by the next call, which finds nothing
  // left. With 10000 values and blocks of 8192 the calls give 8192, 1808, then 0 with SOX_EOF.
  return n > 0 ? SOX_SUCCESS : SOX_EOF;
}

// Memory output: consumes every value, keeping a checksum.
struct Output {
  uint64_t values = 0;
  int64_t checksum = 0;
};
Output *g_output = nullptr;

// Leaving *isamp as it came tells the chain that the whole block was consumed, and *osamp = 0 that
// nothing is passed on.
int output_flow(sox_effect_t *, const sox_sample_t *ibuf, sox_sample_t *, size_t *isamp, size_t *osamp) {
  int64_t sum = 0;
  for (size_t i = 0; i < *isamp; ++i) sum += ibuf[i];
  g_output->checksum += sum;
  g_output->values += *isamp;
  *osamp = 0;
  return SOX_SUCCESS;
}

sox_effect_handler_t input_handler() {
  sox_effect_handler_t h{};
  h.name = "kezbench-input";
  // One instance takes all channels interleaved. Without the flag libsox would make one per
  // channel, and they would share the single read position.
  h.flags = SOX_EFF_MCHAN;
  h.drain = input_drain;
  return h;
}

sox_effect_handler_t output_handler() {
  sox_effect_handler_t h{};
  h.name = "kezbench-output";
  h.flags = SOX_EFF_MCHAN;
  h.flow = output_flow;
  return h;
}

}  // namespace

const SoxPeer *sox_peer_for(const std::string &provider_name) {
  auto it = peers().find(provider_name);
  return it == peers().end() ? nullptr : &it->second;
}

void sox_start() {
  sox_globals.verbosity = 1;  // failures only: no clipping chatter
  sox_init();
}

void sox_stop() { sox_quit(); }

SoxRun sox_run(const SoxPeer &peer, std::span<const int16_t> input, uint32_t channels) {
  SoxRun run;
  sox_encodinginfo_t encoding{};
  encoding.encoding = SOX_ENCODING_SIGN2;
  encoding.bits_per_sample = 16;
  sox_signalinfo_t signal{};
  signal.rate = peer.input_rate;
  signal.channels = channels;
  signal.precision = 16;

  Input in{input, 0};
  Output out;
  g_input = &in;
  g_output = &out;
  sox_effects_chain_t *chain = sox_create_effects_chain(&encoding, &encoding);

  auto add = [&](const sox_effect_handler_t *handler, const std::vector<std::string> &args,
                 const std::string &name) {
    sox_effect_t *e = sox_create_effect(handler);
    std::vector<char *> argv;
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    if (sox_effect_options(e, static_cast<int>(argv.size()), argv.data()) != SOX_SUCCESS) {
      run.error = "bad options for " + name;
      free(e);
      return false;
    }
    sox_signalinfo_t wanted = signal;
    wanted.rate = 48000;
    // sox_add_effect copies the effect into the chain, hence the free below, and updates signal to
    // the effect's output. With 44100 input, signal stays at 44100 past the input handler and
    // becomes 48000 after "rate".
    if (sox_add_effect(chain, e, &signal, &wanted) != SOX_SUCCESS) {
      run.error = "cannot add " + name;
      free(e);
      return false;
    }
    free(e);
    return true;
  };

  static const sox_effect_handler_t in_handler = input_handler();
  static const sox_effect_handler_t out_handler = output_handler();
  bool ok = add(&in_handler, {}, "input");
  for (const SoxEffect &effect : peer.effects) {
    if (!ok) break;
    const sox_effect_handler_t *h = sox_find_effect(effect.name.c_str());
    if (h == nullptr) {
      run.error = "no SoX effect " + effect.name;
      ok = false;
      break;
    }
    ok = add(h, effect.args, effect.name);
  }
  if (ok) ok = add(&out_handler, {}, "output");
  if (ok) {
    const auto t0 = std::chrono::steady_clock::now();
    sox_flow_effects(chain, nullptr, nullptr);
    const auto t1 = std::chrono::steady_clock::now();
    run.seconds = std::chrono::duration<double>(t1 - t0).count();
  }
  sox_delete_effects_chain(chain);
  // After a failed set-up nothing has flowed, so both stay 0 and run.error says why.
  run.values = out.values;
  run.checksum = out.checksum;
  g_input = nullptr;
  g_output = nullptr;
  return run;
}

}  // namespace kezbench
