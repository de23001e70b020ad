// Stability of the equalisers' stored sections near every frequency bound:
// the rounded design is kept bit for bit wherever its poles lie inside the
// unit circle and moved inside by the least change where they do not; long
// runs of full-scale signal then silence show no growth, on the sections
// directly and through the module.
#include <cmath>
#include <numbers>
#include <vector>

#include "eq_measure.h"
#include "filters/parametric_eq_design.h"
#include "filters/resonator_eq_design.h"

namespace kez::test {
namespace {

// The rates every filter is checked at, then two far above them where the
// rounded coefficients first cross the unit circle.
constexpr int32_t kRates[] = {22050, 44100, 48000, 96000, 192000};
constexpr int32_t kHighRates[] = {384000, 768000};
constexpr double kFullScale = 1 << 26;

// Values from each bound inwards, 10 Hz deep in steps of 1/8 Hz.
std::vector<float> near_bounds(float low, float high) {
  std::vector<float> v;
  for (int k = 0; k <= 80; ++k) v.push_back(low + 0.125f * static_cast<float>(k));
  for (int k = 0; k <= 80; ++k) v.push_back(high - 0.125f * static_cast<float>(k));
  return v;
}

// Largest pole magnitude of 1 + a1 z^-1 + a2 z^-2, and the pole's angle.
struct Pole {
  double radius, angle;
};
Pole dominant_pole(float a1f, float a2f) {
  const double a1 = a1f, a2 = a2f, disc = a1 * a1 - 4 * a2;
  if (disc < 0) return {std::sqrt(a2), std::acos(std::clamp(-a1 / (2 * std::sqrt(a2)), -1.0, 1.0))};
  const double r1 = std::fabs((-a1 + std::sqrt(disc)) / 2), r2 = std::fabs((-a1 - std::sqrt(disc)) / 2);
  return {std::max(r1, r2), a1 < 0 ? 0.0 : std::numbers::pi};
}

// A mended feedback pair is stable, and each coefficient it moved is one
// float short of unstable: stepping it back toward where it was fails.
void expect_least_change(float raw_a1, float raw_a2, float a1, float a2) {
  ASSERT_TRUE(section_is_stable(a1, a2)) << raw_a1 << " " << raw_a2;
  if (a2 != raw_a2) {
    EXPECT_FALSE(section_is_stable(a1, std::nextafter(a2, raw_a2)));
  }
  if (a1 != raw_a1) {
    EXPECT_FALSE(section_is_stable(std::nextafter(a1, raw_a1), a2));
    EXPECT_EQ(std::signbit(a1), std::signbit(raw_a1));
  }
}

TEST(SectionStability, MendIsTheLeastChange) {
  struct Case {
    float a1, a2, want_a1, want_a2;
  };
  const float below_one = std::nextafter(1.0f, 0.0f);
  const Case cases[] = {
      {-1.5f, 0.9f, -1.5f, 0.9f},                                  // stable: untouched
      {-1.5f, 1.0f, -1.5f, below_one},                             // a2 on the circle
      {-2.0f, below_one, -1.99999988f, below_one},                 // a1 on the triangle's edge
      {1.2f, 0.1f, 1.2f, 0x1.9999a2p-3f},                          // a1 outside: raising a2 is less
      {0.5f, -1.25f, std::nextafter(0x1p-24f, 0.0f), -below_one},  // both
  };
  for (const Case &c : cases) {
    float a1 = c.a1, a2 = c.a2;
    EXPECT_EQ(mend_section(a1, a2), c.a1 != c.want_a1 || c.a2 != c.want_a2);
    expect_least_change(c.a1, c.a2, a1, a2);
    EXPECT_EQ(a1, c.want_a1) << c.a1 << " " << c.a2;
    EXPECT_EQ(a2, c.want_a2) << c.a1 << " " << c.a2;
  }
}

// A driver without a rate has no meaningful design: the section is silent
// instead of carrying NaN in its memories.
TEST(SectionStability, NoRateGivesASilentSection) {
  EXPECT_EQ(parametric_eq::design(1000, 1, -8, 0), parametric_eq::Coefficients{});
  EXPECT_EQ(resonator_eq::design(1000, 200, 0), resonator_eq::Coefficients{});
  for (const char *name : {"Parametric EQ Filter", "Resonator EQ Filter"}) {
    Rig rig(name, 0, false);
    const auto out = rig.run(sine(1000, 48000, 256, kFullScale));
    EXPECT_EQ(out, std::vector<int32_t>(256, 0)) << name;
  }
}

// A section run directly: `signal` seconds of a full-scale cosine at the
// dominant pole's angle, then `silence` seconds of zeros.
struct DirectPeaks {
  double signal = 0, first_silence = 0, last_silence = 0;
  bool finite = true;
};
template <class Coefficients, class History, class Step>
DirectPeaks run_direct(const Coefficients &c, Step step, double rate, double signal, double silence) {
  const double angle = dominant_pole(c.a1, c.a2).angle;
  const auto n_signal = static_cast<size_t>(signal * rate), n_silence = static_cast<size_t>(silence * rate);
  const auto second = static_cast<size_t>(rate);
  History h{};
  DirectPeaks p;
  // cos(angle n) by rotation, renormalised now and then.
  double re = 1, im = 0;
  const double cr = std::cos(angle), ci = std::sin(angle);
  for (size_t n = 0; n < n_signal + n_silence; ++n) {
    int32_t x = 0;
    if (n < n_signal) {
      x = static_cast<int32_t>(std::lround(kFullScale * re));
      const double t = re * cr - im * ci;
      im = re * ci + im * cr;
      re = t;
      if (n % 65536 == 0) {
        const double m = std::hypot(re, im);
        re /= m, im /= m;
      }
    }
    const double y = std::fabs(step(c, h, x));
    p.finite &= std::isfinite(y);
    if (n < n_signal)
      p.signal = std::max(p.signal, y);
    else if (n < n_signal + second)
      p.first_silence = std::max(p.first_silence, y);
    if (n >= n_signal + n_silence - second) p.last_silence = std::max(p.last_silence, y);
  }
  return p;
}

void expect_no_growth(const DirectPeaks &p, double most_gain) {
  EXPECT_TRUE(p.finite);
  EXPECT_LT(p.signal, most_gain * kFullScale);
  EXPECT_LE(p.last_silence, p.first_silence);
}

// Grid points most prone to growth: the largest pole radius, and the
// smallest distance to the edge of the stability triangle.
template <class C>
struct Worst {
  C radius_point{}, margin_point{};
  double radius = -1, margin = 10;
  void offer(const C &c) {
    const double r = dominant_pole(c.a1, c.a2).radius;
    const double m = std::min(1.0 - std::fabs(double(c.a2)), 1.0 + double(c.a2) - std::fabs(double(c.a1)));
    if (r > radius) radius = r, radius_point = c;
    if (m < margin) margin = m, margin_point = c;
  }
};

TEST(ParametricEqStability, StoredSectionsNearTheBounds) {
  const float qs[] = {0.0099999998f, 0.03f, 0.1f, 0.3f, 1.0f};
  const float gains[] = {-18.0f, -8.0f, 0.0f, 8.0f, 18.0f};
  std::vector<int32_t> rates(std::begin(kRates), std::end(kRates));
  rates.insert(rates.end(), std::begin(kHighRates), std::end(kHighRates));
  for (const int32_t rate_int : rates) {
    SCOPED_TRACE(rate_int);
    const auto rate = static_cast<float>(rate_int);
    size_t mended = 0;
    Worst<parametric_eq::Coefficients> worst;
    for (const float center : near_bounds(20.0f, parametric_eq::highest_center(rate)))
      for (const float q : qs)
        for (const float gain : gains) {
          const auto raw = parametric_eq::design_as_rounded(center, q, gain, rate);
          const auto c = parametric_eq::design(center, q, gain, rate);
          if (section_is_stable(raw.a1, raw.a2)) {
            ASSERT_EQ(c, raw) << center << " " << q << " " << gain;
          } else {
            ++mended;
            EXPECT_EQ(c.b0, raw.b0);
            EXPECT_EQ(c.b1, raw.b1);
            EXPECT_EQ(c.b2, raw.b2);
            expect_least_change(raw.a1, raw.a2, c.a1, c.a2);
          }
          worst.offer(c);
        }
    const bool high = rate_int > 192000;
    if (!high) {
      EXPECT_EQ(mended, 0u) << "every rounded section is stable here";
    }
    if (rate_int == 768000) {
      EXPECT_GT(mended, 0u) << "the mend has work to do here";
    }
    // Gain at most (3 + g) / (3 - g), about 21, plus the rounding noise of
    // the memories at the lowest centres.
    const double signal = high ? 5 : 20, silence = high ? 5 : 10;
    for (const auto &c : {worst.radius_point, worst.margin_point})
      expect_no_growth(run_direct<parametric_eq::Coefficients, parametric_eq::History>(
                           c, &parametric_eq::step, rate, signal, silence),
                       30);
  }
}

TEST(ResonatorEqStability, StoredSectionsNearTheBounds) {
  std::vector<int32_t> rates(std::begin(kRates), std::end(kRates));
  rates.insert(rates.end(), std::begin(kHighRates), std::end(kHighRates));
  for (const int32_t rate_int : rates) {
    SCOPED_TRACE(rate_int);
    const auto rate = static_cast<float>(rate_int);
    const auto values = near_bounds(20.0f, resonator_eq::highest_frequency(rate));
    size_t mended = 0;
    Worst<resonator_eq::Coefficients> worst;
    for (const float center : values)
      for (const float width : values) {
        const auto raw = resonator_eq::design_as_rounded(center, width, rate);
        const auto c = resonator_eq::design(center, width, rate);
        if (section_is_stable(raw.a1, raw.a2)) {
          ASSERT_EQ(c, raw) << center << " " << width;
        } else {
          ++mended;
          EXPECT_EQ(c.b0, raw.b0);
          expect_least_change(raw.a1, raw.a2, c.a1, c.a2);
        }
        worst.offer(c);
      }
    const bool high = rate_int > 192000;
    if (!high) {
      EXPECT_EQ(mended, 0u) << "every rounded section is stable here";
    }
    if (rate_int == 768000) {
      EXPECT_GT(mended, 0u) << "the mend has work to do here";
    }
    // Unit gain at the peak, somewhat more where rounding moves the narrowest
    // poles at half the rate.
    const double signal = high ? 5 : 20, silence = high ? 5 : 10;
    for (const auto &c : {worst.radius_point, worst.margin_point})
      expect_no_growth(run_direct<resonator_eq::Coefficients, resonator_eq::History>(c, &resonator_eq::step,
                                                                                     rate, signal, silence),
                       4);
  }
}

// Through the module: the narrowest sections at the lowest and highest
// centres, at the top rate of the grid and at one where the mend applies.
TEST(EqStability, ModuleOutputStaysBoundedAfterTheSignal) {
  struct Case {
    const char *provider;
    int32_t rate;
    float p0, p1, p2;  // centre, then width or q and gain
    double signal, silence;
    bool mended;
  };
  const Case cases[] = {
      {"Parametric EQ Filter", 192000, 20.0f, 0.0099999998f, 18.0f, 20, 10, false},
      {"Parametric EQ Filter", 768000, 20.0f, 1.0f, 18.0f, 5, 5, true},
      {"Resonator EQ Filter", 192000, 96000.0f, 20.0f, 0, 20, 10, false},
      {"Resonator EQ Filter", 768000, 384000.0f, 20.5f, 0, 5, 5, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.provider) + " " + std::to_string(c.rate));
    const bool parametric = c.provider[0] == 'P';
    const auto rate = static_cast<float>(c.rate);
    double angle = 0;
    if (parametric) {
      const auto d = parametric_eq::design(c.p0, c.p1, c.p2, rate);
      EXPECT_EQ(d != parametric_eq::design_as_rounded(c.p0, c.p1, c.p2, rate), c.mended);
      angle = dominant_pole(d.a1, d.a2).angle;
    } else {
      const auto d = resonator_eq::design(c.p0, c.p1, rate);
      EXPECT_EQ(d != resonator_eq::design_as_rounded(c.p0, c.p1, rate), c.mended);
      angle = dominant_pole(d.a1, d.a2).angle;
    }
    Rig rig(c.provider, c.rate, false);
    if (parametric) {
      rig.set("ParmEQ Center", c.p0);
      rig.set("ParmEQ Q", c.p1);
      rig.set("ParmEQ Gain", c.p2);
    } else {
      rig.set("Resonator Center", c.p0);
      rig.set("Resonator Width", c.p1);
    }
    const auto peaks = stream_peaks(
        rig, [&](size_t n) { return static_cast<int32_t>(std::lround(kFullScale * std::cos(angle * n))); },
        static_cast<size_t>(c.signal * c.rate), static_cast<size_t>(c.silence * c.rate), c.rate);
    EXPECT_GT(peaks.signal, 0.0);
    EXPECT_LT(peaks.signal, (parametric ? 30 : 4) * kFullScale);
    EXPECT_LE(peaks.last_silence, peaks.first_silence);
  }
}

}  // namespace
}  // namespace kez::test
