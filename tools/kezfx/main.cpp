// kezfx: runs the module's effects on audio through the reference host.
#include <sndfile.h>
#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <numbers>

#include "kez/refhost.h"

namespace fs = std::filesystem;
using namespace kez::host;

namespace {

// A built-in voice: a two-second stereo chord with a soft attack.
std::vector<int16_t> demo_voice(int32_t rate, double seconds) {
  const auto frames = static_cast<size_t>(seconds * rate);
  std::vector<int16_t> out(2 * frames);
  for (size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double env = std::min(1.0, t * 20.0);
    double v = 0;
    for (double f : {220.0, 277.18, 329.63}) v += std::sin(2 * std::numbers::pi * f * t);
    const auto s = static_cast<int16_t>(std::lround(env * 7000.0 * v));
    out[2 * i] = out[2 * i + 1] = s;
  }
  return out;
}

int write_wav(const fs::path &path, const std::vector<int32_t> &mix, int32_t rate, int channels) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  const fs::path tmp = path.string() + ".part";
  SNDFILE *f = sf_open(tmp.c_str(), SFM_WRITE, &info);
  if (f == nullptr) {
    std::cerr << "kezfx: cannot write " << path << ": " << sf_strerror(nullptr) << "\n";
    return 1;
  }
  // Mix values are 16-bit values shifted left by 11; clip to 16 bits.
  std::vector<short> pcm(mix.size());
  for (size_t i = 0; i < mix.size(); ++i)
    pcm[i] = static_cast<short>(std::clamp(mix[i] >> 11, -32768, 32767));
  sf_write_short(f, pcm.data(), static_cast<sf_count_t>(pcm.size()));
  sf_close(f);
  fs::rename(tmp, path);
  return 0;
}

int demo(const fs::path &out_dir) {
  Module module(default_module_path());
  const int32_t rate = 48000;
  fs::create_directories(out_dir);
  const ProviderRecord *autopan = find_provider("Autopan Filter");
  if (autopan == nullptr) {
    std::cerr << "kezfx: the module has no Autopan Filter\n";
    return 1;
  }
  Mixer mixer(rate, true);
  auto &voice = mixer.add_voice(demo_voice(rate, 8.0), 2, rate);
  std::string error;
  if (!mixer.set_filter(voice, *autopan, &error)) {
    std::cerr << "kezfx: " << error << "\n";
    return 1;
  }
  std::vector<int32_t> all;
  while (!mixer.voices_done()) {
    const auto mix = mixer.mix();
    all.insert(all.end(), mix.begin(), mix.end());
  }
  mixer.close();
  const fs::path file = out_dir / "autopan.wav";
  if (int rc = write_wav(file, all, rate, 2)) return rc;
  std::cout << "wrote " << fs::absolute(file).string() << "\n";
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  CLI::App app{"kezfx: run the kezdsp filter module's effects on audio"};
  app.require_subcommand(1);
  auto *demo_cmd = app.add_subcommand("demo", "Render a built-in voice through the effects");
  std::string out_dir = "kezfx-demo";
  demo_cmd->add_option("-o,--output", out_dir, "Folder for the rendered files")->capture_default_str();
  CLI11_PARSE(app, argc, argv);
  try {
    if (*demo_cmd) return demo(out_dir);
  } catch (const std::exception &e) {
    std::cerr << "kezfx: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
