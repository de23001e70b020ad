// Renders a fixed input through every per-sample filter of the module, at
// default and at non-default parameters, into a binary file; or compares two
// such files and names the first difference. Built natively and for Windows,
// so that the two modules can be shown to produce the same bits.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "kez/refhost.h"
#include "math/kezmath.h"

using namespace kez::host;

namespace {

constexpr int32_t kOutputRate = 48000;
constexpr int32_t kSourceRate = 44100;

// One second of stereo: two tones and a little noise, made with the
// module's own sine so that the input is the same on every platform.
std::vector<int16_t> fixed_input() {
  std::vector<int16_t> v(2 * kSourceRate);
  uint32_t noise = 12345;
  for (int i = 0; i < kSourceRate; ++i) {
    noise = noise * 1664525u + 1013904223u;
    const double t = static_cast<double>(i) / kSourceRate;
    const double a = 9000 * kez::math::sin(2 * 3.141592653589793 * 440 * t) +
                     5000 * kez::math::sin(2 * 3.141592653589793 * 3100 * t);
    const double n = static_cast<int32_t>(noise >> 20) - 2048;
    const double env = i < kSourceRate / 2 ? 1.0 : 0.0;  // then silence: the tails
    v[2 * i] = static_cast<int16_t>(static_cast<int32_t>(env * a + n));
    v[2 * i + 1] = static_cast<int16_t>(static_cast<int32_t>(env * (0.5 * a) - n));
  }
  return v;
}

struct Section {
  std::string label;
  std::vector<int32_t> values;
};

std::vector<Section> render_all() {
  Module module(default_module_path());
  const auto input = fixed_input();
  std::vector<Section> out;
  for (const ProviderRecord *p : providers()) {
    if (!filter_api(*p).per_sample()) continue;
    const auto params = sample_params(*p);
    for (int setting = 0; setting < 2; ++setting) {
      for (bool stereo : {false, true}) {
        Mixer mixer(kOutputRate, stereo, 480);
        auto &voice = mixer.add_voice(input, 2, kSourceRate);
        if (!mixer.set_filter(voice, *p)) continue;
        std::string label = p->name() + (stereo ? " stereo" : " mono");
        if (setting == 1) {
          // Each parameter at 30% of its range (the range read back by
          // setting the extremes).
          for (const auto &param : params) {
            float lo = 0, hi = 0;
            mixer.set_param(voice, param.name, -1e30f, &lo);
            mixer.set_param(voice, param.name, 1e30f, &hi);
            const float v = lo + 0.3f * (hi - lo);
            float stored = 0;
            mixer.set_param(voice, param.name, v, &stored);
            label += " " + param.name + "=" + std::to_string(stored);
          }
        }
        Section s{label, {}};
        while (!mixer.voices_done()) {
          const auto mix = mixer.mix();
          s.values.insert(s.values.end(), mix.begin(), mix.end());
        }
        out.push_back(std::move(s));
      }
    }
  }
  return out;
}

void write(const std::string &path, const std::vector<Section> &sections) {
  std::ofstream f(path, std::ios::binary);
  for (const auto &s : sections) {
    const uint32_t n = static_cast<uint32_t>(s.label.size()), m = static_cast<uint32_t>(s.values.size());
    f.write(reinterpret_cast<const char *>(&n), 4).write(s.label.data(), n);
    f.write(reinterpret_cast<const char *>(&m), 4);
    f.write(reinterpret_cast<const char *>(s.values.data()), static_cast<std::streamsize>(4 * m));
  }
}

std::vector<Section> read(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::vector<Section> out;
  uint32_t n = 0;
  while (f.read(reinterpret_cast<char *>(&n), 4)) {
    Section s;
    s.label.resize(n);
    f.read(s.label.data(), n);
    uint32_t m = 0;
    f.read(reinterpret_cast<char *>(&m), 4);
    s.values.resize(m);
    f.read(reinterpret_cast<char *>(s.values.data()), static_cast<std::streamsize>(4 * m));
    out.push_back(std::move(s));
  }
  return out;
}

// The elementary functions each filter's results depend on.
const std::map<std::string, std::string> kFunctions = {
    {"BandPass Filter", "tan, cos"},
    {"HighPass Filter", "tan, sqrt"},
    {"Parametric EQ Filter", "tan"},
    {"Resonator EQ Filter", "exp, cos, sqrt"},
    {"ShelvingEQ Filter", "pow, sin, cos, sqrt"},
    {"Phaser Filter", "pow"},
    {"Ring Modulator Filter", "sin, cos"},
    {"Compressor Filter", "log"},
};

int compare(const std::string &a_path, const std::string &b_path) {
  const auto a = read(a_path), b = read(b_path);
  if (a.empty()) {
    std::cerr << "no sections in " << a_path << "\n";
    return 1;
  }
  if (a.size() != b.size()) {
    std::cerr << "section count differs: " << a.size() << " vs " << b.size() << "\n";
    return 1;
  }
  int failures = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].label != b[i].label) {
      std::cerr << "section " << i << " differs: '" << a[i].label << "' vs '" << b[i].label << "'\n";
      return 1;
    }
    const auto &x = a[i].values, &y = b[i].values;
    size_t first = 0;
    while (first < x.size() && first < y.size() && x[first] == y[first]) ++first;
    if (first == x.size() && x.size() == y.size()) continue;
    ++failures;
    const std::string filter = a[i].label.substr(0, a[i].label.find(" Filter") + 7);
    const auto fn = kFunctions.find(filter);
    std::cerr << "DIFFERS: " << a[i].label << ": value " << first << " of " << x.size() << " ("
              << (first < x.size() ? x[first] : 0) << " vs " << (first < y.size() ? y[first] : 0) << ")"
              << "; functions: " << (fn != kFunctions.end() ? fn->second : "none") << "\n";
  }
  size_t values = 0;
  for (const auto &s : a) values += s.values.size();
  std::cout << a.size() << " renders, " << values << " values: " << (failures ? "DIFFERENT" : "identical")
            << "\n";
  return failures ? 1 : 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 4 && std::strcmp(argv[1], "--compare") == 0) return compare(argv[2], argv[3]);
  if (argc != 2) {
    std::cerr << "usage: kezrender OUT.bin | kezrender --compare A.bin B.bin\n";
    return 2;
  }
  try {
    write(argv[1], render_all());
  } catch (const std::exception &e) {
    std::cerr << "kezrender: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
