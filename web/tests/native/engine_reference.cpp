// The native engine's results for the cases the wasm tests run: what the
// WebAssembly module must give bit for bit. Through the C interface alone,
// as the module is driven.
//
//   kez_web_reference CASES INPUT OUTDIR
//
// INPUT holds interleaved stereo 32-bit floats (a mono case takes the left
// values). CASES holds one case per block of lines:
//
//   case ID RATE CHANNELS FRAMES [whole]
//   stage EFFECT LAYOUT              (default, mono, stereo or dual)
//   edit KIND DB FIRST SECOND SHAPE CHANNELS SOURCE SOURCE PEAK
//                                    (an edit stage: kez_edit's fields, times in seconds)
//   set SYMBOL BITS                  (the float's bits in hex; to the last stage)
//   at FRAME STAGE SYMBOL BITS       (a setting given before frame FRAME)
//   end
//
// For each case OUTDIR/ID.f32 receives the chain's float output (planar
// calls of 128 frames, as a worklet makes them, split where a setting comes)
// and OUTDIR/ID.f64 the exact output of a fresh chain with the same first
// settings (kez_chain_process_exact, one call), both interleaved. A whole
// case is one whole signal instead: the input's length declared, each norm
// without a peak given what a pass of the input finds (a pass per norm, in
// order), then the input through kez_chain_run (ID.f32) and
// kez_chain_run_exact (ID.f64), in the frames and channels the stages make.
#include <kez/engine.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Setting {
  uint32_t stage;
  std::string symbol;
  float value;
};
struct Change {
  size_t frame;
  Setting setting;
};
struct Case {
  std::string id;
  double rate = 48000;
  uint32_t channels = 2;
  size_t frames = 0;
  bool whole = false;
  struct Stage {
    std::string effect;
    kez_layout layout = KEZ_LAYOUT_DEFAULT;
    std::optional<kez_edit> edit;  // an edit stage in place of an effect
  };
  std::vector<Stage> stages;
  std::vector<Setting> settings;
  std::vector<Change> changes;
};

[[noreturn]] void fail(const std::string &what) {
  std::cerr << "kez_web_reference: " << what << "\n";
  std::exit(1);
}

void check(kez_status status, const kez_chain *chain, const std::string &what) {
  if (status != KEZ_OK) fail(what + ": " + kez_status_text(status) + ": " + kez_chain_last_error(chain));
}

kez_layout layout_of(const std::string &word) {
  if (word == "default") return KEZ_LAYOUT_DEFAULT;
  if (word == "mono") return KEZ_LAYOUT_MONO;
  if (word == "stereo") return KEZ_LAYOUT_STEREO;
  if (word == "dual") return KEZ_LAYOUT_DUAL;
  fail("no layout " + word);
}

float float_of(const std::string &hex) {
  return std::bit_cast<float>(static_cast<uint32_t>(std::stoul(hex, nullptr, 16)));
}

std::vector<Case> read_cases(const char *path) {
  std::ifstream in(path);
  if (!in) fail(std::string("cannot read ") + path);
  std::vector<Case> cases;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string word;
    if (!(words >> word)) continue;
    if (word == "case") {
      cases.emplace_back();
      words >> cases.back().id >> cases.back().rate >> cases.back().channels >> cases.back().frames;
      std::string whole;
      cases.back().whole = words >> whole && whole == "whole";
    } else if (word == "stage") {
      std::string effect, layout;
      words >> effect >> layout;
      cases.back().stages.push_back({effect, layout_of(layout), std::nullopt});
    } else if (word == "edit") {
      int kind = 0, shape = 0, source0 = 0, source1 = 0;
      kez_edit edit;
      kez_edit_init(&edit, KEZ_EDIT_GAIN);
      if (!(words >> kind >> edit.db >> edit.times[0].value >> edit.times[1].value >> shape >>
            edit.channels >> source0 >> source1 >> edit.peak) ||
          kind < 0 || kind > KEZ_EDIT_REMIX || shape < 0 || shape > KEZ_FADE_PARABOLA || source0 < 0 ||
          source0 > KEZ_REMIX_MEAN || source1 < 0 || source1 > KEZ_REMIX_MEAN)
        fail("cannot read the edit '" + line + "'");
      edit.kind = static_cast<kez_edit_kind>(kind);
      edit.shape = static_cast<kez_fade_shape>(shape);
      edit.sources[0] = static_cast<kez_remix_source>(source0);
      edit.sources[1] = static_cast<kez_remix_source>(source1);
      cases.back().stages.push_back({"edit", KEZ_LAYOUT_DEFAULT, edit});
    } else if (word == "set") {
      std::string symbol, bits;
      words >> symbol >> bits;
      cases.back().settings.push_back(
          {static_cast<uint32_t>(cases.back().stages.size() - 1), symbol, float_of(bits)});
    } else if (word == "at") {
      Change c;
      std::string bits;
      words >> c.frame >> c.setting.stage >> c.setting.symbol >> bits;
      c.setting.value = float_of(bits);
      cases.back().changes.push_back(c);
    } else if (word != "end") {
      fail("cannot read the line '" + line + "'");
    }
  }
  return cases;
}

kez_chain *open_chain(const Case &c) {
  kez_chain_config config;
  kez_chain_config_init(&config);
  config.rate = c.rate;
  config.channels = c.channels;
  kez_chain *chain = nullptr;
  check(kez_chain_create(&config, &chain), nullptr, c.id + ": create");
  for (const Case::Stage &s : c.stages)
    check(s.edit ? kez_chain_add_edit(chain, &*s.edit, nullptr)
                 : kez_chain_add_effect(chain, s.effect.c_str(), s.layout, nullptr),
          chain, c.id + ": " + s.effect);
  for (const Setting &s : c.settings)
    check(kez_chain_set_param(chain, s.stage, s.symbol.c_str(), s.value, nullptr), chain,
          c.id + ": " + s.symbol);
  return chain;
}

// The whole input through the chain from a fresh start, its length declared.
template <class T, class Run>
std::vector<T> drain(kez_chain *chain, const Case &c, const std::vector<float> &interleaved, Run run) {
  check(kez_chain_reset(chain), chain, c.id + ": reset");
  check(kez_chain_set_length(chain, c.frames), chain, c.id + ": length");
  const uint32_t out_channels = kez_chain_output_channels(chain);
  std::vector<T> out;
  std::vector<T> block(4096 * out_channels);
  for (size_t taken = 0;;) {
    size_t used = 0, made = 0;
    check(run(chain, interleaved.data() + taken * c.channels, c.frames - taken, &used, block.data(), 4096,
              &made),
          chain, c.id + ": run");
    taken += used;
    out.insert(out.end(), block.begin(), block.begin() + static_cast<long>(made * out_channels));
    if (used == 0 && made == 0) break;
  }
  return out;
}

// A whole case's chain, each norm given the peak its pass finds.
kez_chain *whole_chain(const Case &c, const std::vector<float> &interleaved) {
  kez_chain *chain = open_chain(c);
  for (uint32_t s = 0; s < c.stages.size(); ++s) {
    const auto &edit = c.stages[s].edit;
    if (!edit || edit->kind != KEZ_EDIT_NORM || edit->peak != 0.0) continue;
    drain<double>(chain, c, interleaved, kez_chain_run_exact);
    kez_edit found = *edit;
    check(kez_chain_found_peak(chain, s, &found.peak), chain, c.id + ": peak");
    check(kez_chain_set_edit(chain, s, &found), chain, c.id + ": norm");
  }
  return chain;
}

template <class T>
void write_file(const std::string &path, const std::vector<T> &values) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char *>(values.data()),
            static_cast<std::streamsize>(values.size() * sizeof(T)));
  if (!out) fail("cannot write " + path);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 4) fail("usage: kez_web_reference CASES INPUT OUTDIR");
  const std::vector<Case> cases = read_cases(argv[1]);
  std::ifstream in(argv[2], std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> input(bytes.size() / sizeof(float));
  std::memcpy(input.data(), bytes.data(), input.size() * sizeof(float));
  const std::string outdir = argv[3];

  for (const Case &c : cases) {
    if (c.frames * 2 > input.size())
      fail(c.id + ": the input is shorter than " + std::to_string(c.frames) + " frames");
    const uint32_t ch = c.channels;
    std::vector<float> interleaved(c.frames * ch);
    std::vector<std::vector<float>> planar(ch, std::vector<float>(c.frames));
    for (size_t i = 0; i < c.frames; ++i)
      for (uint32_t k = 0; k < ch; ++k) planar[k][i] = interleaved[i * ch + k] = input[2 * i + k];

    if (c.whole) {
      kez_chain *chain = whole_chain(c, interleaved);
      write_file(outdir + "/" + c.id + ".f32", drain<float>(chain, c, interleaved, kez_chain_run));
      write_file(outdir + "/" + c.id + ".f64", drain<double>(chain, c, interleaved, kez_chain_run_exact));
      kez_chain_destroy(chain);
      continue;
    }

    // Live: blocks of 128 frames, split at each change.
    kez_chain *chain = open_chain(c);
    size_t next_change = 0;
    for (size_t done = 0; done < c.frames;) {
      while (next_change < c.changes.size() && c.changes[next_change].frame <= done) {
        const Setting &s = c.changes[next_change++].setting;
        check(kez_chain_set_param(chain, s.stage, s.symbol.c_str(), s.value, nullptr), chain,
              c.id + ": change");
      }
      size_t n = std::min<size_t>(128 - done % 128, c.frames - done);
      if (next_change < c.changes.size()) n = std::min(n, c.changes[next_change].frame - done);
      float *channels[2] = {planar[0].data() + done, ch == 2 ? planar[1].data() + done : nullptr};
      check(kez_chain_process_planar(chain, channels, channels, n), chain, c.id + ": process");
      done += n;
    }
    kez_chain_destroy(chain);
    std::vector<float> floats(c.frames * ch);
    for (size_t i = 0; i < c.frames; ++i)
      for (uint32_t k = 0; k < ch; ++k) floats[i * ch + k] = planar[k][i];
    write_file(outdir + "/" + c.id + ".f32", floats);

    // Offline: one call, exact values.
    chain = open_chain(c);
    std::vector<double> exact(c.frames * ch);
    check(kez_chain_process_exact(chain, interleaved.data(), exact.data(), c.frames), chain,
          c.id + ": exact");
    kez_chain_destroy(chain);
    write_file(outdir + "/" + c.id + ".f64", exact);
  }
  return 0;
}
