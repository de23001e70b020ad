// Stability of the stored sections of the band-pass, high-pass and shelving
// equalisers near every frequency bound, at the usual output rates. Rounding
// the coefficients to floats can put a pole on or outside the unit circle;
// such sections are mended by the least change, and every other one is
// stored exactly as designed. Checked on the coefficients over a fine grid,
// by long runs of the stored sections (signal, then silence), and by a few
// runs through the module.
#include <complex>

#include "eq_support.h"
#include "filters/biquad_design.h"

namespace kez::test {
namespace {

const int32_t kRates[] = {22050, 44100, 48000, 96000, 192000};

// Largest pole modulus of a0 + a1 z^-1 + a2 z^-2, in double.
double pole_radius(float a0, float a1, float a2) {
  const std::complex<double> p = double(a1) / double(a0), q = double(a2) / double(a0);
  const std::complex<double> d = std::sqrt(p * p - 4.0 * q);
  return std::max(std::abs((-p + d) / 2.0), std::abs((-p - d) / 2.0));
}

// Every quarter hertz within 10 Hz of the lower bound 20 and of `upper`.
std::vector<float> bound_grid(float upper) {
  std::vector<float> grid;
  for (int i = 0; i <= 40; ++i) {
    grid.push_back(20.0f + 0.25f * static_cast<float>(i));
    grid.push_back(upper - 0.25f * static_cast<float>(i));
  }
  return grid;
}
float upper_biquad(int32_t rate) { return static_cast<float>(rate) * 0.5f - 1.0f; }
float upper_shelf(int32_t rate) { return static_cast<float>(rate) * 0.5f; }

bool same(const BiquadCoefficients &a, const BiquadCoefficients &b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}
bool same(const ShelfCoefficients &a, const ShelfCoefficients &b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// The least change: the feedback coefficients move by no more than a few
// steps of the float grid at the scale of the section's largest coefficient.
bool slightly_moved(float a0, float a1, float a2, float m1, float m2) {
  const double scale = std::max({double(a0), std::fabs(double(a1)), std::fabs(double(a2))});
  return std::fabs(double(m1) - a1) + std::fabs(double(m2) - a2) <= 0x1p-21 * scale;
}

// The one configuration per filter and rate, among those the design leaves
// unstable, whose poles lie farthest out.
struct Worst {
  double radius = 0;
  float p1 = 0, p2 = 0;  // centre/width, cutoff, or corner/gain
};

struct Survey {
  int checked = 0, mended = 0;
  Worst worst;
};

TEST(EqualiserStability, StoredSectionsAreStableAndOtherwiseExact) {
  int bandpass_top_narrow = 0, highpass_top_192k = 0, shelf_below_half_96k = 0;
  for (const int32_t rate : kRates) {
    SCOPED_TRACE(rate);
    const float r = static_cast<float>(rate);
    auto widths = bound_grid(upper_biquad(rate));
    widths.insert(widths.end(), {100.0f, 400.0f, 2000.0f});
    Survey bp, hp, shelf;
    for (const float center : bound_grid(upper_biquad(rate))) {
      for (const float width : widths) {
        const BiquadCoefficients d = bandpass_design(center, width, r),
                                 s = bandpass_coefficients(center, width, r);
        ++bp.checked;
        ASSERT_TRUE(poles_inside(1.0f, s.a1, s.a2)) << center << " " << width;
        if (poles_inside(1.0f, d.a1, d.a2)) {
          ASSERT_TRUE(same(s, d)) << center << " " << width;
          continue;
        }
        ++bp.mended;
        EXPECT_TRUE(slightly_moved(1, d.a1, d.a2, s.a1, s.a2) && s.b0 == d.b0 && s.b2 == d.b2)
            << center << " " << width;
        if (center >= upper_biquad(rate) - 10 && width <= 30) ++bandpass_top_narrow;
        if (const double radius = pole_radius(1, d.a1, d.a2); radius > bp.worst.radius)
          bp.worst = {radius, center, width};
      }
    }
    for (const float cutoff : bound_grid(upper_biquad(rate))) {
      const BiquadCoefficients d = highpass_design(cutoff, r), s = highpass_coefficients(cutoff, r);
      ++hp.checked;
      ASSERT_TRUE(poles_inside(1.0f, s.a1, s.a2)) << cutoff;
      if (poles_inside(1.0f, d.a1, d.a2)) {
        ASSERT_TRUE(same(s, d)) << cutoff;
        continue;
      }
      ++hp.mended;
      EXPECT_TRUE(slightly_moved(1, d.a1, d.a2, s.a1, s.a2) && s.b0 == d.b0) << cutoff;
      if (rate == 192000) ++highpass_top_192k;
      if (const double radius = pole_radius(1, d.a1, d.a2); radius > hp.worst.radius)
        hp.worst = {radius, cutoff, 0};
    }
    for (const float freq : bound_grid(upper_shelf(rate))) {
      for (const float gain : {-20.0f, -6.0f, 0.0f, 2.0f, 20.0f}) {
        const std::pair<ShelfCoefficients, ShelfCoefficients> sections[] = {
            {low_shelf_design(freq, gain, r), low_shelf_coefficients(freq, gain, r)},
            {high_shelf_design(freq, gain, r), high_shelf_coefficients(freq, gain, r)}};
        for (const auto &[d, s] : sections) {
          ++shelf.checked;
          ASSERT_TRUE(poles_inside(s.a0, s.a1, s.a2)) << freq << " " << gain;
          if (poles_inside(d.a0, d.a1, d.a2)) {
            ASSERT_TRUE(same(s, d)) << freq << " " << gain;
            continue;
          }
          ++shelf.mended;
          if (freq == upper_shelf(rate)) {
            // In exact arithmetic a constant gain at this corner; stored so.
            EXPECT_TRUE(s.a1 == 0 && s.a2 == 0 && s.b1 == 0 && s.b2 == 0) << gain;
            continue;
          }
          EXPECT_TRUE(slightly_moved(d.a0, d.a1, d.a2, s.a1, s.a2) && s.a0 == d.a0 && s.b0 == d.b0)
              << freq << " " << gain;
          if (rate == 96000) ++shelf_below_half_96k;
          if (const double radius = pole_radius(d.a0, d.a1, d.a2); radius > shelf.worst.radius)
            shelf.worst = {radius, freq, gain};
        }
      }
    }
    // Each filter needs the mend somewhere near its upper bound at this rate,
    // the high-pass only from 44100 Hz on.
    EXPECT_GT(bp.mended, 0);
    EXPECT_GT(shelf.mended, 0);
    if (rate >= 44100) {
      EXPECT_GT(hp.mended, 0);
    }
    RecordProperty("mended_" + std::to_string(rate),
                   std::to_string(bp.mended) + "/" + std::to_string(bp.checked) + " " +
                       std::to_string(hp.mended) + "/" + std::to_string(hp.checked) + " " +
                       std::to_string(shelf.mended) + "/" + std::to_string(shelf.checked));
  }
  EXPECT_GT(bandpass_top_narrow, 0);
  EXPECT_GT(highpass_top_192k, 0);
  EXPECT_GT(shelf_below_half_96k, 0);
}

// Peak levels of one run: during the signal, in the first and in the last
// second of the silence after it.
struct Levels {
  double signal = 0, silence_first = 0, silence_last = 0;
  bool finite = true;
};

template <class Step>
Levels run_signal_then_silence(int32_t rate, double signal_seconds, double silence_seconds, Step step) {
  Levels l;
  const auto signal = static_cast<size_t>(signal_seconds * rate),
             silence = static_cast<size_t>(silence_seconds * rate);
  uint32_t seed = 12345;
  for (size_t i = 0; i < signal + silence; ++i) {
    int32_t x = 0;
    if (i < signal) {
      seed = seed * 1664525u + 1013904223u;
      x = static_cast<int32_t>(seed) >> 5;  // full scale, +-2^26
    }
    const double y = std::fabs(step(x));
    if (!std::isfinite(y)) l.finite = false;
    if (i < signal)
      l.signal = std::max(l.signal, y);
    else if (i < signal + static_cast<size_t>(rate))
      l.silence_first = std::max(l.silence_first, y);
    if (i >= signal + silence - static_cast<size_t>(rate)) l.silence_last = std::max(l.silence_last, y);
  }
  return l;
}

Levels run_biquad(const BiquadCoefficients &c, int32_t rate, double signal_seconds, double silence_seconds) {
  BiquadHistory h{};
  return run_signal_then_silence(rate, signal_seconds, silence_seconds,
                                 [&](int32_t x) { return biquad_step(c, h, x); });
}
Levels run_shelves(const ShelfCoefficients &low, const ShelfCoefficients &high, int32_t rate,
                   double signal_seconds, double silence_seconds) {
  BiquadHistory hl{}, hh{};
  return run_signal_then_silence(rate, signal_seconds, silence_seconds,
                                 [&](int32_t x) { return double(shelving_step(low, hl, high, hh, x)); });
}

// After the signal stops the output dies away instead of growing or holding
// on (the slowest sections here, with a pole next to a zero at DC or at
// Nyquist, take seconds), and it never leaves the range of a mix value.
void expect_decays(const Levels &l, const std::string &what) {
  EXPECT_TRUE(l.finite) << what;
  EXPECT_LE(l.silence_last, std::max(l.silence_first / 2, 1.0))
      << what << ": " << l.silence_first << " after the signal, " << l.silence_last << " 9 s later";
  EXPECT_LT(std::max(l.signal, l.silence_first), 0x1p31) << what;
}
bool grows(const Levels &l) { return !l.finite || l.silence_last > 2 * std::max(l.silence_first, 1.0); }

// The configurations of each filter and rate whose design lies farthest
// outside, plus the bounds themselves, run for 20 s of full-scale noise and
// 10 s of silence through the stored sections.
TEST(EqualiserStability, StoredSectionsDieAwayAfterTheSignal) {
  int bandpass_raw_growth = 0, highpass_raw_growth = 0, shelves_raw_growth = 0;
  for (const int32_t rate : kRates) {
    const float r = static_cast<float>(rate), ub = upper_biquad(rate), us = upper_shelf(rate);
    Worst bp, hp, shelf;
    for (const float center : bound_grid(ub))
      for (const float width : {20.0f, 25.0f, 400.0f, ub - 2.0f, ub}) {
        const BiquadCoefficients d = bandpass_design(center, width, r);
        if (const double radius = pole_radius(1, d.a1, d.a2);
            !poles_inside(1, d.a1, d.a2) && radius > bp.radius)
          bp = {radius, center, width};
      }
    for (const float cutoff : bound_grid(ub)) {
      const BiquadCoefficients d = highpass_design(cutoff, r);
      if (const double radius = pole_radius(1, d.a1, d.a2);
          !poles_inside(1, d.a1, d.a2) && radius > hp.radius)
        hp = {radius, cutoff, 0};
    }
    for (const float freq : bound_grid(us))
      for (const float gain : {-20.0f, 20.0f}) {
        const ShelfCoefficients d = low_shelf_design(freq, gain, r);
        if (freq == us) continue;  // the corner itself runs below
        if (const double radius = pole_radius(d.a0, d.a1, d.a2);
            !poles_inside(d.a0, d.a1, d.a2) && radius > shelf.radius)
          shelf = {radius, freq, gain};
      }

    const std::string at = " at " + std::to_string(rate);
    std::vector<std::pair<float, float>> bandpass_cases = {{ub, 20.0f}, {20.0f, ub}};
    if (bp.radius > 0) bandpass_cases.emplace_back(bp.p1, bp.p2);
    for (const auto &[center, width] : bandpass_cases) {
      const std::string what = "band-pass " + std::to_string(center) + "/" + std::to_string(width) + at;
      expect_decays(run_biquad(bandpass_coefficients(center, width, r), rate, 20, 10), what);
      if (grows(run_biquad(bandpass_design(center, width, r), rate, 20, 10))) ++bandpass_raw_growth;
    }
    std::vector<float> highpass_cases = {ub};
    if (hp.radius > 0) highpass_cases.push_back(hp.p1);
    for (const float cutoff : highpass_cases) {
      const std::string what = "high-pass " + std::to_string(cutoff) + at;
      expect_decays(run_biquad(highpass_coefficients(cutoff, r), rate, 20, 10), what);
      if (grows(run_biquad(highpass_design(cutoff, r), rate, 20, 10))) ++highpass_raw_growth;
    }
    std::vector<std::pair<float, float>> shelf_cases = {{us, 20.0f}};
    if (shelf.radius > 0) shelf_cases.emplace_back(shelf.p1, shelf.p2);
    for (const auto &[freq, gain] : shelf_cases) {
      const std::string what = "shelves " + std::to_string(freq) + "/" + std::to_string(gain) + at;
      expect_decays(run_shelves(low_shelf_coefficients(freq, gain, r),
                                high_shelf_coefficients(freq, -gain, r), rate, 20, 10),
                    what);
      if (grows(
              run_shelves(low_shelf_design(freq, gain, r), high_shelf_design(freq, -gain, r), rate, 20, 10)))
        ++shelves_raw_growth;
    }
  }
  // Without the mend some of these grow: the runs are long enough to show it.
  EXPECT_GT(bandpass_raw_growth, 0);
  EXPECT_GT(highpass_raw_growth, 0);
  EXPECT_GT(shelves_raw_growth, 0);
}

// A few of those runs through the module itself: the values it adds become
// exactly 0 once the signal has stopped.
TEST(EqualiserStability, ModuleFallsSilentAfterTheSignal) {
  struct Case {
    const char *provider;
    int32_t rate;
    std::vector<std::pair<const char *, float>> params;
    bool design_fails;
  };
  const Case cases[] = {
      {"BandPass Filter",
       192000,
       {{"Bandpass Center", 1e6f}, {"Bandpass Width", 20.0f}},
       !poles_inside(1, bandpass_design(95999.0f, 20.0f, 192000.0f).a1,
                     bandpass_design(95999.0f, 20.0f, 192000.0f).a2)},
      {"HighPass Filter",
       96000,
       {{"Highpass Cutoff", 1e6f}},
       !poles_inside(1, highpass_design(47999.0f, 96000.0f).a1, highpass_design(47999.0f, 96000.0f).a2)},
      {"ShelvingEQ Filter",
       96000,
       {{"ShelvingEQ LowFreq", 47999.5f},
        {"ShelvingEQ LowGain", 20.0f},
        {"ShelvingEQ HighFreq", 47999.5f},
        {"ShelvingEQ HighGain", -20.0f}},
       !poles_inside(low_shelf_design(47999.5f, 20.0f, 96000.0f).a0,
                     low_shelf_design(47999.5f, 20.0f, 96000.0f).a1,
                     low_shelf_design(47999.5f, 20.0f, 96000.0f).a2)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.provider);
    EXPECT_TRUE(c.design_fails) << "the case should need the mend";
    Rig rig(c.provider, c.rate, false);
    for (const auto &[param, value] : c.params) rig.set(param, value);
    auto input = noise(static_cast<size_t>(20 * c.rate), 1 << 26);
    input.resize(static_cast<size_t>(30 * c.rate), 0);
    const auto out = rig.run(input, 4096);
    const auto last_second = std::span(out).last(static_cast<size_t>(c.rate));
    EXPECT_TRUE(std::all_of(last_second.begin(), last_second.end(), [](int32_t v) { return v == 0; }));
  }
}

}  // namespace
}  // namespace kez::test
