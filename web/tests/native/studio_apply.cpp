// `kezfx apply` in studio mode, for the page's download test until kezfx
// itself runs the studio chain: the same command line (IN OUT [-e 16|24|float]
// [--tail SECONDS] FILTER [NAME=VALUE ...] ...), the input read as floats by
// libsndfile, the engine's studio chain (every effect in its default layout)
// over the input and the tail, one final conversion (16 and 24 bits rounded to
// nearest with ties to even, float rounded once), and a WAV file written by
// libsndfile as kezfx writes it (the float file's PEAK chunk with time 0).
// The test's command is one setting (KEZ_STUDIO_APPLY in web/CMakeLists.txt).
#include <kez/engine.h>
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string &what) {
  std::fprintf(stderr, "kez_web_studio_apply: %s\n", what.c_str());
  std::exit(1);
}

void check(kez_status status, const kez_chain *chain, const std::string &what) {
  if (status != KEZ_OK) fail(what + ": " + kez_status_text(status) + ": " + kez_chain_last_error(chain));
}

// The time libsndfile writes into a float file's PEAK chunk, set to 0.
void clear_peak_time(const std::string &path) {
  std::vector<char> bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  for (size_t at = 12; at + 16 <= bytes.size();) {
    uint32_t size = 0;
    std::memcpy(&size, &bytes[at + 4], 4);
    if (std::memcmp(&bytes[at], "data", 4) == 0) break;
    if (std::memcmp(&bytes[at], "PEAK", 4) == 0) std::memset(&bytes[at + 12], 0, 4);
    at += 8 + size + (size & 1);
  }
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3)
    fail("usage: kez_web_studio_apply IN OUT [-e 16|24|float] [--tail SECONDS] FILTER [NAME=VALUE ...] ...");
  const std::string in_path = argv[1], out_path = argv[2];
  std::string encoding = "16";
  double tail = 0.0;
  std::vector<std::string> words;
  for (int i = 3; i < argc; ++i) {
    const std::string w = argv[i];
    if (w == "-e" && i + 1 < argc)
      encoding = argv[++i];
    else if (w == "--tail" && i + 1 < argc)
      tail = std::strtod(argv[++i], nullptr);
    else
      words.push_back(w);
  }

  SF_INFO info{};
  SNDFILE *in = sf_open(in_path.c_str(), SFM_READ, &info);
  if (in == nullptr) fail("cannot read " + in_path + ": " + sf_strerror(nullptr));
  if (info.channels != 1 && info.channels != 2) fail("one or two channels only");
  const auto channels = static_cast<uint32_t>(info.channels);
  const auto frames =
      static_cast<size_t>(info.frames) + static_cast<size_t>(std::llround(tail * info.samplerate));
  std::vector<float> input(frames * channels, 0.0f);
  sf_readf_float(in, input.data(), info.frames);
  sf_close(in);

  kez_chain_config config;
  kez_chain_config_init(&config);
  config.rate = info.samplerate;
  config.channels = channels;
  kez_chain *chain = nullptr;
  check(kez_chain_create(&config, &chain), nullptr, "create");
  uint32_t stage = 0;
  bool any = false;
  for (const std::string &w : words) {
    const size_t eq = w.find('=');
    if (eq == std::string::npos) {
      check(kez_chain_add_effect(chain, w.c_str(), KEZ_LAYOUT_DEFAULT, &stage), chain, w);
      any = true;
    } else if (any) {
      const float value = std::strtof(w.c_str() + eq + 1, nullptr);
      check(kez_chain_set_param(chain, stage, w.substr(0, eq).c_str(), value, nullptr), chain, w);
    } else {
      fail(w + " comes before any filter");
    }
  }
  std::vector<double> exact(frames * channels);
  check(kez_chain_process_exact(chain, input.data(), exact.data(), frames), chain, "process");
  kez_chain_destroy(chain);

  SF_INFO out_info{};
  out_info.samplerate = info.samplerate;
  out_info.channels = info.channels;
  kez_converter converter;
  const size_t count = exact.size();
  std::vector<int16_t> pcm16;
  std::vector<int32_t> pcm32;
  std::vector<float> floats;
  if (encoding == "16") {
    out_info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    pcm16.resize(count);
    kez_converter_init(&converter, KEZ_FORMAT_PCM16, 0, 0);
    kez_converter_run(&converter, exact.data(), pcm16.data(), count);
  } else if (encoding == "24") {
    out_info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    pcm32.resize(count);
    kez_converter_init(&converter, KEZ_FORMAT_PCM24, 0, 0);
    kez_converter_run(&converter, exact.data(), pcm32.data(), count);
    for (int32_t &v : pcm32)
      v = static_cast<int32_t>(static_cast<uint32_t>(v) << 8);  // libsndfile's int scale
  } else if (encoding == "float") {
    out_info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    floats.resize(count);
    kez_converter_init(&converter, KEZ_FORMAT_FLOAT32, 0, 0);
    kez_converter_run(&converter, exact.data(), floats.data(), count);
  } else {
    fail("-e takes 16, 24 or float");
  }
  SNDFILE *out = sf_open(out_path.c_str(), SFM_WRITE, &out_info);
  if (out == nullptr) fail("cannot write " + out_path + ": " + sf_strerror(nullptr));
  const auto n = static_cast<sf_count_t>(frames);
  const sf_count_t written = !pcm16.empty()   ? sf_writef_short(out, pcm16.data(), n)
                             : !pcm32.empty() ? sf_writef_int(out, pcm32.data(), n)
                                              : sf_writef_float(out, floats.data(), n);
  if (written != n || sf_close(out) != 0) fail("cannot write " + out_path);
  if (encoding == "float") clear_peak_time(out_path);
  return 0;
}
