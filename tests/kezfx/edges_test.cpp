// kezfx where it meets the rest of the system: outputs that are no regular
// file (pipes, devices, links), inputs that are pipes, readers that go away,
// a standard output that cannot be written, files cut inside their header,
// an output that is its own input, folders of any length, damaged files the
// libraries mistake or leak on, and the messages and folders a failure
// leaves.
#include <signal.h>
#include <sndfile.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "kezfx/tool.h"

namespace kezfx::test {
namespace {

constexpr int kRate = 48000;

class Edges : public ToolTest {
 protected:
  bool on_path(const std::string &program) const { return shell("command -v " + program).status == 0; }
};

std::vector<int16_t> noise16(size_t values, uint32_t seed = 5) {
  std::vector<int16_t> v(values);
  for (int16_t &x : v) x = static_cast<int16_t>((seed = seed * 1664525u + 1013904223u) >> 17);
  return v;
}

// The names in a folder, hidden ones included; none for a missing folder.
std::vector<std::string> names_in(const fs::path &folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto &e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

bool has_temporary(const std::vector<std::string> &names) {
  return std::any_of(names.begin(), names.end(),
                     [](const std::string &n) { return n.starts_with(".kezfx-"); });
}

size_t lines(const std::string &text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// ------------------------------------------------------- outputs in place

TEST_F(Edges, AnOutputThatIsANamedPipeIsWrittenIntoAndALinkIsFollowed) {
  write_pcm16(file("in.wav"), kRate, 2, noise16(2 * kRate));
  ASSERT_EQ(kezfx({"apply", "in.wav", "ref.wav", "chorus"}).status, 0);
  ASSERT_EQ(kezfx({"apply", "in.wav", "ref.aiff", "chorus"}).status, 0);
  ASSERT_EQ(kezfx({"capture", "-s", "1", "ref-capture.wav"}).status, 0);
  // A reader on each pipe gets the output: a WAV as a stream (its data size
  // "to the end"), what must be whole first as the file would hold it.
  struct Case {
    const char *pipe, *command, *reference;
    bool same_bytes;
  };
  const Case cases[] = {
      {"p.wav", "$KEZFX apply in.wav p.wav chorus", "ref.wav", false},
      {"p.aiff", "$KEZFX apply in.wav p.aiff chorus", "ref.aiff", true},
      {"c.wav", "$KEZFX capture -s 1 c.wav", "ref-capture.wav", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.command);
    const std::string got = std::string("got-") + c.pipe;
    const Outcome r = shell(std::string("mkfifo ") + c.pipe + " && { timeout 60 cat " + c.pipe + " >" + got +
                            " & } && timeout 120 " + c.command + "; s=$?; wait; exit $s");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_fifo(file(c.pipe)));
    if (c.same_bytes) {
      EXPECT_EQ(slurp(file(got)), slurp(file(c.reference)));
    } else {
      EXPECT_EQ(read_audio(file(got)).values, read_audio(file(c.reference)).values);
    }
  }
  // A link's target is replaced, in the target's folder; the link stays.
  fs::create_directory(file("sub"));
  std::ofstream(file("sub/old.wav")) << "old";
  fs::create_symlink("sub/old.wav", file("link.wav"));
  fs::create_symlink("link.wav", file("link-to-link.wav"));
  fs::create_symlink("sub/new.wav", file("dangling.wav"));
  for (const char *link : {"link.wav", "link-to-link.wav", "dangling.wav"}) {
    SCOPED_TRACE(link);
    const Outcome r = kezfx({"apply", "in.wav", link, "chorus"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(file(link)));
  }
  EXPECT_EQ(slurp(file("sub/old.wav")), slurp(file("ref.wav")));
  EXPECT_EQ(slurp(file("sub/new.wav")), slurp(file("ref.wav")));
  EXPECT_FALSE(has_temporary(listing()));
  EXPECT_FALSE(has_temporary(names_in(file("sub"))));
}

TEST_F(Edges, ADeviceIsWrittenNotReplaced) {
  // /dev/null and /dev/full of a private mount namespace, so that the
  // machine's own are never at stake.
  if (::geteuid() != 0 || shell("unshare --mount --propagation private true").status != 0)
    GTEST_SKIP() << "no private mount namespace here";
  write_pcm16(file("in.wav"), kRate, 2, noise16(2 * kRate));
  const Outcome r = shell(
      "export KEZFX; unshare --mount --propagation private sh -c '"
      "mount -t tmpfs tmpfs /dev 2>/dev/null || exit 77; "
      "mknod -m 666 /dev/null c 1 3 && mknod -m 666 /dev/full c 1 7 || exit 77; "
      "$KEZFX apply in.wav /dev/null -t wav chorus; echo null $?; "
      "$KEZFX apply in.wav /dev/null -t aiff chorus; echo null-aiff $?; "
      "$KEZFX apply in.wav /dev/full -t wav chorus; echo full $?; "
      "$KEZFX apply in.wav /dev/full -t aiff chorus; echo full-aiff $?; "
      "ls -A /dev; stat -c %F /dev/null /dev/full'");
  if (r.status == 77) GTEST_SKIP() << "cannot mount in a private namespace here";
  ASSERT_EQ(r.status, 0) << r.err;
  // Written into: /dev/full refuses every write, and both stay devices.
  EXPECT_EQ(r.out,
            "null 0\nnull-aiff 0\nfull 1\nfull-aiff 1\nfull\nnull\n"
            "character special file\ncharacter special file\n");
  EXPECT_EQ(r.err,
            "kezfx: cannot write /dev/full: No space left on device\n"
            "kezfx: cannot write /dev/full: No space left on device\n");
}

// ------------------------------------------------------- streams kept whole

TEST_F(Edges, AStreamIsLookedAtBeforeItIsKeptAndKeptWithinTheFreeSpace) {
  // Not audio: refused after its first bytes, not copied whole.
  fs::create_directory(file("tmp"));
  Outcome r = shell(
      "(head -c 100000000 /dev/zero && touch all-read) | TMPDIR=$PWD/tmp $KEZFX apply --norm - o.wav chorus");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "kezfx: cannot read standard input: not a sound file of a type kezfx reads (WAV, FLAC, AIFF, OGG "
            "and the others of libsndfile)\n");
  EXPECT_FALSE(fs::exists(file("all-read")));
  EXPECT_TRUE(names_in(file("tmp")).empty());

  // Audio longer than the free space: refused before the device is full.
  const fs::path small = file("small");
  fs::create_directory(small);
  if (::geteuid() != 0 || ::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=2m") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here";
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount(at.c_str()); }
  } unmount{small};
  write_pcm16(file("long.wav"), kRate, 2, noise16(2 * 20 * kRate));  // 3.8 MB
  r = shell("$KEZFX apply --dry long.wav - | TMPDIR=$PWD/small $KEZFX apply --norm - o.wav chorus");
  EXPECT_EQ(r.status, 1);
  const std::string start =
      "kezfx: cannot keep standard input in " + small.string() + ": it is longer than the ";
  EXPECT_EQ(r.err.rfind(start, 0), 0u) << r.err;
  EXPECT_TRUE(r.err.ends_with(" MB free there\n")) << r.err;
  EXPECT_EQ(lines(r.err), 1u) << r.err;
  EXPECT_TRUE(fs::is_empty(small));
}

TEST_F(Edges, AReaderThatGoesAwayEndsTheRunAndLeavesNothing) {
  write_pcm16(file("big.wav"), kRate, 2, noise16(2 * 10 * kRate));
  fs::create_directory(file("tmp"));
  const char *commands[] = {
      "$KEZFX apply big.wav -t aiff - chorus",
      "$KEZFX apply big.wav -t rf64 - chorus",
      "$KEZFX apply big.wav -t wav - chorus",
      "$KEZFX capture -i big.wav -",
  };
  for (const char *command : commands) {
    SCOPED_TRACE(command);
    // Ended by SIGPIPE as any program is; or, with SIGPIPE ignored, by the
    // write's error.
    // The reader that stops early (head) is the case under test, so its
    // pipe is meant to break; kezfx's own status is read from a file, and
    // the shell (sh, without pipefail) reports head's.
    for (const bool ignored : {false, true}) {
      SCOPED_TRACE(ignored ? "SIGPIPE ignored" : "SIGPIPE");
      const Outcome r =
          shell(std::string(ignored ? "trap '' PIPE; " : "") + "{ TMPDIR=$PWD/tmp timeout 120 " + command +
                " 2>err; echo $? >status; } | head -c 100 >/dev/null");
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(slurp(file("status")), ignored ? "1\n" : "141\n");
      EXPECT_EQ(slurp(file("err")), ignored ? "kezfx: cannot write standard output: Broken pipe\n" : "");
      EXPECT_TRUE(names_in(file("tmp")).empty());
    }
  }
  EXPECT_FALSE(has_temporary(listing()));
}

// ------------------------------------------------------- named pipes in

TEST_F(Edges, ANamedPipeIsReadAsStandardInputIs) {
  write_pcm16(file("in.wav"), kRate, 2, noise16(2 * kRate));
  write_as(file("in.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, kRate, 2, noise16(2 * kRate));
  // libsndfile reads a MIDI sample dump from a pipe on past its end for ever.
  write_as(file("in.sds"), SF_FORMAT_SDS | SF_FORMAT_PCM_16, kRate, 1, noise16(kRate));
  ASSERT_EQ(kezfx({"apply", "in.wav", "mix.wav", "-e", "mix", "autopan"}).status, 0);
  struct Case {
    const char *input;
    std::string command;  // IN: where the input is named
  };
  const Case cases[] = {
      {"in.wav", "apply IN o.wav chorus"},        {"in.flac", "apply IN o.wav chorus"},
      {"in.wav", "apply --norm IN o.wav chorus"}, {"mix.wav", "apply IN o.wav chorus"},
      {"in.wav", "resample -r 44100 IN o.wav"},   {"in.flac", "capture -i IN o.wav"},
      {"in.sds", "apply IN o.wav chorus"},
  };
  auto with = [](std::string command, const std::string &input) {
    return command.replace(command.find("IN"), 2, input);
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.command + " " + c.input);
    Outcome r = shell(std::string("cat ") + c.input + " | timeout 60 $KEZFX " + with(c.command, "-"));
    ASSERT_EQ(r.status, 0) << r.err;
    fs::rename(file("o.wav"), file("piped.wav"));
    // The values are the file's (the header differs: a stream's length is not known when it begins).
    ASSERT_EQ(shell("$KEZFX " + with(c.command, c.input)).status, 0);
    EXPECT_TRUE(read_pcm16(file("o.wav")) == read_pcm16(file("piped.wav")));
    r = shell(std::string("rm -f p && mkfifo p && { timeout 60 sh -c 'cat ") + c.input +
              " >p' & } && timeout 120 $KEZFX " + with(c.command, "p") + "; s=$?; wait; exit $s");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(file("o.wav")), slurp(file("piped.wav")));
  }
  // A process substitution is such a pipe.
  ASSERT_EQ(shell("cat in.flac | $KEZFX apply - piped.wav chorus").status, 0);
  const Outcome r = shell("export KEZFX; bash -c '$KEZFX apply <(cat in.flac) o.wav chorus'");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(slurp(file("o.wav")), slurp(file("piped.wav")));
}

// ------------------------------------------------------- cut files

TEST_F(Edges, EveryCutOfAFileWithAHeaderIsAnError) {
  // Each type cut at every byte of its header and beyond: never read as
  // complete. Shorter than the first cut libsndfile opens, the file cannot
  // be read; from there on (the data chunk's header itself cut short, for
  // WAV, RF64 and W64) it "ends early". All in one batch (a process each,
  // forked).
  struct Type {
    const char *name, *extension;
    int format;
    size_t opens_from;  // the shortest cut libsndfile opens
  };
  const Type types[] = {
      {"wav", "wav", SF_FORMAT_WAV, 41},     {"aiff", "aiff", SF_FORMAT_AIFF, 47},
      {"rf64", "rf64", SF_FORMAT_RF64, 101}, {"au", "au", SF_FORMAT_AU, 24},
      {"w64", "w64", SF_FORMAT_W64, 96},
  };
  fs::create_directory(file("in"));
  std::vector<std::string> args{"apply", "--dry", "-t", "wav", "-j", "4", "-o", "out"};
  std::map<std::string, size_t> opens_from;  // by input
  for (const Type &t : types) {
    const fs::path whole = file(std::string("whole.") + t.extension);
    write_as(whole, t.format | SF_FORMAT_PCM_16, kRate, 1, noise16(4800));
    const std::string bytes = slurp(whole);
    std::vector<size_t> cuts;
    for (size_t n = 1; n <= 160; ++n) cuts.push_back(n);
    for (size_t n : {bytes.size() / 2, bytes.size() - 1}) cuts.push_back(n);
    for (size_t n : cuts) {
      const std::string name = "in/" + std::to_string(n) + "-" + t.name + "." + t.extension;
      std::ofstream(file(name), std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(n));
      args.push_back(name);
      opens_from[name] = t.opens_from;
    }
  }
  args.insert(args.end(), {"--"});
  const Outcome r = kezfx(args);
  EXPECT_EQ(r.status, 1);
  const std::string summary = "kezfx: " + std::to_string(opens_from.size()) + " of " +
                              std::to_string(opens_from.size()) + " files failed:\n";
  ASSERT_EQ(r.err.rfind(summary, 0), 0u) << r.err.substr(0, 2000);
  std::istringstream failures(r.err.substr(summary.size()));
  size_t seen = 0;
  for (std::string line; std::getline(failures, line); ++seen) {
    const std::string name = line.substr(2, line.find(": ") - 2);
    SCOPED_TRACE(line);
    ASSERT_TRUE(opens_from.contains(name));
    const size_t cut = std::stoul(name.substr(3));
    const std::string why = line.substr(line.find(": ") + 2);
    if (cut >= opens_from[name]) {
      EXPECT_EQ(why.rfind(name + " ends early: read ", 0), 0u);
    } else {
      EXPECT_EQ(why.rfind("cannot read " + name + ": ", 0), 0u);
    }
  }
  EXPECT_EQ(seen, opens_from.size());
  EXPECT_FALSE(fs::exists(file("out")));
}

// ------------------------------------------------------- standard output

TEST_F(Edges, AStandardOutputThatCannotBeWrittenIsAnError) {
  std::vector<std::string> commands = {"list",       "list --json", "list autopan", "help apply",
                                       "help --man", "--version",   "apply --help", "__complete apply ''"};
  const bool charts = on_path("gnuplot");
  if (charts) commands.push_back("plot autopan -o x.svg --data -");
  for (const std::string &command : commands) {
    SCOPED_TRACE(command);
    const Outcome r = shell("$KEZFX " + command + " >/dev/full");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string(command.starts_with("plot") ? "kezfx: wrote x.svg\n" : "") +
                         "kezfx: cannot write standard output: No space left on device\n");
  }
  // Written whole where it can be.
  if (charts) {
    ASSERT_EQ(kezfx({"plot", "autopan", "-o", "x.svg", "--data", "x.tsv"}).status, 0);
    const Outcome r = kezfx({"plot", "autopan", "-o", "x.svg", "--data", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, slurp(file("x.tsv")));
    EXPECT_FALSE(fs::exists(file("-")));
  }
}

// ------------------------------------------------------- its own input

TEST_F(Edges, AnOutputThatIsItsOwnInputIsRefused) {
  write_pcm16(file("s.wav"), kRate, 2, noise16(2 * 4800));
  const std::string before = slurp(file("s.wav"));
  fs::create_hard_link(file("s.wav"), file("hard.wav"));
  fs::create_symlink("s.wav", file("soft.wav"));
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::string tail = ": write it to another file\n";
  const Case cases[] = {
      {{"apply", "s.wav", "s.wav", "chorus"}, "kezfx: 's.wav' would be its own output" + tail},
      {{"apply", "--norm", "s.wav", "./s.wav", "chorus"},
       "kezfx: 's.wav' would be its own output (as './s.wav')" + tail},
      {{"apply", "s.wav", "hard.wav", "chorus"},
       "kezfx: 's.wav' would be its own output (as 'hard.wav')" + tail},
      {{"apply", "soft.wav", "s.wav", "--dry"},
       "kezfx: 'soft.wav' would be its own output (as 's.wav')" + tail},
      {{"resample", "-r", "44100", "s.wav", "s.wav"}, "kezfx: 's.wav' would be its own output" + tail},
      {{"capture", "-i", "s.wav", "s.wav"}, "kezfx: 's.wav' would be its own output" + tail},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.err);
    const Outcome r = kezfx(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(slurp(file("s.wav")), before);
    EXPECT_TRUE(fs::is_symlink(file("soft.wav")));
  }
  EXPECT_FALSE(has_temporary(listing()));
}

// ------------------------------------------------------- long folder names

TEST_F(Edges, ASignalRemovesThePartialFileInAFolderOfAnyLength) {
  // 21 folders of 200 bytes below the scratch folder: an absolute name of
  // more than 4096 bytes. The script goes down folder by folder (bash: its
  // cd takes such a folder), stops kezfx once its temporary file is there,
  // and removes the tree itself (longer than a path the system takes).
  write_pcm16(file("in.wav"), kRate, 2, noise16(2 * 60 * kRate));
  std::ofstream(file("deep.sh")) << R"(top=$PWD
d=$(printf 'd%.0s' $(seq 200)); up=
for i in $(seq 21); do mkdir $d && cd $d || exit 3; up=../$up; done
echo ${#PWD} >"$top/length"
timeout 120 $KEZFX apply --host --chunk 1 ${up}in.wav out.wav phaser chorus & pid=$!
i=0; while ls -A >"$top/listing" && ! grep -q '^\.kezfx-' "$top/listing" && [ $i -lt 2000 ]; do sleep 0.01; i=$((i+1)); done
ls -A >"$top/during"
kill -INT $pid; wait $pid; echo $? >"$top/status"
ls -A >"$top/after"
cd "$top" && rm -rf $d
)";
  const Outcome r = shell("export KEZFX; bash deep.sh");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_GT(std::stoul(slurp(file("length"))), 4096u);
  EXPECT_TRUE(has_temporary({slurp(file("during")).substr(0, 7)})) << slurp(file("during"));
  EXPECT_EQ(slurp(file("status")), "130\n");
  EXPECT_EQ(slurp(file("after")), "");
}

// ------------------------------------------------------- damaged files

TEST_F(Edges, AFileTakenForMpegFailsInOneLineOfItsOwn) {
  // A frame marker, then nothing a decoder can use: libsndfile takes such a
  // file for MPEG audio, its decoder prints notes of its own.
  std::string marker_then_zeros = "\xff\xfb\x90";
  marker_then_zeros += std::string(5001, '\0');
  std::string marker_then_noise = "\xff\xfb\x90\x64";
  uint32_t seed = 3;
  for (int i = 0; i < 3000; ++i)
    marker_then_noise += static_cast<char>((seed = seed * 1664525u + 1013904223u) >> 24);
  std::ofstream(file("zeros.wav"), std::ios::binary) << marker_then_zeros;
  std::ofstream(file("noise.mp3"), std::ios::binary) << marker_then_noise;
  const std::string cause = ": damaged MPEG audio (no frame the decoder can read), or not a sound file\n";
  for (const char *name : {"zeros.wav", "noise.mp3"}) {
    SCOPED_TRACE(name);
    Outcome r = kezfx({"apply", "--dry", name, "o.wav"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("kezfx: cannot read ") + name + cause);
    // Kept whole from standard input, the same.
    r = shell(std::string("$KEZFX apply --norm - o.wav autopan <") + name);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kezfx: cannot read standard input" + cause);
  }
  // Real MPEG audio with its middle third lost (zeros): what the decoder
  // could read up to there, and one line. (The encoder's bytes differ from
  // run to run; what is lost does not.)
  SF_INFO info{};
  info.samplerate = 44100;
  info.channels = 2;
  info.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
  if (!sf_format_check(&info)) GTEST_SKIP() << "libsndfile writes no MPEG here";
  write_as(file("whole.mp3"), info.format, 44100, 2, noise16(2 * 44100));
  std::string damaged = slurp(file("whole.mp3"));
  ASSERT_GT(damaged.size(), 6000u);
  std::fill(damaged.begin() + static_cast<ptrdiff_t>(damaged.size() / 3),
            damaged.begin() + static_cast<ptrdiff_t>(2 * damaged.size() / 3), '\0');
  std::ofstream(file("damaged.mp3"), std::ios::binary) << damaged;
  const Outcome r = kezfx({"apply", "--dry", "damaged.mp3", "o.wav"});
  EXPECT_EQ(r.status, 1);
  // An MPEG stream declares no length of its own (libsndfile's count is an
  // estimate): the decoder's failure is the cause.
  EXPECT_EQ(r.err.rfind("kezfx: cannot read damaged.mp3: damaged MPEG audio after ", 0), 0u) << r.err;
  EXPECT_TRUE(r.err.ends_with(" frames\n")) << r.err;
  EXPECT_EQ(lines(r.err), 1u) << r.err;
}

TEST_F(Edges, ACutOggFileFailsInOneLine) {
  // Under the sanitizers libvorbis leaks on most of these cuts: the leak
  // is its own, and must not show (nor change the status).
  write_as(file("whole.ogg"), SF_FORMAT_OGG | SF_FORMAT_VORBIS, kRate, 2, noise16(2 * kRate));
  const std::string bytes = slurp(file("whole.ogg"));
  for (size_t k = 1; k <= 20; ++k) {
    const size_t n = bytes.size() * k / 21;
    SCOPED_TRACE(n);
    std::ofstream(file("cut.ogg"), std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(n));
    const Outcome r = kezfx({"apply", "--dry", "cut.ogg", "o.wav"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(lines(r.err), 1u) << r.err;
    EXPECT_EQ(r.err.find("LeakSanitizer"), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(file("o.wav")));
}

// ------------------------------------------------------- what a failure leaves

TEST_F(Edges, AFailedWriteNamesTheUsersFileAndItsCause) {
  const Limits limited{.file_bytes = 4000};
  Outcome r = kezfx({"demo", "-o", "show"}, limited);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kezfx: cannot write show/voice.wav: File too large\n");
  EXPECT_TRUE(listing().empty());
  if (on_path("gnuplot")) {
    r = kezfx({"plot", "mono", "-o", "comb.svg", "--data", "comb.tsv"}, limited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kezfx: cannot write comb.tsv: File too large\n");
    EXPECT_TRUE(listing().empty());
  }
}

TEST_F(Edges, ABatchLeavesNoEmptyFolderOfItsMaking) {
  std::ofstream(file("a.wav")) << "not audio";
  std::ofstream(file("b.wav")) << "not audio";
  // Every file failed: the folders it made go again, one that was there stays.
  Outcome r = kezfx({"apply", "-o", "made/deeper", "a.wav", "b.wav", "--", "chorus"});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(fs::exists(file("made")));
  fs::create_directory(file("there"));
  r = kezfx({"apply", "-o", "there", "a.wav", "--", "chorus"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(fs::is_directory(file("there")));
  // Stopped before any file was complete.
  write_pcm16(file("long.wav"), kRate, 2, noise16(2 * 60 * kRate));
  Running run = start({"apply", "--host", "--chunk", "1", "-o", "out", "long.wav", "--", "phaser", "chorus"});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!has_temporary(names_in(file("out"))) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(has_temporary(names_in(file("out"))));
  ::kill(run.pid(), SIGINT);
  r = run.wait();
  EXPECT_EQ(r.status, 128 + SIGINT) << r.err;
  EXPECT_FALSE(fs::exists(file("out")));
}

}  // namespace
}  // namespace kezfx::test
