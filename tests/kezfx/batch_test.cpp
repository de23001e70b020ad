// Many files at once: `kezfx apply -o OUTDIR INPUT ... -- CHAIN` writes each
// input as the single-file apply writes it, a bad file fails alone, names
// that would collide are refused, and a stopped batch leaves nothing partial.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "kezfx/tool.h"

namespace kezfx::test {
namespace {

// The names in a folder, hidden ones included; none for a missing folder.
std::vector<std::string> names_in(const fs::path &folder) {
  std::vector<std::string> names;
  // With an error_code, a folder that cannot be opened gives an empty range instead of an
  // exception, so tests can poll before the output folder exists.
  std::error_code ec;
  for (const auto &e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
  // Directory order is unspecified; sorting lets callers compare whole listings with ==.
  std::sort(names.begin(), names.end());
  return names;
}

// Unfinished output is recognised by the hidden ".kezfx-" prefix. A missing folder counts as
// having none.
bool has_partial(const fs::path &folder) {
  const auto names = names_in(folder);
  return std::any_of(names.begin(), names.end(),
                     [](const std::string &n) { return n.starts_with(".kezfx-"); });
}

size_t count_of(const std::string &text, const std::string &part) {
  size_t n = 0;
  // The search resumes one character on, so overlapping matches count too: "aa" is found twice in
  // "aaa".
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The processes whose parent is `pid`.
std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto &e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    // Entries of /proc that are not purely digits are not processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(e.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // The command name stands in parentheses and may itself hold spaces or ')', so parsing starts
    // after the last one: "12 (a) b) S 7" gives state S and parent 7.
    const size_t paren = line.rfind(')');
    // A process that ends between the listing and the read leaves an empty line, which has no
    // parenthesis and is skipped.
    if (paren == std::string::npos) continue;
    std::istringstream rest(line.substr(paren + 1));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == pid) out.push_back(std::stoi(name));
  }
  return out;
}

// Polls every 2 ms and returns false once the limit has passed. The condition is tested before the
// clock, so one that already holds succeeds at once; it may also store what it found for the
// caller.
template <class Done>
bool wait_until(Done done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Takes the first list by value and appends to that copy, so calls can be nested to build a
// command line without changing the fixture's lists.
std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Three good inputs of different kinds (stereo and mono, two rates, two
// folders) and a broken one among them.
class Batch : public ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    fs::create_directories(file("in/more"));
    write_pcm16(file("in/a.wav"), 48000, 2, sine16(440, 48000, 4800, 8000, 2));
    write_pcm16(file("in/more/b.wav"), 44100, 1, sine16(1000, 44100, 6000, 12000));
    write_pcm16(file("in/c.wav"), 48000, 1, sine16(3000, 48000, 2000, 20000));
    std::ofstream(file("in/broken.wav")) << "RIFF\x24\0\0\0WAVEfmt not a header";
  }
  const std::vector<std::string> good = {"in/a.wav", "in/more/b.wav", "in/c.wav"};
  // The broken file stands second, so good files come both before and after it and a batch that
  // stopped at the first failure would be noticed.
  const std::vector<std::string> inputs = {"in/a.wav", "in/broken.wav", "in/more/b.wav", "in/c.wav"};

  // Long inputs, to be stopped on the way: a minute of mono each, played in
  // one-frame chunks through a chain.
  std::vector<std::string> long_inputs(int count) {
    std::vector<std::string> names;
    // 60 * 48000 = 2880000 frames, generated once and written to each file.
    const auto tone = sine16(440, 48000, 60 * 48000, 12000);
    for (int i = 0; i < count; ++i) {
      names.push_back("long/" + std::to_string(i) + ".wav");
      fs::create_directories(file("long"));
      write_pcm16(file(names.back()), 48000, 1, tone);
    }
    return names;
  }
  // With no tail, a finished output has exactly as many frames as its input, which the
  // stopped-batch test relies on.
  const std::vector<std::string> slow = {"--chunk", "1", "--tail", "0"};
  const std::vector<std::string> slow_chain = {"phaser", "chorus", "phaser"};
};

// Single-file runs of the good inputs give the reference bytes; the batch then runs over the same
// inputs plus the broken one, with one job and with four, and must match them byte for byte.
TEST_F(Batch, EachGoodFileAsASingleRunWritesItAndTheBadOneFailsAlone) {
  struct Case {
    std::vector<std::string> options, chain;
    std::string extension;  // of the outputs
  };
  const std::vector<Case> cases = {
      {{}, {"chorus", "rate=-5"}, ".wav"},  // a clamped setting, said once for the batch
      {{"-r", "44100", "-e", "24", "-g", "-3"}, {"highpass", "cutoff=200"}, ".wav"},
      {{"--norm", "--tail", "0.05"}, {"mono", "time=20"}, ".wav"},
      {{"--host-resampler", "-r", "32000", "-c", "2"}, {"phaser"}, ".wav"},
      {{"-t", "flac"}, {"autopan", "rate=300"}, ".flac"},
      {{"--dry", "-e", "float"}, {}, ".wav"},
  };
  for (const Case &c : cases) {
    const std::string what = ::testing::PrintToString(joined(c.options, c.chain));
    SCOPED_TRACE(what);
    // What the single-file command writes for each good input.
    fs::create_directories(file("single"));
    std::vector<std::string> expected_names;
    for (const std::string &in : good) {
      // The output name is the input's stem plus the case's extension, without its folder:
      // in/more/b.wav becomes b.flac under "-t flac".
      const std::string name = fs::path(in).stem().string() + c.extension;
      expected_names.push_back(name);
      const Outcome r = kezfx(joined(joined(joined({"apply"}, c.options), {in, "single/" + name}), c.chain));
      ASSERT_EQ(r.status, 0) << r.err;
    }
    std::sort(expected_names.begin(), expected_names.end());
    for (const char *jobs : {"1", "4"}) {
      SCOPED_TRACE(jobs);
      const std::string out = std::string("out-") + jobs;
      std::vector<std::string> args = joined({"apply", "-j", jobs, "-o", out}, c.options);
      // An empty chain also leaves out the "--" separator, which covers a batch that ends with its
      // inputs.
      args = joined(joined(args, inputs),
                    c.chain.empty() ? std::vector<std::string>{} : joined({"--"}, c.chain));
      const Outcome r = kezfx(args);
      // One failed file makes the whole batch exit with 1, although the other three are written.
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_NE(r.err.find("kezfx: 1 of 4 files failed:\n  in/broken.wav: cannot read in/broken.wav: "),
                std::string::npos)
          << r.err;
      // Each failed file has its own indented line in the summary, so one match means one failure.
      EXPECT_EQ(count_of(r.err, "\n  "), 1u) << r.err;  // the broken file alone
      // The clamping warning must come once for the batch, not once per input.
      if (c.chain.size() == 2 && c.chain[1] == "rate=-5") {
        EXPECT_EQ(count_of(r.err, "out of range"), 1u) << r.err;
      }
      EXPECT_EQ(names_in(file(out)), expected_names);  // and nothing partial
      for (const std::string &name : expected_names)
        EXPECT_TRUE(slurp(file(out + "/" + name)) == slurp(file("single/" + name))) << name;
    }
    // The next case reuses these folders; leftovers such as a.wav would spoil the exact listing
    // expected of the flac case.
    fs::remove_all(file("single"));
    fs::remove_all(file("out-1"));
    fs::remove_all(file("out-4"));
  }
}

// Two files that fail in different ways, the slower one first (it fails
// once it has been read, in short chunks; the other at once): the summary
// gives each its single run's error, in the order of the inputs however the
// workers end, and stderr holds nothing else but the clamp said once.
TEST_F(Batch, TheSummaryGivesEachFailureItsSingleRunsErrorInInputOrder) {
  write_pcm16(file("in/1-short.wav"), 48000, 2, sine16(440, 48000, 10 * 48000, 8000, 2));
  fs::resize_file(file("in/1-short.wav"), fs::file_size(file("in/1-short.wav")) - 100000);
  fs::copy_file(file("in/broken.wav"), file("in/2-broken.wav"));
  const std::vector<std::string> options = {"apply", "--chunk", "16"}, chain = {"chorus", "rate=-5"};
  auto single = [&](const std::string &input) {
    return kezfx(joined(joined(options, {input, "single.wav"}), chain)).err;
  };
  // The reason, as the batch's summary gives it: the run's last line without "kezfx: ".
  auto reason = [](const std::string &err) {
    const size_t start = err.rfind('\n', err.size() - 2) + 1;
    return err.substr(start + 7);
  };
  const std::string clamp = single("in/a.wav");
  ASSERT_EQ(count_of(clamp, "\n"), 1u) << clamp;
  const std::string expected =
      clamp + "kezfx: 2 of 4 files failed:\n  in/1-short.wav: " + reason(single("in/1-short.wav")) +
      "  in/2-broken.wav: " + reason(single("in/2-broken.wav"));
  EXPECT_NE(expected.find("ends early"), std::string::npos) << expected;
  const Outcome r = kezfx(joined(joined(options, {"-j", "4", "-o", "out", "in/1-short.wav", "in/2-broken.wav",
                                                  "in/a.wav", "in/c.wav", "--"}),
                                 chain));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, expected);
  EXPECT_EQ(names_in(file("out")), (std::vector<std::string>{"a.wav", "c.wav"}));
}

// Under a descriptor limit too low for -j's workers at once, the batch runs
// as many as it can start and the rest once a slot is free: every file is
// written and none fails.
TEST_F(Batch, ALowDescriptorLimitRunsFewerFilesAtOnceAndFailsNone) {
#if defined(KEZFX_SANITIZED)
  GTEST_SKIP() << "the sanitizers' checks need descriptors of their own (a pipe to test memory)";
#elif defined(KEZFX_EMULATED)
  GTEST_SKIP() << "the emulator needs descriptors of its own";
#endif
  std::string names;
  for (int i = 0; i < 6; ++i) {
    write_pcm16(file("in/" + std::to_string(i) + ".wav"), 48000, 2, sine16(440, 48000, 48000, 8000, 2));
    names += " in/" + std::to_string(i) + ".wav";
  }
  const Outcome r = shell("ulimit -n 7 && \"$KEZFX\" apply -j 6 -o out" + names + " -- chorus");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(names_in(file("out")),
            (std::vector<std::string>{"0.wav", "1.wav", "2.wav", "3.wav", "4.wav", "5.wav"}));
}

TEST_F(Batch, TheChainMayFollowTheSeparatorInTheSingleFileFormToo) {
  ASSERT_EQ(kezfx({"apply", "in/a.wav", "plain.wav", "chorus"}).status, 0);
  // Both forms write split.wav, the second over the first; the status is asserted before each
  // comparison so that a failed run cannot pass on the earlier file.
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"apply", "in/a.wav", "--", "split.wav", "chorus"},
        std::vector<std::string>{"apply", "--", "in/a.wav", "split.wav", "chorus"}}) {
    const Outcome r = kezfx(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(slurp(file("split.wav")) == slurp(file("plain.wav")));
  }
  // The separator does not stand in for the output: with nothing after it the command is a usage
  // error, status 2.
  const Outcome r = kezfx({"apply", "in/a.wav", "--"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("OUTPUT is missing"), std::string::npos) << r.err;
}

TEST_F(Batch, NamesThatWouldCollideAreRefusedBeforeAnythingIsWritten) {
  fs::copy_file(file("in/a.wav"), file("in/more/a.wav"));
  // Differs from in/c.wav in its extension only, so the two collide once "-t flac" gives both
  // outputs the name c.flac.
  fs::copy_file(file("in/c.wav"), file("in/more/c.aiff"));
  fs::create_directories(file("linked"));
  // A hard link makes linked/c.wav the same file as in/a.wav under an unrelated path, so comparing
  // path strings would miss that writing c.wav's output there overwrites an input.
  fs::create_hard_link(file("in/a.wav"), file("linked/c.wav"));
  struct Case {
    std::vector<std::string> args;
    std::string said;
  };
  const std::vector<Case> cases = {
      {{"-o", "out", "in/a.wav", "in/more/a.wav", "--", "chorus"},
       "'in/a.wav' and 'in/more/a.wav' would both be written to 'out/a.wav'"},
      {{"-t", "flac", "-o", "out", "in/a.wav", "in/c.wav", "in/more/c.aiff", "--", "chorus"},
       "'in/c.wav' and 'in/more/c.aiff' would both be written to 'out/c.flac'"},
      {{"-o", "out", "in/a.wav", "in/../in/a.wav", "--", "chorus"},
       "'in/../in/a.wav' is given twice (as 'in/a.wav')"},
      {{"-o", "in", "in/c.wav", "--", "chorus"}, "'in/c.wav' would be its own output"},
      {{"-o", "linked", "in/a.wav", "in/c.wav", "--", "chorus"},  // linked/c.wav is in/a.wav
       "'in/a.wav' is an input, and the output of 'in/c.wav'"},
      {{"-o", "out", "in/a.wav", "-", "--", "chorus"}, "standard input cannot be one of a batch's inputs"},
      {{"-o", "out", "in/a.wav", "in/c.wav", "chorus"}, "a batch's chain follows -- after its inputs"},
      {{"-o", "out", "--", "chorus"}, "no INPUT for the batch"},
      {{"-j", "2", "in/a.wav", "o.wav", "chorus"}, "-j/--jobs sets how many files of a batch run at once"},
      {{"-j", "0", "-o", "out", "in/a.wav", "--", "chorus"}, "-j/--jobs takes 1 to 1024"},
      {{"-o", "out", "in/a.wav", "--", "chorsu"}, "unknown filter 'chorsu'"},
  };
  // Listings taken beforehand show that a refused command adds nothing to the folders that also
  // serve as outputs.
  const auto in_before = names_in(file("in")), linked_before = names_in(file("linked"));
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Outcome r = kezfx(joined({"apply"}, c.args));
    // Refusals exit with 2, unlike the 1 of a batch in which a file failed.
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    // One newline means a single message, without a per-file summary after it.
    EXPECT_EQ(count_of(r.err, "\n"), 1u) << r.err;
    EXPECT_FALSE(fs::exists(file("out")));
    EXPECT_EQ(names_in(file("in")), in_before);
    EXPECT_EQ(names_in(file("linked")), linked_before);
  }
}

TEST_F(Batch, AStoppedBatchLeavesNoPartialFile) {
  const auto inputs = long_inputs(6);
  Running run = start(
      joined(joined(joined({"apply", "-j", "3", "-o", "out"}, slow), inputs), joined({"--"}, slow_chain)));
  // The signal must arrive while a file is being written, so the test waits for a partial one
  // first. A timeout is only recorded, not fatal, so the run is still killed and waited for.
  EXPECT_TRUE(wait_until([&] { return has_partial(file("out")); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ::kill(run.pid(), SIGTERM);
  const Outcome r = run.wait();
  // The shell convention for death by signal: 128 + 15 = 143 for SIGTERM.
  EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
  EXPECT_FALSE(has_partial(file("out")));
  // Every worker was stopped with it: nothing appears afterwards, and what
  // is there is whole.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto left = names_in(file("out"));
  // Fewer outputs than the six inputs shows that the signal cut the batch short; otherwise the
  // test would have proved nothing.
  EXPECT_LT(left.size(), inputs.size());
  for (const std::string &name : left)
    EXPECT_EQ(read_audio(file("out/" + name)).frames(), 60u * 48000) << name;
}

TEST_F(Batch, AKilledWorkerFailsItsFileAloneAndLeavesNothingPartial) {
  // A long file, killed on its way once the two short ones beside it are
  // written.
  const auto inputs = long_inputs(1);
  write_pcm16(file("in/b.wav"), 48000, 1, sine16(440, 48000, 4800, 12000));
  const std::vector<std::string> all = {inputs[0], "in/a.wav", "in/b.wav"};
  Running run =
      start(joined(joined(joined({"apply", "-j", "3", "-o", "out"}, slow), all), joined({"--"}, slow_chain)));
  // Filled by the condition below on the poll that succeeds.
  std::vector<pid_t> workers;
  // Three names with a partial among them mean two finished outputs and the long file still under
  // way. A worker that has ended but not been reaped is still listed in /proc, so a single child
  // is the long file's worker.
  EXPECT_TRUE(wait_until([&] {
    const auto names = names_in(file("out"));
    return names.size() == 3 && has_partial(file("out")) && (workers = children_of(run.pid())).size() == 1;
  }));
  // Fatal, because front() on an empty list is undefined and no process may be signalled by
  // guesswork.
  ASSERT_EQ(workers.size(), 1u);
  ::kill(workers.front(), SIGKILL);
  const Outcome r = run.wait();
  EXPECT_EQ(r.status, 1) << r.err;
  // SIGKILL cannot be caught, so the worker has no chance to tidy up or report; both the message
  // and the removal of its partial file have to come from outside it.
  EXPECT_NE(r.err.find("kezfx: 1 of 3 files failed:\n  long/0.wav: stopped by signal 9 (Killed)\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(names_in(file("out")), (std::vector<std::string>{"a.wav", "b.wav"}));
}

TEST_F(Batch, OneProgressLineCountsTheFilesOnATerminal) {
  // Three files at once, and a fourth that arrives through a pipe after a
  // second and a half, more than the second after which a bar appears; it
  // holds no sound and fails.
  const std::string batch = "$KEZFX apply -j 2 -o out in/a.wav in/c.wav in/more/b.wav late.wav -- chorus";
  // script runs the batch on a pseudo-terminal, and its -e passes on the batch's exit status.
  // Opening the pipe blocks until both ends are open, which holds late.wav back for 1.5 s; timeout
  // ends the writer if no reader comes. The status is saved in s because wait would overwrite $?.
  const Outcome r =
      shell("mkfifo late.wav && { (sleep 1.5; timeout 60 sh -c 'echo noise >late.wav') & script -qefc \"" +
            batch + "\" /dev/null; s=$?; wait; exit $s; }");
  ASSERT_EQ(r.status, 1) << r.err;
  // The terminal merges the tool's two streams, so the summary is looked for in out, not err.
  const size_t summary = r.out.find("kezfx: 1 of 4 files failed:");
  ASSERT_NE(summary, std::string::npos) << r.out;
  // Before the summary, one line drawn in place, and cleared.
  const std::string bar = r.out.substr(0, summary);
  EXPECT_NE(bar.find("\rapply ["), std::string::npos) << r.out;
  EXPECT_NE(bar.find("/4 files"), std::string::npos) << r.out;
  // Redrawing uses carriage returns alone; a newline would mean that the bar had scrolled.
  EXPECT_EQ(bar.find('\n'), std::string::npos) << r.out;
  // Return to the first column, then erase to the end of the line, so the summary starts on a
  // clean row.
  EXPECT_TRUE(bar.ends_with("\r\033[K")) << r.out;
  // On a file, no bar.
  EXPECT_EQ(kezfx({"apply", "-j", "2", "-o", "quiet", "in/a.wav", "--", "chorus"}).err, "");
}

}  // namespace
}  // namespace kezfx::test
