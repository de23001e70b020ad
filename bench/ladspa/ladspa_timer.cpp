// Times one LADSPA plug-in as lv2bench times an LV2 one: instantiated at a
// rate, every control input at its default, run over a number of frames in
// blocks of a fixed size. The input is noise rather than silence, so that no
// plug-in takes a shortcut on silence. Prints the best of five passes:
//
//   <ns per frame> <audio inputs> <audio outputs> <label>
//
//   kez_ladspa_timer [-b BLOCK] [-n FRAMES] [-r RATE] LIBRARY LABEL
//
// LIBRARY is a path, or a file name looked up in LADSPA_PATH (or
// /usr/local/lib/ladspa:/usr/lib/ladspa).
#include <dlfcn.h>
#include <ladspa.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A name with a slash goes straight to dlopen; any other is tried in each folder in order, and the
// first that loads wins, so a file that exists but fails to load is passed over for the next
// folder. RTLD_NOW makes an unresolved symbol fail here rather than in the middle of a timed run.
void *open_library(const std::string &name) {
  if (name.find('/') != std::string::npos) return dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  const char *env = std::getenv("LADSPA_PATH");
  std::string path = env != nullptr && *env != '\0' ? env : "/usr/local/lib/ladspa:/usr/lib/ladspa";
  // Without a further colon find returns npos, which min clamps to the path's length, so the last
  // folder is still taken and start then passes the end. For "/a:/b" the ends are 2 and 5, and
  // start goes 0, 3, 6.
  for (size_t start = 0; start <= path.size();) {
    const size_t end = std::min(path.find(':', start), path.size());
    const std::string folder = path.substr(start, end - start);
    // An empty folder would turn the name into "/name" and search the root directory.
    if (!folder.empty())
      if (void *h = dlopen((folder + "/" + name).c_str(), RTLD_NOW | RTLD_LOCAL)) return h;
    start = end + 1;
  }
  return nullptr;
}

// The default a LADSPA host gives a control input.
LADSPA_Data default_value(const LADSPA_PortRangeHint &h, double rate) {
  const LADSPA_PortRangeHintDescriptor d = h.HintDescriptor;
  double lower = h.LowerBound, upper = h.UpperBound;
  // Bounds with this hint are fractions of the sample rate: an upper bound of 0.5 at 48000 becomes
  // 24000. The scaling has to come before the interpolation below, which works on final values.
  if (LADSPA_IS_HINT_SAMPLE_RATE(d)) {
    lower *= rate;
    upper *= rate;
  }
  // The logarithm needs both bounds above zero; otherwise the interpolation falls back to linear.
  const bool logarithmic = LADSPA_IS_HINT_LOGARITHMIC(d) && lower > 0.0 && upper > 0.0;
  // A share of 0 gives the lower bound and 1 the upper. Halfway between 20 and 20000 is about 632
  // on the logarithmic scale but 10010 on the linear one.
  auto between = [&](double share) {
    return logarithmic ? std::exp(std::log(lower) * (1 - share) + std::log(upper) * share)
                       : lower * (1 - share) + upper * share;
  };
  double v = 0.0;
  switch (d & LADSPA_HINT_DEFAULT_MASK) {
    case LADSPA_HINT_DEFAULT_MINIMUM:
      v = lower;
      break;
    case LADSPA_HINT_DEFAULT_LOW:
      v = between(0.25);
      break;
    case LADSPA_HINT_DEFAULT_MIDDLE:
      v = between(0.5);
      break;
    case LADSPA_HINT_DEFAULT_HIGH:
      v = between(0.75);
      break;
    case LADSPA_HINT_DEFAULT_MAXIMUM:
      v = upper;
      break;
    case LADSPA_HINT_DEFAULT_1:
      v = 1.0;
      break;
    case LADSPA_HINT_DEFAULT_100:
      v = 100.0;
      break;
    case LADSPA_HINT_DEFAULT_440:
      v = 440.0;
      break;
    default:  // none or 0: 0 within the bounds
      v = 0.0;
      if (LADSPA_IS_HINT_BOUNDED_BELOW(d) && v < lower) v = lower;
      if (LADSPA_IS_HINT_BOUNDED_ABOVE(d) && v > upper) v = upper;
      break;
  }
  // Rounding comes last so that interpolated defaults are covered too; in the default rounding
  // mode halves go to the even neighbour, 2.5 to 2.
  if (LADSPA_IS_HINT_INTEGER(d)) v = std::nearbyint(v);
  return static_cast<LADSPA_Data>(v);
}

int usage() {
  std::fprintf(stderr, "usage: kez_ladspa_timer [-b BLOCK] [-n FRAMES] [-r RATE] LIBRARY LABEL\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  unsigned long block = 512, frames = 4800000, rate = 48000;
  int i = 1;
  // Options are read in pairs, and the test on i + 1 guarantees that a value follows. With "-b 64
  // LIBRARY LABEL" i moves from 1 to 3, leaving the two names. A value that is no number parses as
  // 0 and is refused below.
  for (; i + 1 < argc && argv[i][0] == '-'; i += 2) {
    const unsigned long v = std::strtoul(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "-b") == 0)
      block = v;
    else if (std::strcmp(argv[i], "-n") == 0)
      frames = v;
    else if (std::strcmp(argv[i], "-r") == 0)
      rate = v;
    else
      return usage();
  }
  if (argc - i != 2 || block == 0 || frames == 0 || rate == 0) return usage();
  const std::string library = argv[i], label = argv[i + 1];

  void *lib = open_library(library);
  if (lib == nullptr) {
    std::fprintf(stderr, "kez_ladspa_timer: cannot load %s: %s\n", library.c_str(), dlerror());
    return 1;
  }
  auto descriptor_of = reinterpret_cast<LADSPA_Descriptor_Function>(dlsym(lib, "ladspa_descriptor"));
  const LADSPA_Descriptor *d = nullptr;
  // The descriptor function returns null past its last plug-in, so d ends up null both for an
  // unknown label and for a library without the entry point.
  for (unsigned long k = 0; descriptor_of != nullptr && (d = descriptor_of(k)) != nullptr; ++k)
    if (label == d->Label) break;
  if (d == nullptr) {
    std::fprintf(stderr, "kez_ladspa_timer: %s has no plug-in %s\n", library.c_str(), label.c_str());
    return 1;
  }

  LADSPA_Handle h = d->instantiate(d, rate);
  if (h == nullptr) {
    std::fprintf(stderr, "kez_ladspa_timer: %s: instantiation failed\n", label.c_str());
    return 1;
  }
  // The plug-in keeps the addresses handed to connect_port. Growing the outer vector moves the
  // inner ones without moving their samples, and controls has its full size from the start;
  // neither may be resized once connected.
  std::vector<std::vector<LADSPA_Data>> audio;
  std::vector<LADSPA_Data> controls(d->PortCount, 0.0f);
  int inputs = 0, outputs = 0;
  uint32_t seed = 1;
  for (unsigned long p = 0; p < d->PortCount; ++p) {
    const LADSPA_PortDescriptor kind = d->PortDescriptors[p];
    if (LADSPA_IS_PORT_AUDIO(kind)) {
      audio.emplace_back(block, 0.0f);
      if (LADSPA_IS_PORT_INPUT(kind)) {
        ++inputs;
        for (auto &v : audio.back()) {
          seed = seed * 1664525u + 1013904223u;
          // The top 24 bits of the seed give a value in [0, 1), which becomes noise in [-0.25,
          // 0.25). The seed runs on from port to port, so inputs do not share one signal.
          v = static_cast<float>(static_cast<double>(seed >> 8) / 16777216.0 - 0.5) * 0.5f;
        }
      } else {
        ++outputs;
      }
      d->connect_port(h, p, audio.back().data());
    } else {
      // Control outputs are connected as well, because a plug-in may write to them in run.
      if (LADSPA_IS_PORT_INPUT(kind))
        controls[p] = default_value(d->PortRangeHints[p], static_cast<double>(rate));
      d->connect_port(h, p, &controls[p]);
    }
  }
  // activate and deactivate are optional in LADSPA and may be null.
  if (d->activate) d->activate(h);
  double best = 0.0;
  for (int pass = 0; pass < 5; ++pass) {
    const auto start = std::chrono::steady_clock::now();
    // The same input block is fed each time, and the last call takes what is left: 1000 frames in
    // blocks of 512 run as 512 and 488. The plug-in's state carries over from pass to pass.
    for (unsigned long done = 0; done < frames; done += block) d->run(h, std::min(block, frames - done));
    const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    const double per_frame = took.count() / static_cast<double>(frames);
    // The fastest pass is the one least disturbed by other work on the machine.
    if (pass == 0 || per_frame < best) best = per_frame;
  }
  if (d->deactivate) d->deactivate(h);
  d->cleanup(h);
  std::printf("%.3f %d %d %s\n", best, inputs, outputs, label.c_str());
  return 0;
}
