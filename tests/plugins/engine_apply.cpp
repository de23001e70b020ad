// The engine's studio chain on a float file, for the plug-in host tests to
// compare with: reads IN (any file libsndfile reads, as floats), runs it
// through the chain named on the command line by the C interface, and
// writes OUT as a 32-bit float WAV.
//
//   kez_engine_apply IN OUT [--layout mono|stereo|dual] EFFECT [NAME=VALUE ...] [[--layout L] EFFECT ...]
#include <sndfile.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kez/engine.h"

namespace {

int fail(const std::string &message) {
  std::fprintf(stderr, "kez_engine_apply: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) return fail("usage: kez_engine_apply IN OUT [--layout L] EFFECT [NAME=VALUE ...] ...");
  SF_INFO info{};
  SNDFILE *in = sf_open(argv[1], SFM_READ, &info);
  if (in == nullptr) return fail(std::string("cannot read ") + argv[1] + ": " + sf_strerror(nullptr));
  std::vector<float> audio(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
  const sf_count_t frames = sf_readf_float(in, audio.data(), info.frames);
  sf_close(in);

  kez_chain_config config;
  kez_chain_config_init(&config);
  config.rate = info.samplerate;
  config.channels = static_cast<uint32_t>(info.channels);
  kez_chain *chain = nullptr;
  if (const kez_status s = kez_chain_create(&config, &chain); s != KEZ_OK) return fail(kez_status_text(s));
  kez_layout layout = KEZ_LAYOUT_DEFAULT;
  uint32_t stage = 0;
  bool any = false;
  for (int i = 3; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--layout" && i + 1 < argc) {
      const std::string l = argv[++i];
      layout = l == "mono" ? KEZ_LAYOUT_MONO : l == "stereo" ? KEZ_LAYOUT_STEREO : KEZ_LAYOUT_DUAL;
    } else if (const size_t eq = word.find('='); eq != std::string::npos && any) {
      const std::string name = word.substr(0, eq);
      if (kez_chain_set_param(chain, stage, name.c_str(), std::strtof(word.c_str() + eq + 1, nullptr),
                              nullptr) != KEZ_OK)
        return fail(kez_chain_last_error(chain));
    } else {
      if (kez_chain_add_effect(chain, word.c_str(), layout, &stage) != KEZ_OK)
        return fail(kez_chain_last_error(chain));
      layout = KEZ_LAYOUT_DEFAULT;
      any = true;
    }
  }
  if (kez_chain_process_interleaved(chain, audio.data(), audio.data(), static_cast<size_t>(frames)) != KEZ_OK)
    return fail(kez_chain_last_error(chain));
  kez_chain_destroy(chain);

  SF_INFO out_info{};
  out_info.samplerate = info.samplerate;
  out_info.channels = info.channels;
  out_info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE *out = sf_open(argv[2], SFM_WRITE, &out_info);
  if (out == nullptr) return fail(std::string("cannot write ") + argv[2] + ": " + sf_strerror(nullptr));
  const sf_count_t put = sf_writef_float(out, audio.data(), frames);
  sf_close(out);
  return put == frames ? 0 : fail(std::string("cannot write ") + argv[2]);
}
