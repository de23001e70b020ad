// The chorus and the flange, measured on the module's output: the swept read
// position (its step, start, turning points and cycle) recovered exactly from
// a ramp, echoes of an impulse, the parameter bounds, which parameters restart
// the sweep, the stereo behaviour, odd and empty chunks, the output rate's
// extremes, and the ring's allocation.
#include <algorithm>
#include <bit>
#include <climits>
#include <random>

#include "support/harness.h"

namespace kez::test {
namespace {

constexpr int32_t kRate = 48000;
constexpr size_t kRingSlots = 4096;

struct Swept {
  const char *provider;
  const char *mix;
  const char *depth;
  const char *rate;
  const char *feedback;
  const char *delay;  // the chorus only
};
const Swept kChorus{"Chorus Filter", "Chorus Mix",      "Chorus Depth",
                    "Chorus Rate",   "Chorus Feedback", "Chorus Delay"};
const Swept kFlange{"Flange Filter",    "Flange Mix",      "Flange Depth",
                    "Flange SweepRate", "Flange Feedback", nullptr};

// A ramp rising by 65536 per value, wrapping at 2^32. Every value is exact
// as a float, and linear interpolation between two neighbours a and a + 65536
// at fraction f gives exactly a + f.
std::vector<int32_t> ramp(size_t n) {
  std::vector<int32_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<int32_t>(static_cast<uint32_t>(i) << 16);
  return v;
}

std::vector<int32_t> noise(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int32_t> d(-(1 << 24), 1 << 24);
  std::vector<int32_t> v(n);
  for (auto &x : v) x = d(gen);
  return v;
}

// Only the interpolated copy, nothing fed back.
void wet_only(Rig &rig, const Swept &p) {
  rig.set(p.mix, 1.0f);
  rig.set(p.feedback, 0.0f);
}

// The 16.16 read position p of each value, from a wet-only run over the
// ramp: the copy is the ramp 4097 - p values late, so out_i - ramp_(i-4097)
// is p exactly (its whole part modulo the ring). Once per 65536 values the
// two taps straddle the ramp's wrap and that value tells nothing; it is
// marked invalid (its step to both neighbours is off).
struct Trace {
  std::vector<uint32_t> pos;
  std::vector<bool> valid;
  size_t invalid = 0;
  size_t bad_steps = 0;  // neighbouring valid values not one step apart
  struct Turn {
    size_t index;
    uint32_t pos;
    bool top;
  };
  std::vector<Turn> turns;
};

Trace trace(const std::vector<int32_t> &out, uint32_t step, size_t from = kRingSlots) {
  const size_t n = out.size();
  Trace t;
  t.pos.assign(n, 0);
  t.valid.assign(n, false);
  for (size_t i = from; i < n; ++i)
    t.pos[i] = static_cast<uint32_t>(out[i]) - (static_cast<uint32_t>(i - 4097) << 16);
  auto one_step = [&](size_t i) {  // between i - 1 and i
    const uint32_t d = t.pos[i] - t.pos[i - 1];
    return d == step || d == 0u - step;
  };
  for (size_t i = from + 1; i + 1 < n; ++i) {
    t.valid[i] = one_step(i) || one_step(i + 1);
    if (!t.valid[i]) ++t.invalid;
  }
  for (size_t i = from + 2; i + 1 < n; ++i)
    if (t.valid[i] && t.valid[i - 1] && !one_step(i)) ++t.bad_steps;
  // A turn: the values either side read the same position. The turning
  // position itself continues the direction before it (it is taken from
  // there, as at a lower bound of 0 its taps are the ring's two ends).
  for (size_t i = from + 3; i + 1 < n; ++i) {
    if (!(t.valid[i - 2] && t.valid[i - 1] && t.valid[i + 1]) || t.pos[i + 1] != t.pos[i - 1]) continue;
    const uint32_t before = t.pos[i - 1] - t.pos[i - 2];
    t.turns.push_back({i, t.pos[i - 1] + before, before == step});
  }
  return t;
}

uint32_t fixed(uint32_t whole, uint32_t fraction) { return whole << 16 | fraction; }

TEST(SweptDelay, ReadPositionFollowsTheTriangle) {
  struct TurnAt {
    size_t first;  // value index of the first turn
    uint32_t whole, fraction;
  };
  struct Case {
    const char *label;
    const Swept &p;
    int32_t rate;
    std::vector<std::pair<const char * Swept::*, float>> settings;
    uint32_t step;
    uint32_t middle;  // whole part at the start
    TurnAt top, bottom;
    size_t cycle;
    size_t run;
  };
  const Case cases[] = {
      // Defaults: delay and depth 960 values each, bounds 3132 and 2172;
      // 3.63 s per cycle.
      {"chorus defaults",
       kChorus,
       kRate,
       {},
       721,
       2652,
       {43631, 3132, 671},
       {130802, 2172, 64940},
       174342,
       225000},
      // Depth 288 values, bounds 4094 and 3806; 5.98 s per cycle.
      {"flange defaults",
       kFlange,
       kRate,
       {},
       131,
       3950,
       {72040, 4094, 56},
       {215620, 3806, 65444},
       287160,
       365000},
      // 1 ms at 2500 Hz is 2.5 values, rounded to even: 2 each, bounds 4090
      // and 4088 (4089 and 4086 had it rounded up); rate 50 is step 3277.
      {"chorus ties",
       kChorus,
       2500,
       {{&Swept::rate, 50.0f}, {&Swept::delay, 1.0f}, {&Swept::depth, 1.0f}},
       3277,
       4089,
       {20, 4090, 4},
       {41, 4088, 62259},
       42,
       6000},
      {"flange ties",
       kFlange,
       2500,
       {{&Swept::rate, 10.0f}, {&Swept::depth, 1.0f}},
       655,
       4093,
       {101, 4094, 619},
       {203, 4092, 64881},
       204,
       6000},
      // A depth past the ring: lower bound 0, where the taps are the newest
      // and the oldest slot.
      {"chorus full ring",
       kChorus,
       kRate,
       {{&Swept::rate, 50.0f}, {&Swept::depth, 1000.0f}},
       3277,
       1566,
       {31319, 3132, 2987},
       {93937, 0, 62553},
       125236,
       160000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    Rig rig(c.p.provider, c.rate, false);
    wet_only(rig, c.p);
    for (const auto &[field, value] : c.settings) rig.set(c.p.*field, value);
    const auto out = rig.run(ramp(c.run), 1000);
    const Trace t = trace(out, c.step);
    EXPECT_EQ(t.bad_steps, 0u) << "every move is one step";
    EXPECT_LE(t.invalid, c.run / 65536 + 3);

    // From the middle towards shorter delays, one step per value.
    for (size_t i = kRingSlots + 1; i < std::min(c.top.first, c.run); ++i)
      if (t.valid[i]) {
        ASSERT_EQ(t.pos[i], (c.middle << 16) + i * c.step) << i;
      }

    // Turns alternate at fixed positions, a cycle apart.
    ASSERT_GE(t.turns.size(), 3u);
    bool saw_first_top = false, saw_first_bottom = false;
    for (size_t k = 0; k < t.turns.size(); ++k) {
      const auto &turn = t.turns[k];
      SCOPED_TRACE(turn.index);
      if (k > 0) {
        EXPECT_NE(turn.top, t.turns[k - 1].top);
      }
      const TurnAt &at = turn.top ? c.top : c.bottom;
      EXPECT_EQ(turn.pos, fixed(at.whole, at.fraction));
      EXPECT_TRUE(turn.index >= at.first && (turn.index - at.first) % c.cycle == 0);
      saw_first_top |= turn.index == c.top.first;
      saw_first_bottom |= turn.index == c.bottom.first;
    }
    EXPECT_TRUE(saw_first_top || c.top.first < kRingSlots);
    EXPECT_TRUE(saw_first_bottom || c.bottom.first < kRingSlots);
  }
}

TEST(SweptDelay, StepFollowsTheRate) {
  struct Case {
    const Swept &p;
    float rate;
    uint32_t step;  // rate * 65.536, rounded
  };
  const Case cases[] = {
      {kChorus, 11.0f, 721}, {kChorus, 50.0f, 3277}, {kChorus, 0.0f, 1},  // stored as 0.0099999998
      {kChorus, 0.01f, 1},   {kFlange, 2.0f, 131},   {kFlange, 10.0f, 655},
      {kFlange, 0.005f, 1},  {kFlange, 7.5f, 492},  // 491.52
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.p.provider) + " " + std::to_string(c.rate));
    Rig rig(c.p.provider, kRate, false);
    wet_only(rig, c.p);
    rig.set(c.p.rate, c.rate);
    const auto out = rig.run(ramp(6000));
    const Trace t = trace(out, c.step);
    EXPECT_EQ(t.invalid, 0u);
    EXPECT_EQ(t.bad_steps, 0u);
    EXPECT_EQ(t.pos[5000] - t.pos[4500], 500 * c.step);
  }
}

// Where the sweep cannot move, the read position stands still, alternating
// between its start and one step above it.
TEST(SweptDelay, StandingSweeps) {
  struct Case {
    const char *label;
    const Swept &p;
    int32_t rate;
    float delay_ms;  // chorus only; < 0 leaves the default
    uint32_t whole;  // modulo the ring
    uint32_t step;
  };
  const Case cases[] = {
      // 9599 values of delay: the upper bound is -5507, the start -2753 (the
      // half of -5507 truncated towards zero), which the ring sees as slot 1343.
      {"chorus delay past the ring", kChorus, kRate, 199.98f, 1343, 721},
      // An output rate of 0: depth and delay of 0 values, both bounds at the top.
      {"chorus rate 0", kChorus, 0, -1.0f, 4092, 721},
      {"flange rate 0", kFlange, 0, -1.0f, 4094, 131},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    Rig rig(c.p.provider, c.rate, false);
    wet_only(rig, c.p);
    if (c.delay_ms >= 0) rig.set(c.p.delay, c.delay_ms);
    const auto out = rig.run(ramp(20000), 777);
    const Trace t = trace(out, c.step);
    EXPECT_LE(t.invalid, 2u);
    for (size_t i = kRingSlots + 1; i + 1 < out.size(); ++i)
      if (t.valid[i]) {
        ASSERT_EQ(t.pos[i], fixed(c.whole, i % 2 ? c.step : 0)) << i;
      }
  }
}

// Output rates the sweep's integer derivations cannot hold: every index stays
// in the ring and nothing is undefined (the sanitizer build checks both).
TEST(SweptDelay, ExtremeOutputRatesStayDefined) {
  for (const Swept *p : {&kChorus, &kFlange}) {
    for (int32_t rate : {INT32_MAX, -kRate, INT32_MIN, 0}) {
      SCOPED_TRACE(std::string(p->provider) + " " + std::to_string(rate));
      Rig rig(p->provider, rate, true);
      rig.set(p->depth, 1000.0f);
      if (p->delay) rig.set(p->delay, 200.0f);
      rig.set(p->feedback, 0.9f);
      const auto in = noise(2 * 10000, 3);
      const auto out = rig.run(in, 500);
      for (size_t i = 0; i < out.size(); i += 2) ASSERT_EQ(out[i], out[i + 1]);
      rig.set(p->depth, 1.0f);
      if (p->delay) rig.set(p->delay, 0.0f);
      rig.run(in, 500);
    }
  }
}

// An impulse through the swept delay: the dry part at once, then echoes split
// across two neighbouring values.
TEST(SweptDelay, ImpulseEchoes) {
  struct Case {
    const char *label;
    const Swept &p;
    float mix;
    float feedback;
    std::vector<std::pair<size_t, int32_t>> impulses;
    size_t length;
    std::vector<std::pair<size_t, int32_t>> nonzero;
  };
  const Case cases[] = {
      // The first echo where the taps meet slot 0: value 146 = 4096 - 3950,
      // weighted by the fractions 146 * 131 and 147 * 131; then each pass
      // about 146 values further, 0.7 times weaker.
      {"flange",
       kFlange,
       0.5f,
       0.7f,
       {{0, 1000001}},  // the dry half, 500000.5, rounds to even
       700,
       {{0, 500000},
        {146, 145920},
        {147, 353081},
        {292, 59619},
        {293, 187075},
        {294, 101908},
        {438, 36538},
        {439, 120025},
        {440, 78519},
        {441, 8452},
        {583, 4229},
        {584, 35357},
        {585, 79097},
        {586, 46559},
        {587, 4891}}},
      // Feedback -2 is stored as -0.89999998: each further pass inverted.
      {"chorus",
       kChorus,
       0.5f,
       -2.0f,
       {{0, 1000001}},
       4400,
       {{0, 500000},
        {1429, 360634},
        {1430, 133865},
        {2842, -86501},
        {2843, -267933},
        {2844, -85719},
        {4240, 50349},
        {4241, 185251},
        {4242, 131473},
        {4243, 24708}}},
      // Full scale with mix 0.2 pins the roundings: the dry part is stored as
      // the float 0.80000001 (2^26 times it is 53687092, not 53687091), the
      // ring holds floats and the interpolated copy keeps double precision.
      {"chorus roundings",
       kChorus,
       0.2f,
       0.9f,
       {{0, 1 << 26}},
       4400,
       {{0, 53687092},
        {1429, 9680691},
        {1430, 3593421},
        {2842, 2322001},
        {2843, 7192262},
        {2844, 2301004},
        {4240, 1351534},
        {4241, 4972787},
        {4242, 3529191},
        {4243, 663242}}},
      // A second impulse where the first echo is written: the ring takes
      // echo times feedback plus input, rounded to a float once.
      {"flange second impulse",
       kFlange,
       0.5f,
       0.7f,
       {{0, 62043432}, {147, 37521270}},
       450,
       {{0, 31021716},
        {146, 9053365},
        {147, 40666976},
        {292, 3698983},
        {293, 22594442},
        {294, 14058182},
        {438, 2266970},
        {439, 14196058},
        {440, 10560661},
        {441, 1165974}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    Rig rig(c.p.provider, kRate, false);
    rig.set(c.p.mix, c.mix);
    rig.set(c.p.feedback, c.feedback);
    std::vector<int32_t> in(c.length, 0);
    for (const auto &[at, value] : c.impulses) in[at] = value;
    const auto out = rig.run(in, 100);
    std::vector<std::pair<size_t, int32_t>> nonzero;
    for (size_t i = 0; i < out.size(); ++i)
      if (out[i] != 0) nonzero.emplace_back(i, out[i]);
    EXPECT_EQ(nonzero, c.nonzero);
  }
}

TEST(SweptDelay, MixEnds) {
  for (const Swept *p : {&kChorus, &kFlange}) {
    SCOPED_TRACE(p->provider);
    // A fresh ring is silent (the host fills new blocks with a loud pattern
    // here, so a ring left unzeroed would show).
    host::set_alloc_fill(0x4F);
    Rig wet(p->provider, kRate, false);
    host::set_alloc_fill(0xA5);
    wet.set(p->mix, 1.0f);
    const auto in = noise(60000, 11);
    const auto out = wet.run(in);
    for (size_t i = 0; i < 140; ++i) ASSERT_EQ(out[i], 0) << i;
    EXPECT_NE(out[1500], 0);

    // Mix 0 adds the dry input exactly, whatever runs in the ring.
    Rig dry(p->provider, kRate, false);
    dry.set(p->mix, 0.0f);
    dry.set(p->feedback, 0.9f);
    dry.set(p->rate, 50.0f);
    EXPECT_EQ(dry.run(in), in);
  }
}

TEST(SweptDelay, ParameterBounds) {
  struct Case {
    const char *param;
    float value;
    float stored;
  };
  struct Provider {
    const Swept &p;
    std::vector<std::pair<const char *, float>> defaults;
    std::vector<Case> cases;
  };
  const Provider providers[] = {
      {kChorus,
       {{"Chorus Mix", 0.5f},
        {"Chorus Depth", 20.0f},
        {"Chorus Rate", 11.0f},
        {"Chorus Feedback", 0.0f},
        {"Chorus Delay", 20.0f}},
       {{"Chorus Mix", 1.5f, 1.0f},
        {"Chorus Mix", -0.1f, 0.0f},
        {"Chorus Mix", 1.0f, 1.0f},
        {"Chorus Depth", 0.5f, 1.0f},
        {"Chorus Depth", 2000.0f, 1000.0f},
        {"Chorus Rate", 100.0f, 50.0f},
        {"Chorus Rate", 0.0f, 0.0099999998f},
        {"Chorus Rate", 0.0099999998f, 0.0099999998f},
        {"Chorus Feedback", 1.0f, 0.89999998f},
        {"Chorus Feedback", -2.0f, -0.89999998f},
        {"Chorus Feedback", -0.89999998f, -0.89999998f},
        {"Chorus Delay", -1.0f, 0.0f},
        {"Chorus Delay", 300.0f, 200.0f},
        {"Chorus Delay", 0.0f, 0.0f}}},
      {kFlange,
       {{"Flange Mix", 0.5f},
        {"Flange Depth", 6.0f},
        {"Flange SweepRate", 2.0f},
        {"Flange Feedback", 0.69999999f}},
       {{"Flange Mix", 2.0f, 1.0f},
        {"Flange Mix", -1.0f, 0.0f},
        {"Flange Depth", 0.0f, 1.0f},
        {"Flange Depth", 1001.0f, 1000.0f},
        {"Flange SweepRate", 20.0f, 10.0f},
        {"Flange SweepRate", 0.001f, 0.0099999998f},
        {"Flange SweepRate", 10.0f, 10.0f},
        {"Flange Feedback", 1.0f, 0.89999998f},
        {"Flange Feedback", -1.0f, -0.89999998f},
        {"Flange Feedback", 0.89999998f, 0.89999998f}}},
  };
  for (const Provider &pc : providers) {
    SCOPED_TRACE(pc.p.provider);
    Rig rig(pc.p.provider);
    for (const auto &[name, value] : pc.defaults) EXPECT_EQ(rig.get(name), value) << name;
    for (const Case &c : pc.cases) {
      SCOPED_TRACE(std::string(c.param) + " " + std::to_string(c.value));
      const float before = rig.get(c.param);
      EXPECT_EQ(host::bits_to_float(rig.set(c.param, c.value)), before);
      EXPECT_EQ(rig.get(c.param), c.stored);
    }
  }
  EXPECT_EQ(std::bit_cast<uint32_t>(0.89999998f), 0x3f666666u);
  EXPECT_EQ(std::bit_cast<uint32_t>(0.0099999998f), 0x3c23d70au);
}

// A set-preference call between two chunks of a ramp, against a run without
// it. A restart shows as the next value reading slot 0 (what the ring kept
// there: the ramp at 8192, the last value written to it), the write index
// starting again at 0, and the sweep from the middle again.
TEST(SweptDelay, WhichCallsRestartTheSweep) {
  struct Case {
    const Swept &p;
    const char *param;  // or null for `token`
    KezWord token;
    float value;
    bool restarts;
    uint32_t middle;
    uint32_t step;
  };
  const Case cases[] = {
      {kChorus, "Chorus Mix", 0, 1.0f, false, 0, 0},
      {kChorus, "Chorus Feedback", 0, 0.0f, false, 0, 0},
      {kChorus, nullptr, 5, 1.0f, false, 0, 0},
      {kChorus, nullptr, -1, 1.0f, false, 0, 0},
      {kChorus, "Chorus Depth", 0, 20.0f, true, 2652, 721},   // the same value
      {kChorus, "Chorus Rate", 0, 100.0f, true, 2652, 3277},  // clamped to 50
      {kChorus, "Chorus Delay", 0, 10.0f, true, 3132, 721},
      {kFlange, "Flange Mix", 0, 1.0f, false, 0, 0},
      {kFlange, "Flange Feedback", 0, 0.0f, false, 0, 0},
      {kFlange, nullptr, 4, 1.0f, false, 0, 0},
      {kFlange, nullptr, -1, 1.0f, false, 0, 0},
      {kFlange, "Flange Depth", 0, 6.0f, true, 3950, 131},
      {kFlange, "Flange SweepRate", 0, 20.0f, true, 3950, 655},  // clamped to 10
  };
  constexpr size_t kBefore = 10000, kAfter = 9000;
  const auto in = ramp(kBefore + kAfter);
  const std::span<const int32_t> first(in.data(), kBefore), second(in.data() + kBefore, kAfter);
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.p.provider) + " " + (c.param ? c.param : std::to_string(c.token)));
    Rig plain(c.p.provider, kRate, false);
    wet_only(plain, c.p);
    const auto expected = plain.run(in);

    Rig rig(c.p.provider, kRate, false);
    wet_only(rig, c.p);
    auto out = rig.run(first);
    std::vector<float> params;
    for (const auto &info : host::sample_params(rig.record)) params.push_back(rig.get(info.name));
    if (c.param != nullptr) {
      EXPECT_NE(rig.set(c.param, c.value), -1);
    } else {
      EXPECT_EQ(rig.api.set_sample_preference(rig.state, c.token, &c.value), -1);
      EXPECT_EQ(rig.api.sample_attribute(rig.state, c.token), -1);
      size_t k = 0;
      for (const auto &info : host::sample_params(rig.record)) EXPECT_EQ(rig.get(info.name), params[k++]);
    }
    const auto rest = rig.run(second);
    out.insert(out.end(), rest.begin(), rest.end());

    if (!c.restarts) {
      EXPECT_EQ(out, expected);
      continue;
    }
    EXPECT_EQ(out[kBefore], in[8192]);
    // With the write index at 1, the second value reads the slot the middle
    // position names, and its neighbour, at a fraction of one step.
    size_t written = c.middle;
    while (written + kRingSlots < kBefore) written += kRingSlots;
    EXPECT_EQ(static_cast<uint32_t>(out[kBefore + 1]), static_cast<uint32_t>(in[written]) + c.step);
    const Trace t = trace(out, c.step, kBefore + kRingSlots);
    size_t checked = 0;
    for (size_t i = kBefore + kRingSlots + 1; i + 1 < out.size(); ++i)
      if (t.valid[i]) {
        ASSERT_EQ(t.pos[i], (c.middle << 16) + (i - kBefore) * c.step) << i;
        ++checked;
      }
    EXPECT_GT(checked, kAfter - kRingSlots - 10);
  }
}

// Only the left value of a frame feeds the effect; its one result goes to
// both channels: a stereo run equals a mono run of the left channel, through
// turning points and many passes round the ring, in other chunk sizes.
TEST(SweptDelay, StereoFeedsTheLeftValueToBoth) {
  for (const Swept *p : {&kChorus, &kFlange}) {
    SCOPED_TRACE(p->provider);
    const size_t frames = 100000;
    const auto left = noise(frames, 5), right = noise(frames, 6);
    std::vector<int32_t> stereo_in(2 * frames);
    for (size_t i = 0; i < frames; ++i) stereo_in[2 * i] = left[i], stereo_in[2 * i + 1] = right[i];

    Rig mono(p->provider, kRate, false), stereo(p->provider, kRate, true);
    for (Rig *r : {&mono, &stereo}) {
      r->set(p->rate, 50.0f);  // turns within the run
      r->set(p->feedback, 0.5f);
    }
    const auto expected = mono.run(left, 1024);
    const auto out = stereo.run(stereo_in, 333);
    for (size_t i = 0; i < frames; ++i) {
      ASSERT_EQ(out[2 * i], expected[i]) << i;
      ASSERT_EQ(out[2 * i + 1], expected[i]) << i;
    }
  }
}

// A merge that copies a chosen number of values from a buffer.
struct CopyMerge {
  const int32_t *from;
  size_t values;
};
CopyMerge copy_merge;
int32_t KEZ_CALL copying_merge(const void **, KezWord, const void *, int32_t **scratch_cursor,
                               const void *scratch_end, KezWord, KezWord, KezWord, KezWord, KezWord, uint32_t,
                               int32_t) {
  const auto room = static_cast<size_t>(static_cast<const int32_t *>(scratch_end) - *scratch_cursor);
  const size_t n = std::min(copy_merge.values, room);
  std::copy_n(copy_merge.from, n, *scratch_cursor);
  *scratch_cursor += n;
  return 0;
}
const MixerTable kCopyTable = {nullptr, &copying_merge};

int32_t *call_with(Rig &rig, const int32_t *values, size_t n, int32_t *dest, size_t room, bool stereo) {
  copy_merge = {values, n};
  const void *cursor = values;
  int32_t *d = dest;
  EXPECT_EQ(rig.api.sample_process(rig.state, &cursor, 0, values + n, &d, dest + room, 0, 0, 0, 0, 0,
                                   &kCopyTable, stereo ? KEZ_OP_STEREO_DEST : 0u),
            0);
  return d;
}

// An empty chunk and a trailing odd value change nothing: neither is added
// and neither moves the sweep.
TEST(SweptDelay, EmptyChunkAndTrailingOddValue) {
  for (const Swept *p : {&kChorus, &kFlange}) {
    SCOPED_TRACE(p->provider);
    Rig rig(p->provider, kRate, true), plain(p->provider, kRate, true);
    for (Rig *r : {&rig, &plain}) {
      r->set(p->rate, 50.0f);
      r->set(p->mix, 0.75f);
    }
    const auto in = noise(2 * 3000, 9);
    const auto expected = plain.run(in);

    std::vector<int32_t> dest(2 * 3000 + 1, 0);
    dest[7] = 77;  // behind the odd value: sentinel
    EXPECT_EQ(call_with(rig, in.data(), 0, dest.data(), 64, true), dest.data()) << "count 0";
    std::vector<int32_t> odd(in.begin(), in.begin() + 7);
    odd[6] = 1 << 30;  // the trailing value: never read
    EXPECT_EQ(call_with(rig, odd.data(), 7, dest.data(), 64, true), dest.data() + 7);
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(dest[i], expected[i]) << i;
    EXPECT_EQ(dest[6], 0) << "the trailing odd value is left alone";
    EXPECT_EQ(dest[7], 77);

    // The sweep went three frames on, not four.
    std::vector<int32_t> later(dest.size(), 0);
    call_with(rig, in.data() + 6, in.size() - 6, later.data(), in.size() - 6, true);
    for (size_t i = 0; i + 6 < in.size(); ++i) ASSERT_EQ(later[i], expected[i + 6]) << i;
  }
}

TEST(SweptDelay, NoAllocationWhileProcessing) {
  for (const Swept *p : {&kChorus, &kFlange}) {
    for (bool stereo : {false, true}) {
      Rig rig(p->provider, kRate, stereo);
      const auto in = noise(stereo ? 40000 : 20000, 1);
      const auto before = host::alloc_stats();
      rig.run(in, 256);
      rig.set(p->depth, 100.0f);
      rig.run(in, 999);
      EXPECT_EQ(host::alloc_stats().alloc_calls, before.alloc_calls) << p->provider;
    }
  }
}

// The ring is a second block: it is released with the state, and an open
// that cannot have it fails like one that cannot have the state.
TEST(SweptDelay, RingAllocation) {
  for (const Swept *p : {&kChorus, &kFlange}) {
    SCOPED_TRACE(p->provider);
    LeakCheck leaks;
    auto a = api(p->provider);
    a.startup();
    const DriverHandle driver = host::create_driver(kRate, 3);
    int32_t buffer[64];
    void *d = a.open_driver(driver, buffer, sizeof buffer);
    ASSERT_NE(d, nullptr);
    const auto open = host::alloc_stats();

    void *s = a.open_sample(d, 1);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(host::alloc_stats().live_blocks, open.live_blocks + 2);
    a.close_sample(s);
    EXPECT_EQ(host::alloc_stats().live_blocks, open.live_blocks);

    for (uint64_t nth : {1, 2}) {
      SCOPED_TRACE(nth);
      a.shutdown();  // a start-up from 0 empties the text: the failure must set it
      a.startup();
      host::fail_nth_allocation(nth);
      EXPECT_EQ(a.open_sample(d, 1), nullptr);
      host::clear_fault_injection();
      ASSERT_NE(a.error(), nullptr);
      EXPECT_STREQ(a.error(), "Out of memory");
      EXPECT_EQ(host::alloc_stats().live_blocks, open.live_blocks);
      EXPECT_EQ(host::alloc_stats().live_bytes, open.live_bytes);
    }
    host::fail_allocations_of_size(16384);
    EXPECT_EQ(a.open_sample(d, 1), nullptr) << "the ring is 4096 floats";
    host::clear_fault_injection();
    EXPECT_EQ(host::alloc_stats().live_blocks, open.live_blocks);

    a.close_driver(d);
    a.shutdown();
    host::destroy_driver(driver);
  }
}

}  // namespace
}  // namespace kez::test
