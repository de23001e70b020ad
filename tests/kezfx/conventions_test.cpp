// kezfx's command-line conventions, end to end: the version and the help
// command, the one style of every error (the parser's included) with what a
// mistyped word was meant to be, standard output kept for data, the JSON
// listing read by a real JSON reader, the manual page rendered by groff and
// man, and the completion script run in bash.
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "kezfx/tool.h"

namespace kezfx::test {
namespace {

// The newline that ends the text starts no further line, so "a\nb\n" gives two entries and empty
// text gives none. A blank line in the middle stays as an empty string. The completion test needs
// that, since a command line with nothing to offer prints a blank line that must keep its place.
std::vector<std::string> split_lines(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Words separated by single spaces.
std::string normalised(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == ' ' || c == '\n' || c == '\t') {
      // A blank is added after a word but not after another blank, and not while the result is
      // still empty, which also drops leading blanks. A trailing one can still slip in, hence the
      // loop after this one: " a \n  b " becomes "a b ", then "a b".
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Adds helper scripts to the common fixture. They live outside the scratch folder because several
// tests compare listing() with an exact set of files, which a stray script would upset.
class Conventions : public ToolTest {
 protected:
  // A script written beside the scratch folder, so that it is not among its files.
  fs::path script(const std::string &name, const std::string &text) const {
    // The name is joined to the folder's own path as a suffix, not as a child: a folder /tmp/x and
    // the name reader.py give /tmp/x.reader.py, next to the folder.
    const fs::path path = dir_.string() + "." + name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement. The
    // script is therefore complete before its path is returned and handed to a shell.
    std::ofstream(path) << text;
    scripts_.push_back(path);
    return path;
  }
  void TearDown() override {
    // Each script is removed by its own path, as it lies outside the scratch folder. The base
    // class's teardown comes last, after the derived part has finished.
    for (const fs::path &p : scripts_) fs::remove(p);
    ToolTest::TearDown();
  }
  // Mutable because script() is const yet has to record what it wrote for TearDown().
  mutable std::vector<fs::path> scripts_;
};

// The order counts: the tests compare whole error lines that contain this list. A new command has
// to be added here, and also to the loops over command names below.
const std::string kCommands = "list, apply, resample, capture, plot, demo, help";

// ---------------------------------------------------------- version, help

TEST_F(Conventions, VersionAndTheHelpCommand) {
  Outcome r = kezfx({"--version"});
  EXPECT_EQ(r.status, 0);
  // regex_match has to match the entire output, so a second line, a suffix after the third number
  // or a missing newline fails.
  EXPECT_TRUE(std::regex_match(r.out, std::regex("kezfx [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << r.out;
  EXPECT_EQ(r.err, "");

  // `kezfx help [COMMAND]` shows what `kezfx [COMMAND] --help` shows.
  for (const char *command : {"", "list", "apply", "resample", "capture", "plot", "demo", "help"}) {
    SCOPED_TRACE(command);
    // For "list" these become {"help", "list"} and {"list", "--help"}. For the empty name they
    // become {"help"} and {"--help"}, the page of the tool itself.
    std::vector<std::string> help{"help"}, flag;
    // The comma joins both pushes into one statement, so the if governs the two of them.
    if (*command) help.push_back(command), flag.push_back(command);
    flag.push_back("--help");
    const Outcome by_command = kezfx(help), by_flag = kezfx(flag);
    EXPECT_EQ(by_command.status, 0);
    EXPECT_EQ(by_command.err, "");
    // Without this check, two equally empty outputs would satisfy the comparison below.
    EXPECT_NE(by_command.out.find("\nDESCRIPTION\n"), std::string::npos);
    EXPECT_EQ(by_command.out, by_flag.out);
  }

  // A misspelt command, alone or after help, is named with the one meant.
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"aply", "in.wav"}, {"help", "aply"}}) {
    // in.wav does not exist in this test. Status 2 with the message about the command shows that
    // the word is judged before any file is opened.
    r = kezfx(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "kezfx: unknown command 'aply'; did you mean 'apply'?\n");
    EXPECT_EQ(r.out, "");
  }
}

// ------------------------------------------------------------------ errors

TEST_F(Conventions, TheParsersErrorsInTheToolsWords) {
  struct Case {
    std::vector<std::string> args;
    std::string message;  // the whole line, or its start when it ends in "..."
  };
  // Each entry holds one mistake. A word close to a known one gets a suggestion, as '--verison'
  // does. One with no near match, such as 'zzz' or '--bogus', gets the list of commands or a
  // pointer to the help instead. The two "is missing" entries name the argument and say what it
  // should look like.
  const std::vector<Case> cases = {
      {{}, "kezfx: no command given (commands: " + kCommands + "; see kezfx --help)"},
      {{"zzz"}, "kezfx: unknown command 'zzz' (commands: " + kCommands + ")"},
      {{"--verison"}, "kezfx: unknown option '--verison'; did you mean '--version'?"},
      {{"apply", "--rat", "5", "a.wav", "b.wav", "chorus"},
       "kezfx: unknown option '--rat'; did you mean '--rate'?"},
      {{"list", "--bogus"}, "kezfx: unknown option '--bogus' (see kezfx list --help)"},
      {{"apply"}, "kezfx: apply: INPUT is missing (kezfx apply [OPTIONS] INPUT OUTPUT ..."},
      {{"resample", "a.wav", "b.wav"}, "kezfx: resample: -r/--rate is missing (1000 to 384000 Hz)"},
      {{"resample", "-r", "48000", "a.wav", "b.wav", "c.wav"},
       "kezfx: resample: unexpected argument 'c.wav' (kezfx resample [OPTIONS] -r HZ INPUT OUTPUT)"},
      {{"apply", "a.wav", "b.wav", "chorus", "-r"}, "kezfx: -r/--rate needs a value (1000 to 384000 Hz)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    const Outcome r = kezfx(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    if (c.message.ends_with("...")) {
      // The three dots are cut off and the rest has to start the error: rfind with position 0
      // looks at the first position alone and gives npos if the text differs there.
      EXPECT_EQ(r.err.rfind(c.message.substr(0, c.message.size() - 3), 0), 0u) << r.err;
    } else {
      // The comparison includes the one newline, so an additional line of usage text would fail
      // here.
      EXPECT_EQ(r.err, c.message + "\n");
    }
  }
}

// A value the parser cannot read names the same range as the check of a
// value it can read but the command refuses.
TEST_F(Conventions, AnUnreadableValueNamesTheRangeTheCommandChecks) {
  struct Case {
    std::vector<std::string> before, after;  // around the option's value
    std::string option, out_of_range, range;
  };
  const std::vector<Case> cases = {
      {{"apply", "-r"}, {"a.wav", "b.wav", "autopan"}, "-r/--rate", "100", "1000 to 384000 Hz"},
      {{"list", "-c"}, {}, "-c/--channels", "3", "1 or 2"},
      {{"apply", "--chunk"}, {"a.wav", "b.wav", "autopan"}, "--chunk", "0", "1 to 16384 frames"},
      {{"apply", "--tail"}, {"a.wav", "b.wav", "autopan"}, "--tail", "601", "auto or 0 to 600 seconds"},
      {{"capture", "-s"}, {"x.wav"}, "-s/--seconds", "0", "more than 0 and at most 600 seconds"},
      {{"demo", "-s"}, {}, "-s/--seconds", "0.5", "1 to 60 seconds"},
      {{"plot", "--seconds"}, {"autopan"}, "--seconds", "0.1", "0.5 to 60 s"},
      {{"plot", "-l"}, {"autopan"}, "-l/--level", "5", "-90 to 0 dBFS"},
      {{"plot", "-p"}, {"autopan"}, "-p/--points", "3", "8 to 2000"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.option);
    auto run = [&](const std::string &value) {
      std::vector<std::string> args = c.before;
      args.push_back(value);
      args.insert(args.end(), c.after.begin(), c.after.end());
      return kezfx(args);
    };
    Outcome r = run("abc");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "kezfx: " + c.option + " takes " + c.range + ", not 'abc'\n");
    r = run(c.out_of_range);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.range), std::string::npos) << r.err;
  }
  EXPECT_EQ(listing(), std::vector<std::string>{});
}

// Both failures concern a file and not the way the command was written, so the status is 1, where
// the usage errors above give 2.
TEST_F(Conventions, LibraryTextsAreSaidInPlainWords) {
  // The extension says WAV but the content does not, so the file opens and then fails to be
  // recognised. That takes a different path from the missing file below.
  std::ofstream(file("text.wav")) << "not audio\n";
  Outcome r = kezfx({"apply", "missing.wav", "out.wav", "autopan"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kezfx: cannot read missing.wav: No such file or directory\n");
  r = kezfx({"apply", "text.wav", "out.wav", "autopan"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(
      r.err,
      "kezfx: cannot read text.wav: not a sound file of a type kezfx reads (WAV, FLAC, AIFF, OGG and the "
      "others of libsndfile)\n");
}

// ------------------------------------------------------- names in a chain

TEST_F(Conventions, FiltersAreNamedByAnyWordOfTheirName) {
  for (const char *p : {"Dolby Surround Filter", "Mono Delay Filter", "Stereo Delay Filter", "Chorus Filter"})
    if (!registered(p)) GTEST_SKIP() << "no " << p << " registered";
  struct Case {
    const char *query, *provider;
  };
  for (const Case c : {Case{"surround", "Dolby Surround Filter"}, Case{"mono-delay", "Mono Delay Filter"},
                       Case{"stereo", "Stereo Delay Filter"}, Case{"chorus", "Chorus Filter"},
                       Case{"Chorus Filter", "Chorus Filter"}}) {
    const Outcome r = kezfx({"list", c.query});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind(std::string(c.provider) + "  (", 0), 0u) << c.query << ": " << r.out;
  }
  Outcome r = kezfx({"list", "delay"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "kezfx: filter 'delay' is ambiguous: mono-delay, stereo-delay\n");

  // An unknown name in a chain: the nearest names, and the filters a chain
  // can hold (the capture records a whole driver and is not among them).
  r = kezfx({"apply", "in.wav", "out.wav", "chrous"});
  EXPECT_EQ(r.status, 2);
  const std::string start = "kezfx: unknown filter 'chrous'; did you mean 'chorus'? (filters: ";
  ASSERT_EQ(r.err.rfind(start, 0), 0u) << r.err;
  EXPECT_NE(r.err.find("chorus, "), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("capture"), std::string::npos) << r.err;
  r = kezfx({"apply", "in.wav", "out.wav", "delya"});
  EXPECT_EQ(r.err.rfind("kezfx: unknown filter 'delya'; did you mean 'mono-delay' or 'stereo-delay'?", 0), 0u)
      << r.err;
}

TEST_F(Conventions, AWordThatNamesNoFilterSaysWhatWasMeant) {
  for (const char *p : {"Chorus Filter", "Flange Filter", "Autopan Filter"})
    if (!registered(p)) GTEST_SKIP() << "no " << p << " registered";
  write_pcm16(file("in.wav"), 48000, 1, sine16(500.0, 48000, 4800, 5000.0));
  struct Case {
    std::vector<std::string> chain;
    std::string message;
  };
  const std::string spaces = "kezfx: write 'depth=30' without spaces around '='";
  const std::vector<Case> cases = {
      {{"chorus", "depth", "=", "30"}, spaces},
      {{"chorus", "depth", "=30"}, spaces},
      {{"chorus", "depth=", "30"}, spaces},
      {{"chorus", "depth", "30"},
       "kezfx: 'depth' is not a filter but a parameter of 'chorus' and 'flange' (Chorus Depth, Flange "
       "Depth): "
       "write depth=30 after its filter"},
      {{"chorus", "autopan", "depth=30"},
       "kezfx: 'depth=30' follows 'autopan', which has no parameter 'depth'; it is a parameter of 'chorus' "
       "(Chorus Depth): write it after chorus"},
      {{"autopan", "depth=30"},
       "kezfx: 'autopan' has no parameter 'depth' (its parameters: rate, mode); it is a parameter of "
       "'chorus' and 'flange' (Chorus Depth, Flange Depth), not in the chain"},
      {{"depth=30", "chorus"},
       "kezfx: 'depth=30' comes before any filter; 'depth' is a parameter of 'chorus' and 'flange': name the "
       "filter first (chorus depth=30)"},
      {{"autopan", "raet=300"},
       "kezfx: 'autopan' has no parameter 'raet'; did you mean 'rate'? (its parameters: rate, mode)"},
      {{"30", "chorus"},
       "kezfx: '30' comes before any filter (FILTER [VALUE ...] [NAME=VALUE ...] expected)"},
      {{"chorus", "=", "30"},
       "kezfx: '=' has no parameter name before it: write NAME=30, without spaces, after the filter"},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args{"apply", "in.wav", "out.wav"};
    args.insert(args.end(), c.chain.begin(), c.chain.end());
    SCOPED_TRACE(c.message);
    const Outcome r = kezfx(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.message + "\n");
  }
  EXPECT_EQ(listing(), std::vector<std::string>{"in.wav"});
}

// A value written with its unit, or without its name in table order, is
// the setting NAME=VALUE makes: the same bytes out. The chain's words follow
// INPUT and OUTPUT, so files named by numbers stay files.
TEST_F(Conventions, ValuesByPlaceAndWithTheirUnitsAreTheNamedOnes) {
  for (const char *p : {"HighPass Filter", "Mono Delay Filter", "ShelvingEQ Filter", "Chorus Filter"})
    if (!registered(p)) GTEST_SKIP() << "no " << p << " registered";
  write_pcm16(file("in.wav"), 48000, 2, sine16(700.0, 48000, 4800, 9000.0, 2));
  using Words = std::vector<std::string>;
  const std::pair<Words, Words> same[] = {
      {{"highpass", "80"}, {"highpass", "cutoff=80"}},
      {{"highpass", "1.5k"}, {"highpass", "cutoff=1500"}},
      {{"mono-delay", "200", "0.5"}, {"mono-delay", "time=200", "feedback=0.5"}},
      {{"mono-delay", "0.15s", "40%", "mix=30%"}, {"mono-delay", "time=150", "feedback=0.4", "mix=0.3"}},
      {{"shelving", "0.5kHz", "-3dB", "4k", "+2dB"},
       {"shelving", "low_freq=500", "low_gain=-3", "high_freq=4000", "high_gain=2"}},
      {{"chorus", "layout=stereo", "25%", "30ms", "highpass", "100Hz"},
       {"chorus", "mix=0.25", "depth=30", "layout=stereo", "highpass", "cutoff=100"}},
  };
  for (const auto &[written, named] : same) {
    Words a{"apply", "in.wav", "a.wav"}, b{"apply", "in.wav", "b.wav"};
    a.insert(a.end(), written.begin(), written.end());
    b.insert(b.end(), named.begin(), named.end());
    SCOPED_TRACE(a.back());
    ASSERT_EQ(kezfx(a).err, "");
    ASSERT_EQ(kezfx(b).err, "");
    EXPECT_EQ(slurp(file("a.wav")), slurp(file("b.wav")));
  }
  fs::copy_file(file("in.wav"), file("80"));
  Outcome r = kezfx({"apply", "80", "200", "-t", "wav", "highpass", "80"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_audio(file("200")).frames(), 4800u);

  const std::pair<Words, std::string> refused[] = {
      {{"mono-delay", "200", "0.5", "0.3", "1"},
       "too many values for 'mono-delay' at '1': it takes 3, in the order time, feedback, mix"},
      {{"highpass", "80", "90"}, "too many values for 'highpass' at '90': it takes one (cutoff)"},
      {{"mono-delay", "time=200", "0.5"},
       "'0.5' follows 'time=200': give the values without names first, in the order of 'mono-delay''s "
       "parameters (time, feedback, mix), the named ones after them"},
      {{"highpass", "1kz"},
       "bad value '1kz' for cutoff of 'highpass': a number in Hz, or with Hz, k or kHz (1k is 1000 Hz)"},
      {{"mono-delay", "time=2m"},
       "bad value '2m' for time of 'mono-delay': a number in ms, or with ms or s (1.5s is 1500 ms)"},
      {{"chorus", "depth=30%"},
       "bad value '30%' for depth of 'chorus': a number in ms, or with ms or s (1.5s is 1500 ms)"},
      {{"parametric", "gain=6dB"},
       "bad value '6dB' for gain of 'parametric-eq': a plain number, without a unit"},
      {{"-6dB", "shelving"}, "'-6dB' comes before any filter (FILTER [VALUE ...] [NAME=VALUE ...] expected)"},
  };
  for (const auto &[words, message] : refused) {
    Words args{"apply", "in.wav", "out.wav"};
    args.insert(args.end(), words.begin(), words.end());
    SCOPED_TRACE(message);
    r = kezfx(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "kezfx: " + message + "\n");
  }
  EXPECT_FALSE(fs::exists(file("out.wav")));
}

// A stage that gives this input back as it came says so once, with why;
// one that changes it says nothing.
TEST_F(Conventions, AStageThatLeavesItsInputUnchangedSaysSoOnce) {
  for (const char *p : {"Autopan Filter", "Dolby Surround Filter", "Chorus Filter", "Parametric EQ Filter"})
    if (!registered(p)) GTEST_SKIP() << "no " << p << " registered";
  write_pcm16(file("mono.wav"), 48000, 1, sine16(700.0, 48000, 4800, 9000.0));
  write_pcm16(file("stereo.wav"), 48000, 2, sine16(700.0, 48000, 4800, 9000.0, 2));
  const std::string mono = "it works on a stereo signal alone, and this one is mono";
  using Words = std::vector<std::string>;
  const std::pair<Words, std::string> cases[] = {
      {{"mono.wav", "autopan"}, "autopan leaves this input unchanged: " + mono},
      {{"--host", "mono.wav", "autopan"}, "autopan leaves this input unchanged: " + mono},
      {{"-c", "1", "stereo.wav", "autopan", "rate=500"}, "autopan leaves this input unchanged: " + mono},
      {{"stereo.wav", "autopan"}, ""},
      {{"-c", "2", "mono.wav", "autopan"}, ""},
      {{"mono.wav", "surround", "fb_pan=1"}, "dolby-surround leaves this input unchanged: " + mono},
      {{"stereo.wav", "surround"},
       "dolby-surround leaves this input unchanged: its fb_pan is 0 (the front: the voice as it is)"},
      {{"stereo.wav", "surround", "fb_pan=0.5"}, ""},
      {{"stereo.wav", "chorus", "mix=0", "highpass", "20"},
       "chorus leaves this input unchanged: its mix is 0 (the dry input alone)"},
      // In host mode the module's stereo form feeds both sides from the left.
      {{"--host", "stereo.wav", "chorus", "mix=0"}, ""},
      {{"stereo.wav", "parametric", "gain=0"},
       "parametric-eq leaves this input unchanged: its gain is 0 (flat, but for rounding)"},
      {{"stereo.wav", "parametric", "gain=0.1"}, ""},
  };
  for (const auto &[words, message] : cases) {
    Words args{"apply"};
    args.insert(args.end(), words.begin(), words.end());
    args.insert(args.begin() + (words.front() == "--host" ? 3 : words.front() == "-c" ? 4 : 2), "out.wav");
    SCOPED_TRACE(message);
    const Outcome r = kezfx(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, message.empty() ? "" : "kezfx: " + message + "\n");
  }
  // The capture plays the chain as apply --host does, and says the same.
  if (registered("Capture Filter")) {
    const Outcome r = kezfx({"capture", "-i", "mono.wav", "cap.wav", "autopan"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err.rfind("kezfx: autopan leaves this input unchanged: " + mono + "\nkezfx: captured ", 0),
              0u)
        << r.err;
  }
  // A batch says what every file repeats once.
  fs::create_directory(file("in"));
  for (const char *name : {"a.wav", "b.wav", "c.wav"}) fs::copy_file(file("mono.wav"), file("in") / name);
  const Outcome r = kezfx({"apply", "-o", "out", "in/a.wav", "in/b.wav", "in/c.wav", "--", "autopan"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "kezfx: autopan leaves this input unchanged: " + mono + "\n");
}

// ------------------------------------------------------------------ stdout

TEST_F(Conventions, StandardOutputHoldsOnlyData) {
  write_pcm16(file("in.wav"), 48000, 1, sine16(500.0, 48000, 4800, 5000.0));
  Outcome r = kezfx({"apply", "in.wav", "out.wav", "highpass"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  if (registered("Capture Filter")) {
    r = kezfx({"capture", "-s", "0.2", "cap.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "kezfx: captured cap.wav (16-bit stereo, 48000 Hz)\n");
  }
  r = kezfx({"list", "autopan"});
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out, "");
}

// ------------------------------------------------------------------- JSON

// Python's reader, refusing anything that is not JSON (NaN, Infinity), prints
// one line a provider and one a parameter; the facts must be those of the
// text listing, and every short name and label must name what it is given
// for.
TEST_F(Conventions, TheJsonListingIsReadByAJsonReader) {
  write_pcm16(file("in.wav"), 44100, 2, sine16(500.0, 44100, 441, 5000.0, 2));
  const fs::path reader = script("reader.py", R"(import json, sys
def refuse(name):
    sys.exit('not JSON: ' + name)
with open(sys.argv[1]) as f:
    listing = json.load(f, parse_constant=refuse)
print('setup', listing['rate'], listing['channels'])
for p in listing['providers']:
    print('provider', p['name'], p['short_name'], p['kind'], p['version'], p['version_text'], sep='\t')
    if p['note'] is not None:
        print('note', p['name'], p['note'], sep='\t')
    for q in p['parameters']:
        assert set(q) == {'name', 'label', 'token', 'default', 'lowest', 'highest', 'unit', 'unit_text',
                          'suffixes', 'control'}, q
        print('param', p['name'], q['name'], q['label'], repr(q['default']), repr(q['lowest']),
              repr(q['highest']), q['unit'], q['unit_text'], q['control'], ','.join(q['suffixes'] or []),
              sep='\t')
    for d in p['driver_preferences']:
        print('preference', p['name'], d['name'], d['type'], d['value'], sep='\t')
)");
  const Outcome json = kezfx({"list", "--json", "-r", "44100"});
  ASSERT_EQ(json.status, 0) << json.err;
  std::ofstream(file("list.json")) << json.out;
  const Outcome read = shell("python3 '" + reader.string() + "' list.json");
  ASSERT_EQ(read.status, 0) << read.err << json.out;
  const Outcome text = kezfx({"list", "-r", "44100"});
  ASSERT_EQ(text.status, 0);

  // The text listing's facts, in its order.
  struct Param {
    std::string provider, label, name;
    double value[3];
    std::string unit;
  };
  std::vector<std::string> providers, versions;
  std::vector<Param> params;
  std::map<std::string, std::string> notes;
  const std::regex param_line(R"re(^    (\S+) +"([^"]+)" +default (\S+) +range (\S+) to (\S+) +(.+)$)re");
  for (const std::string &line : split_lines(text.out)) {
    std::smatch m;
    if (!line.empty() && line[0] != ' ' && line[0] != '(') {
      providers.push_back(line.substr(0, line.find("  (")));
      versions.push_back(line.substr(line.find(", version ") + 10));
    } else if (std::regex_match(line, m, param_line)) {
      params.push_back(
          {providers.back(), m[1], m[2], {std::stod(m[3]), std::stod(m[4]), std::stod(m[5])}, m[6]});
    } else if (line.starts_with("    note: ")) {
      notes[providers.back()] = line.substr(10);
    }
  }
  ASSERT_EQ(providers, registered_providers());

  size_t provider_at = 0, param_at = 0;
  std::map<std::string, std::vector<std::string>> chains;  // short name, then label=default
  std::map<std::string, std::string> units;
  for (const std::string &line : split_lines(read.out)) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string x; std::getline(fields, x, '\t');) f.push_back(x);
    if (f[0] == "setup") {
      EXPECT_EQ(line, "setup 44100 2");
    } else if (f[0] == "provider") {
      ASSERT_LT(provider_at, providers.size());
      EXPECT_EQ(f[1], providers[provider_at++]);
      // The short name names the provider.
      const Outcome by_short = kezfx({"list", f[2]});
      EXPECT_EQ(by_short.out.rfind(f[1] + "  (", 0), 0u) << f[2];
      EXPECT_EQ(f[3], is_per_sample(f[1]) ? "per-voice filter" : "driver-level");
      EXPECT_EQ(f[4], "256");
      EXPECT_EQ(f[5] + ")", versions[provider_at - 1]);
      if (is_per_sample(f[1])) chains[f[1]] = {f[2]};
    } else if (f[0] == "param") {
      ASSERT_LT(param_at, params.size());
      const Param &p = params[param_at++];
      EXPECT_EQ(f[1], p.provider);
      EXPECT_EQ(f[2], p.name);
      EXPECT_EQ(f[3], p.label);
      for (int i = 0; i < 3; ++i)
        EXPECT_EQ(static_cast<float>(std::stod(f[4 + i])), static_cast<float>(p.value[i])) << line;
      // The text gives the default with the suffixes that scale it after the unit.
      EXPECT_TRUE(p.unit == f[8] || p.unit.starts_with(f[8] + " (")) << line << " / " << p.unit;
      EXPECT_EQ(f[9], f[8] == "switch: 0 is off" ? "switch" : "range") << line;
      const std::string suffixes = f.size() > 10 ? f[10] : "";
      const bool scaling = suffixes == "ms,s" || suffixes == "Hz,k,kHz" || suffixes == "%";
      EXPECT_EQ(p.unit != f[8], scaling) << line;
      chains[f[1]].push_back(f[3] + "=" + f[4]);
      units[f[2]] = f[7];
    } else if (f[0] == "note") {
      EXPECT_EQ(f[2], notes[f[1]]) << f[1];
      notes.erase(f[1]);
    }
  }
  EXPECT_EQ(notes.size(), 0u) << "notes in the text listing alone";
  EXPECT_EQ(provider_at, providers.size());
  EXPECT_EQ(param_at, params.size());
  // Units as the effects' tables give them.
  for (const auto &[param, unit] : {std::pair{"Chorus Depth", "ms"}, std::pair{"Bandpass Center", "Hz"},
                                    std::pair{"ShelvingEQ LowGain", "dB"}, std::pair{"Chorus Mix", "wet"},
                                    std::pair{"Chorus Rate", "ms/s"}, std::pair{"Compressor Ratio", ""}})
    if (units.count(param)) {
      EXPECT_EQ(units[param], unit) << param;
    }
  // Each filter by its short name with every parameter set by its label (the
  // interpolator, which reads the host's 16-bit voice, in host mode).
  for (const auto &[provider, chain] : chains) {
    std::vector<std::string> args{"apply", "-r", "44100", "in.wav", "out.wav"};
    if (provider == "Lagrangian Interpolator") args.insert(args.begin() + 1, "--host");
    args.insert(args.end(), chain.begin(), chain.end());
    const Outcome r = kezfx(args);
    EXPECT_EQ(r.status, 0) << provider << ": " << r.err;
    // The surround encoder's default is the front, where it leaves the voice as it is.
    EXPECT_EQ(r.err,
              provider == "Dolby Surround Filter"
                  ? "kezfx: dolby-surround leaves this input unchanged: its fb_pan is 0 (the front: the "
                    "voice as it is)\n"
                  : "")
        << provider;
  }
  if (registered("Capture Filter")) {
    EXPECT_NE(read.out.find("preference\tCapture Filter\tFilename\ttext\tdefault.wav\n"), std::string::npos)
        << read.out;
  }
}

// ------------------------------------------------------------ manual page

TEST_F(Conventions, TheManualPageIsMadeFromTheHelpText) {
  const std::string page = KEZFX_MANUAL_PATH;
  // groff reads it without a warning, and man shows it.
  Outcome r = shell("groff -man -ww -z -Tutf8 '" + page + "'");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  r = shell("MANWIDTH=80 man --warnings -l '" + page + "' 2>&1 >/dev/null");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  r = shell("MANWIDTH=80 man -l '" + page + "' >page.txt && head -n 1 page.txt");
  EXPECT_EQ(normalised(r.out), "KEZFX(1) User Commands KEZFX(1)");
  // Dated as the changelog's latest entry is.
  r = shell("dpkg-parsechangelog -l '" KEZ_SOURCE_DIR
            "/packaging/debian/changelog' -S Date | date -u -f - +%F");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string date = r.out.substr(0, r.out.find('\n'));
  EXPECT_NE(slurp(page).find(".TH KEZFX 1 \"" + date + "\" "), std::string::npos) << date;
  r = shell("MANWIDTH=80 man -l '" + page + "' | tail -n 1");
  EXPECT_NE(r.out.find(date), std::string::npos) << r.out;
  // The same page as kezfx writes it now.
  EXPECT_EQ(slurp(page), kezfx({"help", "--man"}).out);

  // Rendered without hyphenation on a wide line, the page holds every
  // paragraph and every option's description of every command's help text.
  r = shell("groff -man -rHY=0 -rLL=2000n -Tascii -P-cbou '" + page + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string manual = normalised(r.out);
  for (const char *command : {"", "list", "apply", "resample", "capture", "plot", "demo", "help"}) {
    SCOPED_TRACE(command);
    std::vector<std::string> args{"help"};
    if (*command) args.push_back(command);
    const Outcome help = kezfx(args);
    // Paragraphs of DESCRIPTION (and the sections after it) and the
    // descriptions of OPTIONS, as blocks of text between blank lines.
    std::string block, section;
    auto check = [&] {
      if (!block.empty() && section != "NAME" && section != "SYNOPSIS" && section != "EXAMPLES") {
        EXPECT_NE(manual.find(normalised(block)), std::string::npos) << section << ": " << block;
      }
      block.clear();
    };
    for (const std::string &line : split_lines(help.out)) {
      if (!line.empty() && line[0] != ' ') {
        check();
        section = line;
      } else if (line.empty() || (section == "OPTIONS" && line.find_first_not_of(' ') == 7)) {
        check();
      } else if (line.find_first_not_of(' ') <= 14) {
        block += line + "\n";
      }
    }
    check();
  }
}

TEST_F(Conventions, InstalledWithTheTool) {
  // Installs the finished build into a folder inside the scratch folder, so the system is not
  // touched. Standard error is kept for the message if the step fails.
  const Outcome r = shell("'" KEZ_CMAKE_COMMAND "' --install '" KEZ_BINARY_DIR "' --prefix '" +
                          file("root").string() + "' >/dev/null");
  ASSERT_EQ(r.status, 0) << r.err;
  const fs::path page = file("root/share/man/man1/kezfx.1");
  ASSERT_TRUE(fs::exists(page));
  // Compares the contents, so a stale page from an earlier build would fail even though a file of
  // that name exists.
  EXPECT_EQ(slurp(page), slurp(KEZFX_MANUAL_PATH));
  const fs::path completion = file("root/share/bash-completion/completions/kezfx");
  ASSERT_TRUE(fs::exists(completion));
  EXPECT_EQ(slurp(completion), slurp(KEZFX_COMPLETION_PATH));
  EXPECT_TRUE(fs::exists(file("root/bin/kezfx")));
}

// ------------------------------------------------------------- completion

// The completion script in bash, with bash-completion's helpers and without
// them, offering what kezfx says for each command line.
TEST_F(Conventions, CompletionOffersCommandsOptionsFiltersAndParameters) {
  for (const char *p : {"Chorus Filter", "Capture Filter"})
    if (!registered(p)) GTEST_SKIP() << "no " << p << " registered";
  // This is the one file in the folder, so a line ending in "i" where an input is expected has
  // exactly one completion.
  write_pcm16(file("in.wav"), 48000, 1, sine16(500.0, 48000, 480, 5000.0));
  // Sets the variables that bash itself sets when Tab is pressed, with the cursor at the end of
  // the line. read drops a trailing blank, so an empty word is added when the line ends in one:
  // "help " asks for the word after help, not for an ending to it. Each command line prints one
  // line, blank if nothing is offered.
  const fs::path driver = script("complete.bash", R"(
[ "$1" = helpers ] && . /usr/share/bash-completion/bash_completion
. ")" KEZFX_COMPLETION_PATH R"("
kezfx=$2
shift 2
for line in "$@"; do
  COMP_LINE="$kezfx $line"
  COMP_POINT=${#COMP_LINE}
  read -ra COMP_WORDS <<<"$COMP_LINE"
  [[ $COMP_LINE == *' ' ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _kezfx
  echo "${COMPREPLY[*]}"
done
)");
  struct Case {
    std::string line, offered;
  };
  // Several entries differ in a single point. "list ca" offers capture but a chain does not,
  // because a chain cannot hold it. With -o the output is already given, so the first plain word
  // is the input and the chain starts right after it, with or without "--" between them.
  const std::vector<Case> cases = {
      {"", "list apply resample capture plot demo help"},
      {"ap", "apply"},
      {"--", "--help --version"},
      {"help ", "list apply resample capture plot demo help"},
      {"apply --enc", "--encoding"},
      {"apply -e ", "16 24 float mix"},
      {"demo --format ", "svg png"},
      {"apply i", "in.wav"},
      {"apply in.wav out.wav cho", "chorus"},
      {"apply in.wav out.wav chorus de", "depth= delay="},
      {"apply in.wav out.wav chorus depth=", ""},
      {"apply -r 44100 in.wav out.wav chorus depth=30 com", "compressor"},
      {"list ca", "capture"},
      {"apply in.wav out.wav ca", ""},
      {"apply -o out i", "in.wav"},
      {"apply -o out in.wav -- cho", "chorus"},
  };
  // Single quotes keep each command line as one argument, and keep its trailing blank, on which
  // the result depends.
  std::string lines;
  for (const Case &c : cases) lines += " '" + c.line + "'";
  for (const char *mode : {"helpers", "plain"}) {
    SCOPED_TRACE(mode);
    // The script expects the mode first, then the tool, and shifts both away before it loops over
    // the command lines.
    const Outcome r = shell("bash '" + driver.string() + "' " + mode + " '" KEZFX_PATH "'" + lines);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> got = split_lines(r.out);
    // One line per case has to come back, blank ones included. If not, the index below would pair
    // answers with the wrong cases.
    ASSERT_EQ(got.size(), cases.size()) << r.out;
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(got[i], cases[i].offered) << cases[i].line;
  }
  // After a filter: its parameters, then every filter a chain can hold.
  const Outcome r = kezfx({"__complete", "apply", "in.wav", "out.wav", "chorus", ""});
  const std::vector<std::string> offered = split_lines(r.out);
  // Five parameters and at least one filter. This also keeps the range of five taken below within
  // the vector.
  ASSERT_GE(offered.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(offered.begin(), offered.begin() + 5),
            (std::vector<std::string>{"mix=", "depth=", "rate=", "feedback=", "delay="}));
  EXPECT_EQ(std::count(offered.begin(), offered.end(), "capture"), 0);
  // A filter already in the chain may be added again, so chorus is still offered, but just once.
  EXPECT_EQ(std::count(offered.begin(), offered.end(), "chorus"), 1);
}

}  // namespace
}  // namespace kezfx::test
