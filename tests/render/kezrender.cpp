// Renders a fixed input through every per-sample filter of the module, at
// default and at non-default parameters, into a binary file; or compares two
// such files and names the first difference. Built natively and for Windows,
// so that the two modules can be shown to produce the same bits.
//
//   kezrender OUT.bin                  renders into OUT.bin
//   kezrender --compare A.bin B.bin    compares two renders
//
// Every failure is one line on stderr and a non-zero exit status; a render
// that fails leaves no file behind.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kez/refhost.h"
#include "math/kezmath.h"

using namespace kez::host;

namespace {

// The two rates differ on purpose of coverage: each render also goes through rate conversion, from
// 44100 to 48000.
constexpr int32_t kOutputRate = 48000;
constexpr int32_t kSourceRate = 44100;

// One second of stereo: two tones and a little noise, made with the
// module's own sine so that the input is the same on every platform.
std::vector<int16_t> fixed_input() {
  // Interleaved left and right, 88200 values in all.
  std::vector<int16_t> v(2 * kSourceRate);
  uint32_t noise = 12345;
  for (int i = 0; i < kSourceRate; ++i) {
    // Unsigned arithmetic wraps by definition, so the fixed seed gives the same sequence on each
    // run and platform.
    noise = noise * 1664525u + 1013904223u;
    const double t = static_cast<double>(i) / kSourceRate;
    const double a = 9000 * kez::math::sin(2 * 3.141592653589793 * 440 * t) +
                     5000 * kez::math::sin(2 * 3.141592653589793 * 3100 * t);
    // The top 12 bits, 0 to 4095, are shifted to -2048 to 2047.
    const double n = static_cast<int32_t>(noise >> 20) - 2048;
    const double env = i < kSourceRate / 2 ? 1.0 : 0.0;  // then silence: the tails
    // The envelope scales the tones alone; n is added outside it and runs through the whole
    // second. The tones peak at no more than 14000, so with the noise the sum stays within about
    // 16048 and fits 16 bits. The right channel has half the tone and the opposite noise, which
    // makes the channels distinguishable.
    v[2 * i] = static_cast<int16_t>(static_cast<int32_t>(env * a + n));
    v[2 * i + 1] = static_cast<int16_t>(static_cast<int32_t>(env * (0.5 * a) - n));
  }
  return v;
}

// One render. The label holds the filter, the layout and any stored parameter values, so compare
// also notices a parameter that was stored differently.
struct Section {
  std::string label;
  std::vector<int32_t> values;
};

// Sections come out in provider order, then by setting, then mono before stereo. compare pairs
// them by index, so a change to this order makes older files incomparable.
std::vector<Section> render_all() {
  // Declared before everything that uses the providers, so it is destroyed after the mixers and
  // voices below.
  Module module(default_module_path());
  const auto input = fixed_input();
  std::vector<Section> out;
  for (const ProviderRecord *p : providers()) {
    if (!filter_api(*p).per_sample()) continue;
    const auto params = sample_params(*p);
    for (int setting = 0; setting < 2; ++setting) {
      for (bool stereo : {false, true}) {
        // A new mixer for each combination keeps filter state from one render out of the next. A
        // period of 480 frames is 10 ms at the output rate.
        Mixer mixer(kOutputRate, stereo, 480);
        auto &voice = mixer.add_voice(input, 2, kSourceRate);
        // A filter that cannot be set for this layout leaves no section at all.
        if (!mixer.set_filter(voice, *p)) continue;
        std::string label = p->name() + (stereo ? " stereo" : " mono");
        if (setting == 1) {
          // Each parameter at 30% of its range (the range read back by
          // setting the extremes).
          for (const auto &param : params) {
            float lo = 0, hi = 0;
            mixer.set_param(voice, param.name, -1e30f, &lo);
            mixer.set_param(voice, param.name, 1e30f, &hi);
            // A range of 20 to 24000, for example, gives 7214. The value read back after setting
            // it is what goes into the label, since the filter may not store exactly what was
            // asked.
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

void write(std::ostream &f, const std::vector<Section> &sections) {
  for (const auto &s : sections) {
    const uint32_t n = static_cast<uint32_t>(s.label.size()), m = static_cast<uint32_t>(s.values.size());
    f.write(reinterpret_cast<const char *>(&n), 4).write(s.label.data(), n);
    f.write(reinterpret_cast<const char *>(&m), 4);
    f.write(reinterpret_cast<const char *>(s.values.data()), static_cast<std::streamsize>(4 * m));
  }
}

// The sections of a render, or nothing (with the reason in *error) when the
// file cannot be read or is not a whole render.
std::optional<std::vector<Section>> read(const std::string &path, std::string *error) {
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  if (!f) {
    *error = "cannot open " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  uint64_t left = static_cast<uint64_t>(f.tellg());
  f.seekg(0);
  // The next `bytes` bytes of the file, when it has them.
  auto take = [&](void *to, uint64_t bytes) {
    if (bytes > left || !f.read(static_cast<char *>(to), static_cast<std::streamsize>(bytes))) return false;
    left -= bytes;
    return true;
  };
  std::vector<Section> out;
  while (left > 0) {
    Section s;
    uint32_t n = 0, m = 0;
    bool whole = take(&n, 4) && n <= left;
    if (whole) {
      s.label.resize(n);
      whole = take(s.label.data(), n) && take(&m, 4) && 4ull * m <= left;
    }
    if (whole) {
      s.values.resize(m);
      whole = take(s.values.data(), 4ull * m);
    }
    if (!whole) {
      *error = path + " is not a whole render: it ends inside section " + std::to_string(out.size());
      return std::nullopt;
    }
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
  std::string error;
  const auto a_read = read(a_path, &error);
  const auto b_read = a_read ? read(b_path, &error) : std::nullopt;
  if (!b_read) {
    std::cerr << "kezrender: " << error << "\n";
    return 1;
  }
  const auto &a = *a_read, &b = *b_read;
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

// Renders into `path`: the file is opened first, so that an output that
// cannot be written costs no render, and removed again when anything fails.
int render_into(const std::string &path) {
  std::ofstream f(path, std::ios::binary);
  if (!f) {
    std::cerr << "kezrender: cannot open " << path << " for writing: " << std::strerror(errno) << "\n";
    return 1;
  }
  std::string error;
  try {
    write(f, render_all());
    f.close();
    if (!f) error = "writing " + path + " failed";
  } catch (const std::exception &e) {
    error = e.what();
  }
  if (error.empty()) return 0;
  f.close();
  std::remove(path.c_str());
  std::cerr << "kezrender: " << error << "\n";
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  const char *usage = "usage: kezrender OUT.bin | kezrender --compare A.bin B.bin";
  const std::string first = argc > 1 ? argv[1] : "";
  if (argc == 2 && (first == "--help" || first == "-h")) {
    std::cout << usage << "\n";
    return 0;
  }
  if (argc == 4 && first == "--compare") return compare(argv[2], argv[3]);
  if (argc == 2 && !first.empty() && first[0] != '-') return render_into(first);
  if (!first.empty() && first[0] == '-' && first != "--compare")
    std::cerr << "kezrender: unknown option " << first << "; " << usage << "\n";
  else
    std::cerr << "kezrender: " << usage << "\n";
  return 2;
}
