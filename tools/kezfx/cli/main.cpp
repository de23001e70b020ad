// kezfx: runs the filter module's effects on audio files through the
// reference host. This file holds the command line and its manual pages.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <iostream>
#include <optional>
#include <sstream>

#include "cli/cli.h"
#include "cli/commands.h"
#include "cli/signals.h"
#include "kezfx.h"

namespace {

using namespace kezfx;

struct ManPage {
  std::string_view command;  // "" for kezfx itself
  std::string_view summary;
  std::string_view synopsis;
  std::string_view description;  // paragraphs separated by blank lines
  std::string_view examples;     // one command a line
};

constexpr std::string_view kFilterNames =
    "A filter is named by its provider name, its short name (mono-delay for \"Mono Delay Filter\", as kezfx "
    "list --json gives it), or a case-insensitive prefix of either that fits one filter alone: a prefix of "
    "the whole name (chorus for \"Chorus Filter\"), else of the name from any of its words on (surround for "
    "\"Dolby Surround Filter\"; delay fits two filters and is ambiguous). A parameter is set with "
    "NAME=VALUE, NAME being its registered name, its label (time_left for \"Stereo Delay TimeL\", as kezfx "
    "list --json gives it), or a unique case-insensitive prefix of its name or of its name with leading "
    "words dropped (depth for \"Chorus Depth\", timel for \"Stereo Delay TimeL\", rear for \"Rear Delay\"); "
    "quote names with spaces (\"Chorus Depth\"=30). Values without names, right after the filter, set its "
    "parameters in the order kezfx list gives them (highpass 80 sets the cutoff, mono-delay 200 0.5 the time "
    "and the feedback); they come before any NAME=VALUE of the filter, and one more than the filter has "
    "parameters is an error. A word that begins with a digit, a sign or a point is a value; any other word "
    "without '=' starts the next filter. An unknown or ambiguous name is an error that lists the "
    "candidates, or the nearest names. A value outside the parameter's range is "
    "stored clamped, and the value stored is reported. Values are in the parameter's own unit (Hz, ms, dB, "
    "a wet share from 0 dry to 1 wet, ms of delay change per second, ...), or carry one of its suffixes, in "
    "any case: k or kHz for Hz (1k is 1000 Hz, and Hz itself), s for ms (1.5s is 1500 ms, and ms itself), % "
    "for a wet share or a factor (30% is 0.3), dB, oct, frames and ms/s where the unit is that; the decimal "
    "is scaled before its one rounding to a float. A parameter without a unit (a switch, the compressor's "
    "ratio, the parametric equaliser's gain) takes a plain number. kezfx list FILTER shows each "
    "parameter's label, unit and range, and what a setting of the filter does that one would not expect.";

constexpr ManPage kPages[] = {
    {"", "run the kezdsp filter module's effects on audio files",
     "kezfx COMMAND [OPTIONS] [ARGUMENTS]\nkezfx [COMMAND] --help",
     "kezfx runs the kezdsp effects on audio files in one of two modes. Studio mode, apply's default, runs "
     "them as the engine's studio chain, as the LV2 and LADSPA plug-ins run them: the effects on the "
     "module's mix grid from floats, the input's precision kept, the output converted once. Host mode "
     "(apply --host, and always resample, capture, plot, demo and list) loads the filter module "
     "(kezdsp.flt) through the reference host and drives its providers as a host engine would: a voice is "
     "mixed chunk by chunk into an output driver, through the filters routed on it.\n\n"
     "Commands:\n"
     "  list      the providers, their parameters, defaults and ranges\n"
     "  apply     run a filter, or a chain of filters, on an audio file (or on many at once)\n"
     "  resample  resample a file through the \"Lagrangian Interpolator\"\n"
     "  capture   record a driver's output through the \"Capture Filter\"\n"
     "  plot      draw a chart of what a filter does, measured (SVG or PNG)\n"
     "  demo      render a built-in voice through every effect, with plots\n"
     "  help      this page, or a command's (kezfx help apply)\n\n"
     "Environment: KEZ_MODULE names the module to load; without it, kezfx loads the kezdsp.flt beside "
     "itself, or the one installed with its library (lib/kezdsp/).",
     "kezfx list\nkezfx apply in.wav out.wav autopan rate=500\nkezfx demo\nkezfx help apply"},
    {"list", "list the providers and their parameters", "kezfx list [-r HZ] [-c 1|2] [FILTER ...]",
     "Lists every provider the module registered, or the named ones, with its version and each parameter's "
     "label (the word a chain sets it by), its registered name, its default, its range and its unit (Hz, ms, "
     "dB, octaves, frames; a wet share from "
     "0, the dry input alone, to 1, the effect alone; ms/s, milliseconds of delay change per second; a "
     "factor; a switch, off at 0 and on at any other value; or no unit), with the default written with the "
     "unit's scaling suffixes (2k, 0.2s, 50%). Each provider's line gives its short name. Defaults are read "
     "from a freshly "
     "opened voice, ranges by setting plus and minus infinity on a throwaway voice and reading back what was "
     "stored; some ranges follow the output rate. Where a setting does something one would not expect (a "
     "channel the filter drops, a value that silences it), a line that begins with note: says so. "
     "Driver-level preferences are listed with the value they hold.\n\n"
     "With --json the listing is one JSON document for programs: {\"rate\", \"channels\", \"providers\": "
     "[...]}, each provider with its \"name\", \"short_name\", \"kind\" (\"per-voice filter\" or "
     "\"driver-level\"), \"version\" (the registered number, 256 for 1.0) and \"version_text\" (\"1.0\"), "
     "\"note\" (the note line, or null), \"parameters\" (each with \"name\", \"label\", \"token\", "
     "\"default\", \"lowest\", \"highest\", \"unit\" (the symbol: \"Hz\", \"ms\", \"wet\" ..., \"\" for "
     "none), \"unit_text\" (the unit as the listing says it) and \"control\" (\"range\" or \"switch\"); the "
     "three null for an effect kezfx has no table of) and \"driver_preferences\" (\"name\", \"type\", "
     "\"value\").",
     "kezfx list\nkezfx list -r 44100 autopan\nkezfx list --json"},
    {"apply", "run a filter or a chain of filters on an audio file, or on many",
     "kezfx apply [OPTIONS] INPUT OUTPUT FILTER [VALUE ...] [NAME=VALUE ...] [FILTER ...]\n"
     "kezfx apply --dry [OPTIONS] INPUT OUTPUT\n"
     "kezfx apply [OPTIONS] INPUT -n [--stats] FILTER ...\n"
     "kezfx apply [OPTIONS] -o OUTDIR INPUT ... -- FILTER [VALUE ...] [NAME=VALUE ...] ...\n"
     "kezfx apply --dry [OPTIONS] -o OUTDIR INPUT ...",
     "Runs INPUT through the filters into OUTPUT. The chain's words follow INPUT and OUTPUT: a word that "
     "begins with a digit, a sign or a point is a value of the filter or edit stage before it, NAME=VALUE a "
     "setting, and any other word starts the next filter.\n\n"
     "Edit stages (studio mode), anywhere in the chain, as sox writes them: gain DB (the values times "
     "10^(DB/20)); norm [DB] (the peak of what reaches it at DB dBFS, default -0.1: a first pass runs the "
     "input through the chain to find it); trim START [LENGTH]; pad START [END] (silence before and after); "
     "fade [t|q|h|l|p] IN [OUT] (a fade-in from the start and a fade-out that ends at the end; linear, the "
     "default, quarter sine, half sine, logarithmic, inverted parabola; unlike sox's, the second time is "
     "the fade-out's length: trim ends the audio earlier); channels 1|2 (two channels to their mean, or one "
     "onto both); remix OUT [OUT] (each output channel 1, 2, or 1,2 for their mean: remix 2 1 swaps). Times "
     "are seconds (1.5), minutes and seconds (1:02.5) or frames (4800s), at the output rate. Each stage "
     "takes its input onto the mix grid and rounds each result to nearest, ties to even, as an effect "
     "does. After a trim or a pad the output's length is the chain's, then the tail; a fade-out or a trim's "
     "length ends the signal, and only effects after it ring out. -n in OUTPUT's place writes nothing; "
     "--stats prints the result's DC offset, levels, peak and RMS in dBFS and the samples the encoding "
     "clips, per channel and overall, as sox's stats does.\n\n"
     "Modes. In studio mode (the default) the effects run as the engine's studio chain, as the plug-ins run "
     "them: the input is read as floats (8-, 16- and 24-bit and float files exactly; 32-bit integers and "
     "doubles rounded once), each stage takes its input onto the module's mix grid (times 2^26, rounded to "
     "nearest), runs its effect and hands the next stage floats, with no 16-bit step anywhere, and the last "
     "stage's exact values are converted once into the output. The chorus, the flange and the mono delay, "
     "whose module form takes a stereo voice's left channel alone, run an instance per channel of a stereo "
     "input (dual mono), so a stereo song stays stereo; layout=stereo after such a filter asks for the "
     "module's own form, layout=dual or layout=mono for the others. With --host the module runs through the "
     "reference host as a host engine plays a voice, exactly as kezfx computed before it had modes: the "
     "input becomes a 16-bit voice, mixed through the first filter in host-sized chunks (--chunk) into a "
     "driver at the output rate, each further filter taking the previous stage's 32-bit mix as its voice, "
     "and the last mix written as a driver plays it. So a 24-bit file at -103 dBFS through kezfx apply "
     "q24.wav o.wav -e 24 highpass cutoff=20 keeps its signal, and is silence with --host: the 16-bit voice "
     "holds nothing of it. On a 16-bit input one filter gives the same values in both modes.\n\n"
     "Rates: at an output rate (-r) other than the input's, libsoxr converts the input to the output rate "
     "first, at its very high quality (no image or alias above -90 dBc): in studio mode its values rounded "
     "to floats, in host mode to the 32-bit mix the voice then plays as. With --host-resampler (host mode) "
     "the voice plays at its own rate and the host's resampler converts it, as a game's mixer does, images "
     "and aliases included; a chain that starts with the \"Lagrangian Interpolator\" (host mode alone: it "
     "reads the 16-bit voice itself) is always converted by it.\n\n"
     "Channels: -c 2 of a mono input puts its value on both channels; -c 1 of a stereo input takes (L + R) "
     "/ 2, computed exactly in double and rounded once to a float (studio mode), or the host's mix of a "
     "stereo voice into a mono driver (host mode). A filter that works on a stereo signal alone (autopan, "
     "the surround encoder) leaves a mono one as it is.\n\n"
     "Length: the output lasts the input's duration at the output rate, rounded to the nearest frame, and "
     "then its tail (--tail): a chain with a delay, the chorus, the flange, the phaser, the band-pass or the "
     "resonator runs on until its output has stayed below -96 dBFS for 100 ms and for the longest gap its "
     "delays leave between echoes (at most 60 s); other chains end with the input. The tail is judged on the "
     "output as it is written, after -g or --norm.\n\n"
     "Level: -g scales the result in dB, --norm so that its peak is at -0.1 dBFS and nothing clips (studio "
     "mode scales the exact values in double, host mode the 32-bit mix, rounded to nearest). 16-bit output "
     "(the default) is rounded to nearest with ties to even in studio mode, with --dither triangular noise "
     "of 1 LSB peak added first from a seeded generator (--seed; the same command gives the same bytes); in "
     "host mode it is what a driver plays of the mix, the \"Capture Filter\"'s own conversion: each value "
     "shifted right by 11 bits (rounded down) and clipped, so that apply --host and capture write the same "
     "values. -e 24 (rounded to nearest), float (rounded once) and mix (64-bit floats: studio mode's exact "
     "values, host mode's 32-bit mix) keep the finer values; samples clipped on the way are reported with "
     "their count, how far the peak went over full scale, and the -g that keeps it under (or --norm, or -e "
     "float).\n\n"
     "Warnings: a filter that leaves this input as it came says so once, with why, as its definition and its "
     "settings decide it (nothing is compared): autopan and the surround encoder on a mono signal, which "
     "they leave alone; a mix of 0, the dry input alone; the surround encoder at its front position; the "
     "equalisers at gains of 0, flat but for rounding.\n\n"
     "Input: WAV, FLAC, AIFF, OGG and the other types libsndfile reads, mono or stereo. In host mode voices "
     "are 16-bit, as the host plays them: other input is rounded to 16 bits (to nearest, ties to even), "
     "except a file written with -e mix, which is the 32-bit mix itself and plays unchanged at its rate; in "
     "studio mode a -e mix file holds what the next stage of a chain takes, so a chain run in two commands "
     "gives what it gives in one. An input that ends before the length its header declares is an error (a "
     "warning with --allow-short). With --dry there is no filter: in studio mode the input as floats (a "
     "float file bit for bit), in host mode through the host's own mix, its values unchanged at the input's "
     "rate.\n\n"
     "Output: by its extension or -t: WAV (.wav; RF64 when it may not fit 4 GiB), RF64 (.rf64), FLAC (.flac, "
     "16 or 24 bits), OGG Vorbis (.ogg) and Opus (.opus, at 8, 12, 16, 24 or 48 kHz), both at the quality "
     "-q gives, AIFF (.aiff) and AU (.au); written under a temporary name beside it and renamed when "
     "complete (beside its target, for a symbolic link). An output that is a named pipe or a device is "
     "written into as standard output is, never replaced. An output that would replace its own input (the "
     "same file under any name) is refused.\n\n"
     "Standard input and output: - as INPUT reads standard input, - as OUTPUT writes standard output (WAV "
     "unless -t says otherwise), so that kezfx runs between two other programs: sox in.flac -t wav - | "
     "kezfx apply - - chorus | sox - out.flac. An input that is a named pipe, a process substitution or a "
     "device is read as standard input is. A pipe is read as it arrives and its header's length is not "
     "checked (FLAC, and any input of --norm, is first kept whole in a temporary file, once its first "
     "bytes show a sound file, and as far as the free space there allows); WAV, AU, FLAC, OGG "
     "and Opus are written to a pipe as they are made (WAV and AU with the data size that marks a stream), "
     "RF64 and AIFF once they are whole.\n\n"
     "The work streams: the input is read and the output written a block at a time, and every stage holds "
     "a block (in host mode a few mixing chunks), so memory does not depend on the length of the file.\n\n"
     "Many files: with -o OUTDIR every INPUT goes through the chain that follows -- (none with --dry) into "
     "OUTDIR under its own name (with the extension of the type -t gives, when it is given), -j files at a "
     "time, each in a process of its own and written exactly as apply INPUT OUTDIR/NAME writes it; every "
     "other option applies to each file. OUTDIR is made when it is missing, and removed again when the batch "
     "leaves nothing in "
     "it. A file that fails does not stop "
     "the others: the batch ends with a summary of the files that failed and why, and exits with 1 if any "
     "did. Two inputs of one name (from different folders), an input given twice and an input that an "
     "output would replace are refused before anything is written. On a terminal one progress line counts "
     "the files; a message that every file repeats is shown once. An interrupt stops every file in "
     "progress and removes their partial outputs; those already complete stay.\n\n",
     "kezfx apply in.wav out.wav autopan rate=500 mode=0\n"
     "kezfx apply in.flac out.wav -r 44100 -e 24 chorus depth=30 \"Chorus Mix\"=0.3\n"
     "kezfx apply in.wav out.wav highpass 80 mono-delay 1.5s 40% mix=30%   # by place, with units\n"
     "kezfx apply q24.wav o.wav -e 24 highpass cutoff=20   # keeps a -103 dBFS signal\n"
     "kezfx apply --host in.wav out.wav chorus   # the module as a host engine plays it\n"
     "kezfx apply --dither --seed 7 in24.wav out16.wav --dry\n"
     "kezfx apply in.wav mid.wav -e mix autopan   # an exact intermediate\n"
     "kezfx apply --norm -r 48000 in.wav out.opus mono time=300\n"
     "kezfx apply in.wav out.wav highpass cutoff=80 gain -3 fade q 0.1 0.5\n"
     "kezfx apply in.wav out.wav trim 1:02.5 30 norm channels 1\n"
     "kezfx apply in.wav -n --stats gain -6\n"
     "kezfx apply -o out/ sounds/*.wav -- highpass cutoff=80 chorus   # every file, on every core\n"
     "sox in.flac -t wav - | kezfx apply - - chorus | sox - out.flac"},
    {"resample", "resample a file through the \"Lagrangian Interpolator\"",
     "kezfx resample [OPTIONS] -r HZ INPUT OUTPUT",
     "Plays INPUT at its own rate into a driver at HZ through the module's \"Lagrangian Interpolator\", "
     "which "
     "takes the place of the host's resampler and reads the 16-bit voice itself, at the polynomial order "
     "given "
     "with -o (the interpolator's default otherwise): host mode, as a host engine resamples with it. (For "
     "the cleanest conversion, apply -r converts with libsoxr, and resample ends by saying so: its images "
     "and aliases are the interpolator's.) The output lasts the input's duration at HZ, "
     "rounded to the nearest frame; its types, - for standard input and output, -g and --norm are as for "
     "apply.",
     "kezfx resample -r 48000 in44k.wav out48k.wav\nkezfx resample -r 32000 -o 2 in.wav out.wav"},
    {"capture", "record a driver's output through the \"Capture Filter\"",
     "kezfx capture [OPTIONS] OUTPUT.wav [FILTER [VALUE ...] [NAME=VALUE ...] ...]",
     "Opens the module's \"Capture Filter\" on the driver, names OUTPUT as its file, and mixes a voice into "
     "the "
     "driver: the file given with -i, or the built-in voice, through the filters named, if any. The "
     "capture's "
     "own writer thread stores the driver's mixes; the host paces its mixes so that the writer keeps up and "
     "nothing is dropped. The file is the capture's own WAV file, checked against what the mixes gave it "
     "and renamed into place when it is complete: a device that fills up or a size limit is an error and "
     "leaves no file. The driver plays whole mixing periods; the file is cut to the input's duration at the "
     "driver's rate and its tail, as apply's output is (see kezfx apply --help for the rate conversion, the "
     "tail, -g and --norm, which are the same here). A capture is host mode's: at 16 bits it holds the same "
     "values as apply --host writes. - as OUTPUT writes the complete file to standard output.\n\n",
     "kezfx capture out.wav\nkezfx capture -i in.wav -b 8 out.wav autopan rate=300"},
    {"plot", "draw a chart of what a filter does", "kezfx plot [OPTIONS] FILTER [VALUE ...] [NAME=VALUE ...]",
     "Measures the filter by driving the module itself and draws the result into an SVG or PNG file (by the "
     "extension of -o). For most filters that is the frequency response: the magnitude in dB over a log "
     "frequency axis from 20 Hz to Nyquist, from the FFT of the filter's impulse response, taken as long as "
     "the response lasts (every comb of a delay resolved), or with --method sine from steady sines. Where "
     "the curve is denser than the chart, the band between its lowest and highest value is drawn. For the "
     "equalisers the design's analytical curve, computed in double precision from the design's transfer "
     "function, is drawn beside it, and the largest difference between the two is printed.\n\n"
     "A filter whose frequency response is flat gets the chart of what it changes instead (--response "
     "draws the flat response all the same): the \"Compressor Filter\" its output level against the input "
     "level, for steady values from -96 dBFS to full scale; the \"Dolby Surround Filter\" the levels of the "
     "left and right output, of their half sum and of their half difference over its front-to-back "
     "position, for noise the same on both channels; the \"Lagrangian Interpolator\" the level of its "
     "images and aliases, relative to a tone, for each order (or the order given), with a voice at two "
     "thirds and at one and a half times the output rate.\n\n"
     "With --sweep it draws the response over time instead (for the modulation effects), from an impulse "
     "every few milliseconds. A channel that stays silent is drawn at the bottom of the chart and marked "
     "silent in the legend. Drawing needs gnuplot (the Debian package gnuplot-nox); without it the command "
     "fails before it measures.\n\n",
     "kezfx plot bandpass center=1000 width=200 -o bp.svg\n"
     "kezfx plot mono time=10 --data comb.tsv\n"
     "kezfx plot compressor ratio=2 -o curve.png\n"
     "kezfx plot chorus --sweep -o chorus.png\nkezfx plot shelving --method sine --data shelf.tsv"},
    {"demo", "render a built-in voice through every effect", "kezfx demo [-o FOLDER] [--format svg|png]",
     "Needs no input: renders the built-in voice (plucked notes and a noise hit, generated in code) through "
     "every "
     "registered effect at its defaults into a folder of WAV files, draws each effect's chart as kezfx plot "
     "does (and its sweep, for effects that change over time), records the voice through the capture when "
     "it is registered, writes an index.html that shows it all, and prints where the files are.\n\n"
     "The folder is made under a temporary name and moved into place when it is complete, so a failure "
     "leaves nothing behind (files of other names in an existing folder stay). Without gnuplot (the Debian "
     "package gnuplot-nox) it writes the audio and the page without charts, and says so.",
     "kezfx demo\nkezfx demo -o /tmp/demo --format png"},
    {"help", "show the manual of kezfx or of one of its commands", "kezfx help [COMMAND]\nkezfx help --man",
     "Shows the page that kezfx COMMAND --help shows, or kezfx's own page when no command is named. With "
     "--man it writes the whole manual, every command's page in it, as a roff manual page: the kezfx.1 that "
     "is installed with the tool is made so.",
     "kezfx help apply\nkezfx help --man | man -l -"},
};

const ManPage &page_for(std::string_view command) {
  for (const auto &p : kPages)
    if (p.command == command) return p;
  return kPages[0];
}

// Words of the text filled into lines of `width` after `indent` spaces; lines
// that begin with two spaces are kept as they are.
void fill(std::ostream &out, std::string_view text, size_t indent, size_t width = 79) {
  std::istringstream paragraphs{std::string(text)};
  std::string line;
  std::string pad(indent, ' ');
  while (std::getline(paragraphs, line)) {
    if (line.empty() || line.starts_with("  ")) {
      out << (line.empty() ? "" : pad + line) << "\n";
      continue;
    }
    std::istringstream words(line);
    std::string word, current;
    while (words >> word) {
      if (!current.empty() && indent + current.size() + 1 + word.size() > width) {
        out << pad << current << "\n";
        current.clear();
      }
      current += (current.empty() ? "" : " ") + word;
    }
    if (!current.empty()) out << pad << current << "\n";
  }
}

std::string man_page(const CLI::App *app) {
  const bool top = app->get_parent() == nullptr;
  const ManPage &page = page_for(top ? "" : app->get_name());
  std::ostringstream out;
  const std::string name = top ? "kezfx" : "kezfx-" + app->get_name();
  out << "NAME\n       " << name << " - " << page.summary << "\n\nSYNOPSIS\n";
  fill(out, page.synopsis, 7);
  out << "\nDESCRIPTION\n";
  fill(out, page.description, 7);
  if (page.command == "apply" || page.command == "capture" || page.command == "plot") {
    out << "\nFILTERS AND PARAMETERS\n";
    fill(out, kFilterNames, 7);
  }
  const auto options = app->get_options([](const CLI::Option *o) { return o->nonpositional(); });
  if (!options.empty()) {
    out << "\nOPTIONS\n";
    for (const CLI::Option *o : options) {
      std::string names = o->get_name(false, true);
      for (size_t i = 0; (i = names.find(',', i)) != std::string::npos; i += 2) names.replace(i, 1, ", ");
      const std::string value = o->get_type_name().empty() ? "" : " " + o->get_type_name();
      out << "       " << names << value << "\n";
      std::string text = o->get_description();
      if (!o->get_default_str().empty()) text += " Default: " + o->get_default_str() + ".";
      fill(out, text, 14);
    }
  }
  if (!page.examples.empty()) {
    out << "\nEXAMPLES\n";
    std::istringstream lines{std::string(page.examples)};
    for (std::string line; std::getline(lines, line);) out << "       " << line << "\n";
  }
  out << "\nEXIT STATUS\n";
  fill(out,
       "0 on success; 1 when the work fails (an unreadable or unsupported file, the module; in a batch, any "
       "of its files); 2 for a mistake "
       "on the command line (an unknown or ambiguous filter or parameter, a bad value); 128 + the signal's "
       "number when SIGINT, SIGTERM or SIGHUP stops it. Errors are one line on stderr, and a failed or "
       "stopped command leaves no output file (an existing one stays as it was).",
       7);
  if (top)
    out << "\nSEE ALSO\n       kezfx help COMMAND (or kezfx COMMAND --help) for each command's page.\n";
  return out.str();
}

constexpr const char *kDry =
    "No filter: the input as it is, at its rate (with -r, converted by libsoxr): in studio mode its values "
    "as floats, a float file bit for bit; with --host through the host's own mix as a 16-bit voice.";
constexpr const char *kHost =
    "Host mode: the module through the reference host, as a host engine plays a voice (16-bit voices, the "
    "host's mix between stages, the driver's 16-bit conversion), exactly as kezfx computed before it had "
    "modes. Without it, studio mode: the effects on the mix grid from floats, as the plug-ins run them.";
constexpr const char *kDither =
    "Studio mode, 16-bit output: add triangular noise of 1 LSB peak before rounding (seeded: the same "
    "command gives the same bytes).";
constexpr const char *kSeed = "The seed of --dither's generator. Default: 0.";
constexpr const char *kHostResampler =
    "For an output rate other than the input's: the host's own resampler plays the voice at its rate into "
    "the driver, as a game's mixer does (its images and aliases included), instead of libsoxr converting "
    "the input first.";
constexpr const char *kOutputType =
    "Output type: wav, rf64, flac, ogg (Vorbis), opus, aiff or au. Default: by the output's extension "
    "(.wav, .rf64, .flac, .ogg, .opus, .aiff, .au), WAV for standard output.";
constexpr const char *kEncoding =
    "Output samples: 16 (the default: rounded to nearest, or dithered with --dither; with --host what a "
    "driver plays of the 32-bit mix, as the \"Capture Filter\" records it: shifted right by 11 bits, "
    "rounded down), 24 (rounded to nearest), float (32-bit, rounded once) and mix (64-bit floats holding "
    "the exact result, for an intermediate file), all clipped where they must be. Clipped samples are "
    "counted. FLAC holds 16 or 24; OGG Vorbis and Opus have no sample size (-q).";
constexpr const char *kQuality =
    "Quality of OGG Vorbis and Opus output, 0 (smallest) to 10 (best). Default: 5.";
constexpr const char *kGain = "Output gain in dB (-120 to 60), on the last filter's result.";
constexpr const char *kNull =
    "No output: -n in OUTPUT's place runs the chain and writes nothing (with --stats, to measure it; the "
    "clipping is counted as -e would convert).";
constexpr const char *kStats =
    "Print the result's figures on standard error, per channel and overall, as sox's stats does: DC "
    "offset, lowest and highest values, peak and RMS levels in dBFS, the samples the output's encoding "
    "clips, and the length.";
constexpr const char *kNorm =
    "Scale the output so that its peak is at -0.1 dBFS (nothing clips): the input is played twice, the "
    "first time to find the peak (standard input is kept in a temporary file for it).";
constexpr const char *kTail =
    "What follows the input: auto runs on until the output has stayed below -96 dBFS for 100 ms (and for "
    "the longest gap between the echoes of the chain's delays), at most 60 s; a number adds that many "
    "seconds (0 to 600). Default: auto for a chain with a delay, the chorus, the flange, the phaser, the "
    "band-pass or the resonator, 0 otherwise.";
constexpr const char *kOutputDir =
    "A batch: each INPUT's result goes into this folder under the input's own name, and the chain follows "
    "-- after the inputs.";
constexpr const char *kJobs =
    "Files of a batch run at once, each in a process of its own. Default: the number of processors.";
constexpr const char *kAllowShort =
    "An input that ends before the length its header declares is a warning, not an error: what it holds "
    "is used.";

// apply's chain may follow "--", and a batch's must, after its inputs: the
// words after the first "--" of an apply command line, taken out of `args`
// before the parser sees them. None when there is no "--".
std::optional<std::vector<std::string>> split_at_separator(std::vector<char *> &args) {
  if (args.size() < 2 || std::string_view(args[1]) != "apply") return std::nullopt;
  const auto separator =
      std::find_if(args.begin() + 2, args.end(), [](const char *a) { return std::string_view(a) == "--"; });
  if (separator == args.end()) return std::nullopt;
  std::vector<std::string> after(separator + 1, args.end());
  args.erase(separator, args.end());
  return after;
}

// Sorts apply's words: in a batch (-o) those the parser read as INPUT,
// OUTPUT and the chain are the inputs, and the chain is what follows "--";
// otherwise the words after "--" go on where the others end, as the parser
// would have read them.
void apply_words(ApplyOptions &apply, const CLI::App &command, bool has_input, bool has_output, bool batch,
                 bool has_jobs, const std::optional<std::vector<std::string>> &after_separator) {
  std::vector<std::string> words;
  if (has_input) words.push_back(apply.input);
  if (has_output) words.push_back(apply.output);
  words.insert(words.end(), apply.chain.begin(), apply.chain.end());
  if (batch) {
    if (!after_separator && !apply.dry)
      throw UsageError(
          "apply: a batch's chain follows -- after its inputs (kezfx apply [OPTIONS] -o OUTDIR "
          "INPUT ... -- FILTER ...)");
    apply.inputs = std::move(words);
    apply.chain = after_separator.value_or(std::vector<std::string>{});
    return;
  }
  if (has_jobs) throw UsageError("-j/--jobs sets how many files of a batch run at once: give -o OUTDIR");
  if (after_separator) words.insert(words.end(), after_separator->begin(), after_separator->end());
  if (apply.null_output) {
    // -n takes OUTPUT's place.
    if (words.empty()) throw UsageError("apply: INPUT is missing (" + command_usage(command) + ")");
    apply.input = words[0];
    apply.output.clear();
    apply.chain.assign(words.begin() + 1, words.end());
    return;
  }
  for (const char *missing : {"INPUT", "OUTPUT"})
    if (words.size() < (missing[0] == 'I' ? 1u : 2u))
      throw UsageError("apply: " + std::string(missing) + " is missing (" + command_usage(command) + ")");
  apply.input = words[0];
  apply.output = words[1];
  apply.chain.assign(words.begin() + 2, words.end());
}

// The commands (help, the one more, always has its parser).
constexpr std::string_view kCommands[] = {"list", "apply", "resample", "capture", "plot", "demo"};

}  // namespace

int main(int argc, char **argv) {
  install_signal_handlers();
  hold_standard_output();
  // --version alone needs no parser (nor the exception by which the
  // parser's flag ends a parse).
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::cout << kVersionLine << "\n";
    return finish_standard_output(0);
  }
  CLI::App app{"kezfx", "kezfx"};
  app.formatter_fn([](const CLI::App *a, std::string, CLI::AppFormatMode) { return man_page(a); });
  app.require_subcommand(1);
  app.set_help_flag("-h,--help", "Show this manual page and exit.");

  // The parser holds only the command a command line names (its options'
  // tables are most of the start-up's own work); help, completion and
  // anything else get every command.
  const std::string_view named = argc > 1 ? std::string_view(argv[1]) : std::string_view();
  const bool every = std::find(std::begin(kCommands), std::end(kCommands), named) == std::end(kCommands);
  const auto wanted = [&](std::string_view command) { return every || named == command; };
  ListOptions list;
  CLI::App *list_cmd = nullptr;
  if (wanted("list")) {
    list_cmd = app.add_subcommand("list", "list the providers and their parameters");
    list_cmd->add_option("filter", list.filters, "Filters to list (all when none are named).")
        ->type_name("FILTER");
    list_cmd->add_option("-r,--rate", list.rate, "Output rate the ranges are read at, in Hz.")
        ->type_name("HZ")
        ->capture_default_str();
    list_cmd->add_option("-c,--channels", list.channels, "Output channels of the driver.")
        ->type_name("1|2")
        ->capture_default_str();
    list_cmd->add_flag("--json", list.json, "Write the listing as JSON.");
  }

  ApplyOptions apply;
  CLI::App *apply_cmd = nullptr;
  CLI::Option *apply_input = nullptr, *apply_output = nullptr, *apply_dir = nullptr, *apply_jobs = nullptr;
  // A batch's inputs take the places of INPUT and OUTPUT: checked once the
  // words are sorted (apply_words).
  const auto positionals_optional = [&](const std::string &) {
    if (apply_input == nullptr) return;
    apply_input->required(false);
    apply_output->required(false);
  };
  if (wanted("apply")) {
    apply_cmd = app.add_subcommand("apply", "run a filter or a chain of filters on an audio file");
    apply_input = apply_cmd->add_option("input", apply.input, "Input file, or - for standard input.")
                      ->required()
                      ->type_name("INPUT");
    apply_output = apply_cmd->add_option("output", apply.output, "Output file, or - for standard output.")
                       ->required()
                       ->type_name("OUTPUT");
    apply_cmd->add_option("chain", apply.chain, "FILTER [VALUE ...] [NAME=VALUE ...] ...")
        ->type_name("FILTER");
    apply_cmd->add_flag("--dry", apply.dry, kDry);
    apply_cmd->add_flag("--host", apply.host, kHost);
    apply_cmd->add_flag("--dither", apply.dither, kDither);
    apply_cmd->add_option("--seed", apply.seed, kSeed)->type_name("N");
    apply_cmd->add_option("-r,--rate", apply.rate, "Output sample rate in Hz. Default: the input's rate.")
        ->type_name("HZ");
    apply_cmd->add_flag("--host-resampler", apply.out.host_resampler, kHostResampler);
    apply_cmd->add_option("-c,--channels", apply.channels, "Output channels. Default: the input's.")
        ->type_name("1|2");
    apply_cmd->add_option("-t,--type", apply.format.type, kOutputType)->type_name("TYPE");
    apply_cmd->add_option("-e,--encoding", apply.format.encoding, kEncoding)->type_name("16|24|float|mix");
    apply_cmd->add_option("-q,--quality", apply.format.quality, kQuality)->type_name("0-10");
    apply_cmd->add_option("-g,--gain", apply.out.gain_db, kGain)->type_name("DB");
    apply_cmd->add_flag("--norm", apply.out.normalize, kNorm);
    apply_cmd->add_flag("--stats", apply.stats, kStats);
    apply_cmd
        ->add_option("--chunk", apply.period_frames,
                     "Frames the host mixes per call (with --host). Default: 1024.")
        ->type_name("FRAMES");
    apply_cmd->add_option("--tail", apply.out.tail, kTail)->type_name("auto|SECONDS");
    apply_cmd->add_flag("--allow-short", apply.allow_short, kAllowShort);
    apply_dir = apply_cmd->add_option("-o,--output-dir", apply.output_dir, kOutputDir)
                    ->type_name("OUTDIR")
                    ->each(positionals_optional);
    apply_jobs = apply_cmd->add_option("-j,--jobs", apply.jobs, kJobs)->type_name("N");
    // -n takes OUTPUT's place: the words are sorted once read (apply_words).
    apply_cmd->add_flag("-n,--null", apply.null_output, kNull)->each([=](const std::string &) {
      apply_output->required(false);
    });
  }

  ResampleOptions resample;
  CLI::App *resample_cmd = nullptr;
  if (wanted("resample")) {
    resample_cmd = app.add_subcommand("resample", "resample a file through the interpolator");
    resample_cmd->add_option("input", resample.input, "Input file, or - for standard input.")
        ->required()
        ->type_name("INPUT");
    resample_cmd->add_option("output", resample.output, "Output file, or - for standard output.")
        ->required()
        ->type_name("OUTPUT");
    resample_cmd->add_option("-r,--rate", resample.rate, "Output sample rate in Hz.")
        ->required()
        ->type_name("HZ");
    resample_cmd
        ->add_option(
            "-o,--order", resample.order,
            "Interpolation order, 0 to 3, for a stereo output (a mono output always takes the second-order "
            "formula); see kezfx list interpolator.")
        ->type_name("ORDER");
    resample_cmd->add_option("-c,--channels", resample.channels, "Output channels. Default: the input's.")
        ->type_name("1|2");
    resample_cmd->add_option("-t,--type", resample.format.type, kOutputType)->type_name("TYPE");
    resample_cmd->add_option("-e,--encoding", resample.format.encoding, "Output samples, as for apply.")
        ->type_name("16|24|float|mix");
    resample_cmd->add_option("-q,--quality", resample.format.quality, kQuality)->type_name("0-10");
    resample_cmd->add_option("-g,--gain", resample.out.gain_db, kGain)->type_name("DB");
    resample_cmd->add_flag("--norm", resample.out.normalize, kNorm);
    resample_cmd->add_option("--chunk", resample.period_frames, "Frames the host mixes per call.")
        ->type_name("FRAMES")
        ->capture_default_str();
    resample_cmd->add_flag("--allow-short", resample.allow_short, kAllowShort);
  }

  CaptureOptions capture;
  CLI::App *capture_cmd = nullptr;
  if (wanted("capture")) {
    capture_cmd = app.add_subcommand("capture", "record a driver's output through the capture");
    capture_cmd->add_option("output", capture.output, "The capture's WAV file, or - for standard output.")
        ->required()
        ->type_name("OUTPUT");
    capture_cmd->add_option("chain", capture.chain, "Filters on the way (optional).")->type_name("FILTER");
    capture_cmd
        ->add_option("-i,--input", capture.input,
                     "Voice to play, or - for standard input. Default: the built-in voice.")
        ->type_name("FILE");
    capture_cmd->add_option("-s,--seconds", capture.seconds, "Length of the built-in voice.")
        ->type_name("SECONDS")
        ->capture_default_str();
    capture_cmd->add_option("-r,--rate", capture.rate, "Driver rate in Hz. Default: the input's, or 48000.")
        ->type_name("HZ");
    capture_cmd->add_flag("--host-resampler", capture.out.host_resampler, kHostResampler);
    capture_cmd->add_option("-c,--channels", capture.channels, "Driver channels. Default: the input's, or 2.")
        ->type_name("1|2");
    capture_cmd->add_option("-b,--bits", capture.bits, "Sample size of the driver, and of the capture.")
        ->type_name("8|16")
        ->capture_default_str();
    capture_cmd->add_option("--chunk", capture.period_frames, "Frames the host mixes per call.")
        ->type_name("FRAMES")
        ->capture_default_str();
    capture_cmd->add_option("-g,--gain", capture.out.gain_db, kGain)->type_name("DB");
    capture_cmd->add_flag("--norm", capture.out.normalize, kNorm);
    capture_cmd->add_option("--tail", capture.out.tail, kTail)->type_name("auto|SECONDS");
    capture_cmd->add_flag("--allow-short", capture.allow_short, kAllowShort);
  }

  PlotOptions plot;
  CLI::App *plot_cmd = nullptr;
  if (wanted("plot")) {
    plot_cmd = app.add_subcommand("plot", "draw a chart of what a filter does");
    plot_cmd->add_option("filter", plot.filter, "FILTER [VALUE ...] [NAME=VALUE ...]")
        ->required()
        ->type_name("FILTER");
    plot_cmd->add_option("-o,--output", plot.output, "Chart file, .svg or .png. Default: FILTER-CHART.svg.")
        ->type_name("FILE");
    plot_cmd->add_option("-r,--rate", plot.rate, "Output rate in Hz.")
        ->type_name("HZ")
        ->capture_default_str();
    plot_cmd->add_option("-c,--channels", plot.channels, "Driver channels (the voice the same on both).")
        ->type_name("1|2")
        ->capture_default_str();
    plot_cmd
        ->add_option(
            "-m,--method", plot.method,
            "How a frequency response is measured: impulse (an FFT of the impulse response), or sine "
            "(one steady sine a point). Default: impulse.")
        ->type_name("impulse|sine");
    plot_cmd->add_option("-l,--level", plot.level_db, "Peak of the test signal in dB of full scale.")
        ->type_name("DBFS")
        ->capture_default_str();
    plot_cmd
        ->add_option("-p,--points", plot.points,
                     "Frequencies measured with sines (default 200), or rows of a sweep (default 120).")
        ->type_name("N");
    plot_cmd->add_flag("--sweep", plot.sweep, "Draw the response over time instead.");
    plot_cmd->add_flag("--response", plot.response,
                       "Draw the frequency response even for a filter that has a chart of its own.");
    plot_cmd->add_option("--seconds", plot.sweep_seconds, "Length of a sweep.")
        ->type_name("SECONDS")
        ->capture_default_str();
    plot_cmd
        ->add_option("--data", plot.data,
                     "Also write the curves as tab-separated numbers (- for standard output).")
        ->type_name("FILE");
  }

  DemoOptions demo;
  CLI::App *demo_cmd = nullptr;
  if (wanted("demo")) {
    demo_cmd = app.add_subcommand("demo", "render a built-in voice through every effect");
    demo_cmd->add_option("-o,--output", demo.output, "Folder for the files.")
        ->type_name("FOLDER")
        ->capture_default_str();
    demo_cmd->add_option("--format", demo.format, "Charts as svg or png.")
        ->type_name("svg|png")
        ->capture_default_str();
    demo_cmd->add_option("-s,--seconds", demo.seconds, "Length of the voice.")
        ->type_name("SECONDS")
        ->capture_default_str();
  }

  HelpOptions help;
  CLI::App *help_cmd = add_conventions(app, help);

  for (CLI::App *sub : app.get_subcommands({}))
    sub->set_help_flag("-h,--help", "Show this manual page and exit.");

  if (const auto words = completion_request(argc, argv))
    return finish_standard_output(run_completion(app, *words));
  std::vector<char *> args(argv, argv + argc);
  const std::optional<std::vector<std::string>> after_separator = split_at_separator(args);
  if (after_separator) positionals_optional("");
  try {
    app.parse(static_cast<int>(args.size()), args.data());
  } catch (const CLI::CallForHelp &) {
    std::cout << app.help();
    return finish_standard_output(0);
  } catch (const CLI::CallForAllHelp &) {
    std::cout << app.help();
    return finish_standard_output(0);
  } catch (const CLI::CallForVersion &e) {
    std::cout << e.what() << "\n";
    return finish_standard_output(0);
  } catch (const CLI::ParseError &e) {
    std::cerr << parse_error_message(app, e, std::vector<std::string>(args.begin() + 1, args.end())) << "\n";
    return 2;
  }

  return finish_standard_output(run_reporting([&] {
    if (*help_cmd) return run_help(app, help);
    if (list_cmd && *list_cmd) return run_list(list);
    if (apply_cmd && *apply_cmd) {
      apply_input->required();
      apply_output->required();
      apply_words(apply, *apply_cmd, apply_input->count() > 0, apply_output->count() > 0,
                  apply_dir->count() > 0, apply_jobs->count() > 0, after_separator);
      return run_apply(apply);
    }
    if (resample_cmd && *resample_cmd) return run_resample(resample);
    if (capture_cmd && *capture_cmd) return run_capture(capture);
    if (plot_cmd && *plot_cmd) return run_plot(plot);
    if (demo_cmd && *demo_cmd) return run_demo(demo);
    return 0;
  }));
}
