// The engine's file job and host mode through the C interface: kez_apply_file
// writes exactly what `kezfx apply` writes for the same chain and options,
// in either mode; a host-mode chain driven block by block gives the
// host-mode job's values, its latency later, however the blocks are split;
// and every refusal of the two has its status.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "engine_support.h"
#include "kez/engine.h"

namespace kez::engine::test {
namespace {

namespace fs = std::filesystem;

constexpr int kRate = 44100;

class FileJob : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kez-file-job-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string file(const std::string &name) const { return (dir_ / name).string(); }

  void write_floats(const std::string &name, uint32_t channels, const std::vector<float> &values) const {
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = static_cast<int>(channels);
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE *f = sf_open(file(name).c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    sf_writef_float(f, values.data(), static_cast<sf_count_t>(values.size() / channels));
    sf_close(f);
  }
  std::vector<double> read_values(const std::string &name) const {
    SF_INFO info{};
    SNDFILE *f = sf_open(file(name).c_str(), SFM_READ, &info);
    EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
    if (f == nullptr) return {};
    std::vector<double> v(static_cast<size_t>(info.frames * info.channels));
    sf_readf_double(f, v.data(), info.frames);
    sf_close(f);
    return v;
  }
  std::string bytes(const std::string &name) const {
    std::ifstream in(file(name), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // kezfx's apply, run in the folder: its messages, after "exit N: " when it fails.
  std::string kezfx(const std::string &words) const {
    const std::string command =
        "cd '" + dir_.string() + "' && '" KEZFX_PATH "' apply " + words + " 2>kezfx.err";
    const int status = std::system(command.c_str());
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return (code == 0 ? "" : "exit " + std::to_string(code) + ": ") + bytes("kezfx.err");
  }

  fs::path dir_;
};

// A chain to describe the job: effects and settings, no mode of its own.
// The frames a run end takes of a stereo chain fed `values` and then
// silence of the same length, block after block, until it is reached.
uint64_t frames_until_the_end(kez_chain *chain, kez_run_end *end, std::vector<float> in) {
  std::vector<double> out(in.size());
  uint64_t frames = 0;
  while (!kez_run_end_reached(end)) {
    if (kez_chain_process_exact(chain, in.data(), out.data(), in.size() / 2) != KEZ_OK) break;
    size_t taken = 0;
    if (kez_run_end_take(end, out.data(), in.size() / 2, &taken) != KEZ_OK) break;
    frames += taken;
    std::fill(in.begin(), in.end(), 0.0f);
  }
  EXPECT_TRUE(kez_run_end_reached(end)) << "a call failed before the end";
  return frames;
}

struct Description {
  kez_chain *chain = nullptr;
  explicit Description(uint32_t channels, kez_mode mode = KEZ_MODE_STUDIO) {
    kez_chain_config config;
    kez_chain_config_init(&config);
    config.channels = channels;
    config.rate = kRate;
    config.mode = mode;
    EXPECT_EQ(kez_chain_create(&config, &chain), KEZ_OK);
  }
  ~Description() { kez_chain_destroy(chain); }
  uint32_t add(const char *effect, kez_layout layout = KEZ_LAYOUT_DEFAULT) {
    uint32_t stage = 0;
    EXPECT_EQ(kez_chain_add_effect(chain, effect, layout, &stage), KEZ_OK) << kez_chain_last_error(chain);
    return stage;
  }
  void set(uint32_t stage, const char *param, float value) {
    EXPECT_EQ(kez_chain_set_param(chain, stage, param, value, nullptr), KEZ_OK)
        << kez_chain_last_error(chain);
  }
};

kez_file_result fresh_result() {
  kez_file_result r{};
  r.size = sizeof r;
  return r;
}

// The same chain and options through kez_apply_file and kezfx: the same
// bytes, in studio and in host mode, whatever the options.
TEST_F(FileJob, ApplyFileWritesWhatKezfxApplyWrites) {
  write_floats("in.wav", 2, noise(30000, 2, 24));
  struct Case {
    const char *words;  // kezfx's options; the chain follows
    kez_mode mode;
    double rate;
    const char *encoding;
    const char *type;
    double gain_db;
    int normalize;
    const char *tail;
    int dither;
    uint64_t seed;
  };
  const Case cases[] = {
      {"", KEZ_MODE_STUDIO, 0, nullptr, nullptr, 0, 0, nullptr, 0, 0},
      {"-e 24 -g -4.5", KEZ_MODE_STUDIO, 0, "24", nullptr, -4.5, 0, nullptr, 0, 0},
      {"--norm --tail 0.3 -r 48000", KEZ_MODE_STUDIO, 48000, nullptr, nullptr, 0, 1, "0.3", 0, 0},
      {"--dither --seed 99 -t flac", KEZ_MODE_STUDIO, 0, nullptr, "flac", 0, 0, nullptr, 1, 99},
      {"-e mix --tail auto", KEZ_MODE_STUDIO, 0, "mix", nullptr, 0, 0, "auto", 0, 0},
      {"--host", KEZ_MODE_HOST, 0, nullptr, nullptr, 0, 0, nullptr, 0, 0},
      {"--host -e float -g 3 -r 22050", KEZ_MODE_HOST, 22050, "float", nullptr, 3, 0, nullptr, 0, 0},
      {"--host --norm -e 24", KEZ_MODE_HOST, 0, "24", nullptr, 0, 1, nullptr, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.words);
    Description d(2);
    d.set(d.add("highpass"), "cutoff", 150.0f);
    const uint32_t chorus = d.add("chorus", KEZ_LAYOUT_STEREO);
    d.set(chorus, "depth", 30.0f);
    d.set(chorus, "Chorus Mix", 0.3f);
    d.set(d.add("mono-delay"), "time", 40.0f);
    kez_file_options o;
    kez_file_options_init(&o);
    o.mode = c.mode;
    o.rate = c.rate;
    o.encoding = c.encoding;
    o.type = c.type;
    o.gain_db = c.gain_db;
    o.normalize = c.normalize;
    o.tail = c.tail;
    o.dither = c.dither;
    o.seed = c.seed;
    kez_file_result r = fresh_result();
    ASSERT_EQ(kez_apply_file(file("in.wav").c_str(), file("c.wav").c_str(), d.chain, &o, &r), KEZ_OK)
        << r.error;
    const std::string chain =
        c.mode == KEZ_MODE_HOST
            ? "highpass cutoff=150 chorus depth=30 mix=0.3 mono-delay time=40"
            : "highpass cutoff=150 chorus layout=stereo depth=30 mix=0.3 mono-delay time=40";
    ASSERT_EQ(kezfx(std::string(c.words) + " in.wav k.wav " + chain), "");
    EXPECT_TRUE(bytes("c.wav") == bytes("k.wav"));
    EXPECT_GT(r.frames, 30000u);
  }
}

// Warnings reach the callback, one line each; a failure's message is the
// result's; nothing is left of a failed output.
TEST_F(FileJob, ApplyFileSaysWhatKezfxSays) {
  write_floats("in.wav", 1, noise(4000, 1, 0));
  Description d(1);
  d.set(d.add("chorus"), "depth", 5000.0f);
  kez_file_options o;
  kez_file_options_init(&o);
  std::vector<std::string> lines;
  o.message = [](void *context, const char *line) {
    static_cast<std::vector<std::string> *>(context)->push_back(line);
  };
  o.context = &lines;
  kez_file_result r = fresh_result();
  ASSERT_EQ(kez_apply_file(file("in.wav").c_str(), file("out.wav").c_str(), d.chain, &o, &r), KEZ_OK);
  EXPECT_EQ(lines, std::vector<std::string>{"chorus: depth=5000 is out of range; stored 1000"});
  EXPECT_STREQ(r.error, "");

  r = fresh_result();
  EXPECT_EQ(kez_apply_file(file("none.wav").c_str(), file("out2.wav").c_str(), d.chain, &o, &r), KEZ_E_FILE);
  EXPECT_NE(std::string(r.error).find("cannot read"), std::string::npos) << r.error;
  EXPECT_FALSE(fs::exists(file("out2.wav")));
}

TEST_F(FileJob, ApplyFileRefusals) {
  write_floats("in.wav", 1, noise(1000, 1, 0));
  Description d(1);
  d.add("highpass");
  const std::string in = file("in.wav"), out = file("out.wav");
  struct Case {
    const char *what;
    void (*change)(kez_file_options &);
    kez_status status;
  };
  const Case cases[] = {
      {"a mode there is not", [](kez_file_options &o) { o.mode = static_cast<kez_mode>(7); },
       KEZ_E_BAD_ARGUMENT},
      {"a rate out of range", [](kez_file_options &o) { o.rate = 500; }, KEZ_E_BAD_ARGUMENT},
      {"a fraction of a rate", [](kez_file_options &o) { o.rate = 44100.5; }, KEZ_E_BAD_ARGUMENT},
      {"three channels", [](kez_file_options &o) { o.channels = 3; }, KEZ_E_BAD_ARGUMENT},
      {"an unknown encoding", [](kez_file_options &o) { o.encoding = "12"; }, KEZ_E_BAD_ARGUMENT},
      {"a gain with normalizing", [](kez_file_options &o) { o.gain_db = 1, o.normalize = 1; },
       KEZ_E_BAD_ARGUMENT},
      {"a tail of no form", [](kez_file_options &o) { o.tail = "soon"; }, KEZ_E_BAD_ARGUMENT},
      {"dither in host mode", [](kez_file_options &o) { o.mode = KEZ_MODE_HOST, o.dither = 1; },
       KEZ_E_BAD_ARGUMENT},
      {"dither at 24 bits", [](kez_file_options &o) { o.encoding = "24", o.dither = 1; }, KEZ_E_BAD_ARGUMENT},
      {"the host's resampler in studio mode", [](kez_file_options &o) { o.host_resampler = 1; },
       KEZ_E_BAD_ARGUMENT},
      {"a chunk of no frames", [](kez_file_options &o) { o.period_frames = 0; }, KEZ_E_BAD_ARGUMENT},
      {"options of an unknown size", [](kez_file_options &o) { o.size = 8; }, KEZ_E_BAD_ARGUMENT},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    kez_file_options o;
    kez_file_options_init(&o);
    c.change(o);
    kez_file_result r = fresh_result();
    EXPECT_EQ(kez_apply_file(in.c_str(), out.c_str(), d.chain, &o, &r), c.status);
    EXPECT_NE(r.error[0], '\0');
    EXPECT_FALSE(fs::exists(out));
  }
  kez_file_options o;
  kez_file_options_init(&o);
  kez_file_result r = fresh_result();
  EXPECT_EQ(kez_apply_file(in.c_str(), in.c_str(), d.chain, &o, &r), KEZ_E_BAD_ARGUMENT);
  EXPECT_NE(std::string(r.error).find("its own output"), std::string::npos) << r.error;
  int not_a_chain = 0;
  EXPECT_EQ(kez_apply_file(in.c_str(), out.c_str(), reinterpret_cast<kez_chain *>(&not_a_chain), &o, &r),
            KEZ_E_BAD_HANDLE);
  EXPECT_EQ(kez_apply_file(nullptr, out.c_str(), d.chain, &o, &r), KEZ_E_BAD_ARGUMENT);
  EXPECT_EQ(kez_apply_file(in.c_str(), out.c_str(), d.chain, nullptr, &r), KEZ_E_BAD_ARGUMENT);
  r.size = 4;
  EXPECT_EQ(kez_apply_file(in.c_str(), out.c_str(), d.chain, &o, &r), KEZ_E_BAD_ARGUMENT);
  EXPECT_EQ(kez_apply_file(in.c_str(), out.c_str(), d.chain, &o, nullptr), KEZ_OK);
}

// ---- host-mode chains

// A host-mode chain, block by block, against the host-mode job on the same
// input: its output `latency` frames later, the same values, for every
// stage and layout the module has, at its defaults and at a second
// setting, whatever the blocks.
class HostChains : public FileJob, public ::testing::WithParamInterface<StageCase> {};

TEST_P(HostChains, BlockByBlockGiveTheHostJobsValues) {
  const StageCase &c = GetParam();
  if (c.layout == KEZ_LAYOUT_DUAL) GTEST_SKIP() << "host mode plays the module's own layouts";
  const size_t frames = 9000;
  const std::vector<float> input = noise(frames, c.channels, 16, c.effect + 3);
  write_floats("in.wav", c.channels, input);
  for (const bool defaults : {true, false}) {
    SCOPED_TRACE(defaults ? "defaults" : "second setting");
    Description d(c.channels, KEZ_MODE_HOST);
    const uint32_t stage = d.add(c.short_name.c_str());
    if (!defaults)
      for (const auto &[symbol, value] : second_setting(c.effect, kRate)) d.set(stage, symbol.c_str(), value);
    kez_file_options o;
    kez_file_options_init(&o);
    o.mode = KEZ_MODE_HOST;
    o.encoding = "mix";
    o.tail = "0";
    ASSERT_EQ(kez_apply_file(file("in.wav").c_str(), file("job.wav").c_str(), d.chain, &o, nullptr), KEZ_OK);
    const std::vector<double> expected = read_values("job.wav");
    ASSERT_EQ(expected.size(), input.size());

    uint32_t latency = 0;
    ASSERT_EQ(kez_chain_latency(d.chain, &latency), KEZ_OK);
    std::vector<float> padded = input;
    padded.resize(input.size() + size_t{latency} * c.channels, 0.0f);
    std::mt19937 rng(c.effect);
    for (const size_t block : {size_t{1}, size_t{7}, size_t{512}, size_t{0}}) {
      SCOPED_TRACE(block == 0 ? "random blocks" : "blocks of " + std::to_string(block));
      ASSERT_EQ(kez_chain_reset(d.chain), KEZ_OK);
      std::vector<double> out(padded.size());
      for (size_t at = 0; at < padded.size() / c.channels;) {
        size_t n = block != 0 ? block : std::uniform_int_distribution<size_t>(0, 900)(rng);
        n = std::min(n, padded.size() / c.channels - at);
        ASSERT_EQ(kez_chain_process_exact(d.chain, padded.data() + at * c.channels,
                                          out.data() + at * c.channels, n),
                  KEZ_OK);
        at += n;
      }
      EXPECT_TRUE(std::all_of(out.begin(), out.begin() + size_t{latency} * c.channels,
                              [](double v) { return v == 0; }));
      const std::vector<double> got(out.begin() + size_t{latency} * c.channels, out.end());
      EXPECT_EQ(first_difference(got, expected), "");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Effects, HostChains, ::testing::ValuesIn(every_stage()),
                         [](const auto &info) { return info.param.label(); });

// A reader gives a file's floats, block by block, as the job reads them,
// and refuses a cut file at its end.
TEST_F(FileJob, AReaderGivesTheFilesFloats) {
  std::vector<float> values(2 * 3001);
  std::mt19937 random(5);
  for (float &v : values) v = std::uniform_real_distribution<float>(-0.5f, 0.5f)(random);
  write_floats("in.wav", 2, values);
  kez_reader *reader = nullptr;
  char error[256];
  ASSERT_EQ(kez_reader_open(file("in.wav").c_str(), &reader, error, sizeof error), KEZ_OK) << error;
  kez_reader_info info{};
  EXPECT_EQ(kez_reader_info_of(reader, &info), KEZ_E_BAD_ARGUMENT);  // no size
  info.size = sizeof info;
  ASSERT_EQ(kez_reader_info_of(reader, &info), KEZ_OK);
  EXPECT_EQ(info.rate, kRate);
  EXPECT_EQ(info.channels, 2u);
  EXPECT_TRUE(info.frames_known);
  EXPECT_EQ(info.frames, 3001u);
  std::vector<float> got, block(2 * 1000);
  for (size_t n = 1; n > 0;) {
    ASSERT_EQ(kez_reader_read(reader, block.data(), 1000, &n), KEZ_OK) << kez_reader_last_error(reader);
    got.insert(got.end(), block.begin(), block.begin() + static_cast<ptrdiff_t>(2 * n));
  }
  EXPECT_EQ(got, values);
  kez_reader_close(reader);

  const std::string whole = bytes("in.wav");
  std::ofstream(file("cut.wav"), std::ios::binary) << whole.substr(0, whole.size() - 800);
  ASSERT_EQ(kez_reader_open(file("cut.wav").c_str(), &reader, error, sizeof error), KEZ_OK) << error;
  size_t n = 0;
  kez_status last = KEZ_OK;
  do last = kez_reader_read(reader, block.data(), 1000, &n);
  while (last == KEZ_OK && n > 0);
  EXPECT_EQ(last, KEZ_E_FILE);
  EXPECT_NE(std::string(kez_reader_last_error(reader)).find("ends early: read 2901 of 3001 frames"),
            std::string::npos)
      << kez_reader_last_error(reader);
  EXPECT_EQ(kez_reader_read(reader, block.data(), 1000, &n), KEZ_OK);  // the end, once said
  EXPECT_EQ(n, 0u);
  kez_reader_close(reader);

  EXPECT_EQ(kez_reader_open(file("none.wav").c_str(), &reader, error, sizeof error), KEZ_E_FILE);
  EXPECT_EQ(reader, nullptr);
  EXPECT_NE(std::string(error).find("none.wav"), std::string::npos) << error;
  EXPECT_EQ(kez_reader_open(nullptr, &reader, nullptr, 0), KEZ_E_BAD_ARGUMENT);
  EXPECT_EQ(kez_reader_read(nullptr, block.data(), 1, &n), KEZ_E_BAD_HANDLE);
  kez_reader_close(nullptr);
}

// A run end gives the job's length: a chain run over the input and then
// silence, judged by it, has as many frames as kez_apply_file writes, for
// a ring-out, a fixed tail and none.
TEST_F(FileJob, ARunEndEndsWhereTheJobEnds) {
  std::vector<float> values(2 * 5000);
  std::mt19937 random(6);
  for (float &v : values) v = std::uniform_real_distribution<float>(-0.4f, 0.4f)(random);
  write_floats("in.wav", 2, values);
  Description d(2);
  d.set(d.add("mono-delay"), "time", 150.0f);
  d.add("highpass");
  for (const char *tail : {"auto", "0.2", "0", ""}) {
    kez_file_options options;
    kez_file_options_init(&options);
    options.tail = tail;
    kez_file_result result = fresh_result();
    ASSERT_EQ(kez_apply_file(file("in.wav").c_str(), file("out.wav").c_str(), d.chain, &options, &result),
              KEZ_OK)
        << result.error;
    kez_run_end *end = nullptr;
    ASSERT_EQ(kez_run_end_create(d.chain, kRate, 2, tail, &end), KEZ_OK);
    ASSERT_EQ(kez_chain_reset(d.chain), KEZ_OK);
    ASSERT_EQ(kez_run_end_input_ended(end, 5000), KEZ_OK);
    const uint64_t frames = frames_until_the_end(d.chain, end, values);
    EXPECT_EQ(frames, result.frames) << "tail '" << tail << "'";
    kez_run_end_destroy(end);
  }
  kez_run_end *end = nullptr;
  EXPECT_EQ(kez_run_end_create(d.chain, kRate, 2, "forever", &end), KEZ_E_BAD_ARGUMENT);
  EXPECT_EQ(kez_run_end_create(d.chain, 44100.5, 2, "0", &end), KEZ_E_BAD_RATE);
  EXPECT_EQ(kez_run_end_create(d.chain, kRate, 3, "0", &end), KEZ_E_BAD_CHANNELS);
  EXPECT_EQ(kez_run_end_create(nullptr, kRate, 2, "0", &end), KEZ_E_BAD_HANDLE);
  EXPECT_EQ(end, nullptr);
  EXPECT_EQ(kez_run_end_input_ended(nullptr, 1), KEZ_E_BAD_HANDLE);
  EXPECT_FALSE(kez_run_end_reached(nullptr));
  kez_run_end_destroy(nullptr);
  EXPECT_STREQ(kez_type_extension("flac"), ".flac");
  EXPECT_STREQ(kez_type_extension("AIFF"), ".aiff");
  EXPECT_EQ(kez_type_extension("mp9"), nullptr);
}

// With edit stages, a run end judges the effects after the last one that
// ends the signal, as the job does: a delay's ring-out after a gain, none
// for a delay cut by a fade-out.
TEST_F(FileJob, ARunEndJudgesTheEffectsAfterTheLastEditThatEndsTheSignal) {
  std::vector<float> values(2 * 5000);
  std::mt19937 random(7);
  for (float &v : values) v = std::uniform_real_distribution<float>(-0.4f, 0.4f)(random);
  write_floats("in.wav", 2, values);
  kez_edit gain, fade;
  kez_edit_init(&gain, KEZ_EDIT_GAIN);
  gain.db = -3;
  kez_edit_init(&fade, KEZ_EDIT_FADE);
  fade.times[1] = {0.01, 0};
  for (const kez_edit *edit : {&gain, &fade}) {
    Description d(2);
    d.set(d.add("mono-delay"), "time", 150.0f);
    ASSERT_EQ(kez_chain_add_edit(d.chain, edit, nullptr), KEZ_OK);
    d.add("highpass");
    kez_file_options options;
    kez_file_options_init(&options);
    kez_file_result result = fresh_result();
    ASSERT_EQ(kez_apply_file(file("in.wav").c_str(), file("out.wav").c_str(), d.chain, &options, &result),
              KEZ_OK)
        << result.error;
    kez_run_end *end = nullptr;
    ASSERT_EQ(kez_run_end_create(d.chain, kRate, 2, "", &end), KEZ_OK);  // the default, as the job has it
    ASSERT_EQ(kez_chain_reset(d.chain), KEZ_OK);
    ASSERT_EQ(kez_chain_set_length(d.chain, 5000), KEZ_OK);
    ASSERT_EQ(kez_run_end_input_ended(end, 5000), KEZ_OK);
    const uint64_t frames = frames_until_the_end(d.chain, end, values);
    kez_run_end_destroy(end);
    EXPECT_EQ(frames, result.frames) << (edit == &fade ? "fade" : "gain");
    if (edit == &fade)
      EXPECT_EQ(frames, 5000u) << "nothing after the fade-out rings";
    else
      EXPECT_GT(frames, 5000u) << "the delay rings out after the gain";
  }
}

TEST(HostChain, WhatTheHostCannotDoIsRefused) {
  kez_chain_config config;
  kez_chain_config_init(&config);
  config.mode = KEZ_MODE_HOST;
  kez_chain *chain = nullptr;
  const kez_allocator heap{[](void *, size_t n) { return std::malloc(n); },
                           [](void *, void *p) { std::free(p); }, nullptr};
  config.allocator = &heap;
  EXPECT_EQ(kez_chain_create(&config, &chain), KEZ_E_UNSUPPORTED);
  config.allocator = nullptr;
  config.rate = 44100.5;
  EXPECT_EQ(kez_chain_create(&config, &chain), KEZ_E_BAD_RATE);
  config.rate = 48000;
  config.channels = 3;
  EXPECT_EQ(kez_chain_create(&config, &chain), KEZ_E_BAD_CHANNELS);
  config.channels = 2;
  ASSERT_EQ(kez_chain_create(&config, &chain), KEZ_OK);
  uint32_t stage = 0;
  EXPECT_EQ(kez_chain_add_effect(chain, "chorus", KEZ_LAYOUT_DUAL, &stage), KEZ_E_BAD_LAYOUT);
  EXPECT_EQ(kez_chain_add_effect(chain, "chorus", KEZ_LAYOUT_MONO, &stage), KEZ_E_BAD_LAYOUT);
  EXPECT_EQ(kez_chain_add_effect(chain, "lagrangian-interpolator", KEZ_LAYOUT_DEFAULT, &stage),
            KEZ_E_NOT_A_STAGE);
  EXPECT_EQ(kez_chain_add_effect(chain, "nothing", KEZ_LAYOUT_DEFAULT, &stage), KEZ_E_UNKNOWN_EFFECT);
  EXPECT_EQ(kez_chain_add_effect(chain, nullptr, KEZ_LAYOUT_DEFAULT, &stage), KEZ_E_BAD_ARGUMENT);
  ASSERT_EQ(kez_chain_add_effect(chain, "Chorus Filter", KEZ_LAYOUT_DEFAULT, &stage), KEZ_OK);
  kez_stage_info info{};
  ASSERT_EQ(kez_chain_stage_info(chain, stage, &info), KEZ_OK);
  EXPECT_EQ(info.layout, KEZ_LAYOUT_STEREO);
  EXPECT_EQ(kez_chain_stage_info(chain, 1, &info), KEZ_E_BAD_STAGE);
  float stored = 0.0f, held = 0.0f;
  ASSERT_EQ(kez_chain_set_param(chain, stage, "depth", 5000.0f, &stored), KEZ_OK);
  EXPECT_EQ(stored, 1000.0f);
  ASSERT_EQ(kez_chain_get_param(chain, stage, "Chorus Depth", &held), KEZ_OK);
  EXPECT_EQ(held, 1000.0f);
  EXPECT_EQ(kez_chain_set_param(chain, stage, "nothing", 1.0f, &stored), KEZ_E_UNKNOWN_PARAMETER);
  EXPECT_EQ(kez_chain_set_param_token(chain, stage, 999, 1.0f, &stored), KEZ_E_UNKNOWN_PARAMETER);
  EXPECT_EQ(kez_chain_set_param(chain, 4, "depth", 1.0f, &stored), KEZ_E_BAD_STAGE);
  std::vector<float> block(2 * 64, 0.25f);
  ASSERT_EQ(kez_chain_process_interleaved(chain, block.data(), block.data(), 64), KEZ_OK);
  EXPECT_EQ(kez_chain_add_effect(chain, "highpass", KEZ_LAYOUT_DEFAULT, &stage), KEZ_E_UNSUPPORTED);
  EXPECT_NE(std::string(kez_chain_last_error(chain)), "");
  ASSERT_EQ(kez_chain_reset(chain), KEZ_OK);
  EXPECT_EQ(kez_chain_add_effect(chain, "highpass", KEZ_LAYOUT_DEFAULT, &stage), KEZ_OK);
  EXPECT_EQ(kez_chain_process_interleaved(chain, nullptr, block.data(), 64), KEZ_E_BAD_ARGUMENT);
  kez_chain_destroy(chain);
}

// Without a module to load, host mode says so (in a process of its own: the
// module stays loaded once it has been).
TEST(HostChain, NoModuleIsSaid) {
#if defined(KEZ_EMULATED)
  GTEST_SKIP() << "a process of its own would need the emulator";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("KEZ_MODULE", "/no/such/kezdsp.flt", 1);
        kez_chain_config config;
        kez_chain_config_init(&config);
        config.mode = KEZ_MODE_HOST;
        kez_chain *chain = nullptr;
        std::exit(kez_chain_create(&config, &chain) == KEZ_E_NO_MODULE ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kez::engine::test
