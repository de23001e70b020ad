// The parser's errors and the libraries' texts in the tool's own words.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <regex>

#include "cli.h"
#include "common.h"
#include "matching.h"

namespace kezfx {
namespace {

// "-r/--rate".
std::string option_label(const CLI::Option &option) {
  // CLI11 joins all the names of an option with commas, and the slash makes them read as one
  // option in a sentence.
  std::string names = option.get_name(false, true);
  std::replace(names.begin(), names.end(), ',', '/');
  return names;
}

// What an option's value must be, for the options that take a number: the
// same ranges the commands check their values against.
struct ValueRange {
  std::string_view command;  // empty: any
  std::string_view option;   // the long name, or empty for any option of the type
  std::string_view type;     // the option's type name, or empty for any
  std::string_view range;
};
constexpr ValueRange kRanges[] = {
    {"", "", "HZ", "1000 to 384000 Hz"},
    {"", "", "1|2", "1 or 2"},
    {"", "", "FRAMES", "1 to 16384 frames"},
    {"", "--tail", "", "auto or 0 to 600 seconds"},
    {"apply", "--jobs", "", "1 to 1024"},
    {"capture", "--seconds", "", "more than 0 and at most 600 seconds"},
    {"demo", "--seconds", "", "1 to 60 seconds"},
    {"plot", "--seconds", "", "0.5 to 60 s"},
    {"plot", "--level", "", "-90 to 0 dBFS"},
    {"plot", "--points", "", "8 to 2000"},
};

// Tries the table, then the choices in the type name, then the type name itself, and last "a
// value". So --seconds reads "0 to 600 seconds" for capture but "1 to 60 seconds" for demo, and a
// type such as "16|24" missing from the table is listed from its own text. Only the option's first
// long name is compared.
std::string value_range(const CLI::App &command, const CLI::Option &option) {
  const std::vector<std::string> &longs = option.get_lnames();
  const std::string long_name = longs.empty() ? "" : "--" + longs.front();
  for (const ValueRange &r : kRanges)
    if ((r.command.empty() || r.command == command.get_name()) &&
        (r.option.empty() || r.option == long_name) && (r.type.empty() || r.type == option.get_type_name()))
      return std::string(r.range);
  const std::string type = option.get_type_name();
  if (const auto choices = type_choices(type); !choices.empty()) return one_of(choices);
  return type.empty() ? "a value" : type;
}

// The option of the command a parser's message names ("--rate" in "Could not
// convert: --rate = abc").
const CLI::Option *option_in(const CLI::App &command, std::string_view text) {
  // The dash must start the text or follow a space or colon, so a hyphen inside a word is no
  // match, and a letter must follow, so a value such as -5 is not taken for an option.
  static const std::regex name(R"((^|[\s:])(--?[A-Za-z][A-Za-z0-9-]*))");
  std::string rest(text);
  // Goes on past words that look like options but that this command does not have. The suffix is
  // copied to a new string before it replaces `rest`, which the match still points into.
  for (std::smatch m; std::regex_search(rest, m, name); rest = m.suffix()) {
    const CLI::Option *o = command.get_option_no_throw(m[2].str());
    if (o != nullptr) return o;
  }
  return nullptr;
}

const CLI::Option *positional_named(const CLI::App &command, std::string_view name) {
  for (const CLI::Option *o : command.get_options([](const CLI::Option *o) { return o->get_positional(); }))
    if (o->get_name() == name) return o;
  return nullptr;
}

// "kezfx apply [OPTIONS] INPUT OUTPUT FILTER ...", from the command's own
// options.
std::string usage(const CLI::App &command) {
  // Optional options are covered by [OPTIONS]; only required ones are spelled out, with the short
  // name preferred, followed by the positionals in the order the command holds them.
  std::string text = "kezfx " + command.get_name() + " [OPTIONS]";
  for (const CLI::Option *o :
       command.get_options([](const CLI::Option *o) { return o->nonpositional() && o->get_required(); }))
    text += " " + (o->get_snames().empty() ? "--" + o->get_lnames().front() : "-" + o->get_snames().front()) +
            " " + o->get_type_name();
  for (const CLI::Option *o : command.get_options([](const CLI::Option *o) { return o->get_positional(); })) {
    std::string word = o->get_type_name();
    // The dots go inside the brackets for an optional positional, giving "[FILTER ...]".
    if (o->get_items_expected_max() > 1) word += " ...";
    text += " " + (o->get_required() ? word : "[" + word + "]");
  }
  return text;
}

std::string see_help(const CLI::App *command) {
  return command ? " (see kezfx " + command->get_name() + " --help)" : " (see kezfx --help)";
}

// "unknown option '--rat'; did you mean '--rate'?"
std::string unknown_option(const CLI::App &scope, const std::string &word) {
  // Cuts off an attached value, so "--rat=48000" is looked up as "--rat"; without an equals sign
  // the whole word stays.
  const std::string name = word.substr(0, word.find('='));
  std::vector<std::string> longs;
  // Only long names are offered as suggestions, with their dashes added so that they compare like
  // for like with the typed word.
  for (const CLI::Option *o : scope.get_options([](const CLI::Option *o) { return o->nonpositional(); }))
    for (const std::string &l : o->get_lnames()) longs.push_back("--" + l);
  std::vector<std::string> near;
  for (size_t i : nearest_names(name, longs)) near.push_back(longs[i]);
  std::string text = "unknown option " + as_typed(name);
  if (!near.empty()) return text + "; did you mean " + one_of(near) + "?";
  // An app without a parent is the tool itself, for which see_help points to the tool's own help.
  const CLI::App *command = scope.get_parent() ? &scope : nullptr;
  return text + see_help(command);
}

// Changes ASCII capitals only, so empty text or text that starts with a quote or digit passes
// through as it is.
std::string lower_first(std::string text) {
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

}  // namespace

std::string command_usage(const CLI::App &command) { return usage(command); }

std::vector<std::string> type_choices(const std::string &type) {
  std::vector<std::string> out;
  if (type.find('|') == std::string::npos) return out;
  // The end of the text acts as a last bar. For "16|24" the first bar is at 2 and gives "16"; the
  // next search from 3 finds none, stops at 5 and gives "24"; `from` becomes 6 and the loop ends.
  for (size_t from = 0, bar; from <= type.size(); from = bar + 1) {
    bar = std::min(type.find('|', from), type.size());
    out.push_back(type.substr(from, bar - from));
  }
  return out;
}

std::vector<std::string> command_names(const CLI::App &app) {
  std::vector<std::string> names;
  // Commands with an empty group are the ones CLI11 hides from its help, so they are not offered
  // in messages either.
  for (const CLI::App *sub : app.get_subcommands([](const CLI::App *s) { return !s->get_group().empty(); }))
    names.push_back(sub->get_name());
  return names;
}

std::string unknown_command(const CLI::App &app, std::string_view word) {
  const std::vector<std::string> names = command_names(app);
  std::vector<std::string> near;
  for (size_t i : nearest_names(word, names)) near.push_back(names[i]);
  const std::string text = "unknown command " + as_typed(word);
  if (!near.empty()) return text + "; did you mean " + one_of(near) + "?";
  return text + " (commands: " + join_names(names) + ")";
}

std::string parse_error_message(const CLI::App &app, const CLI::ParseError &error,
                                std::span<const std::string> args) {
  // Called without a filter, get_subcommands gives the commands that were parsed, not all that
  // exist. None means the parser failed before it recognised a command.
  const std::vector<CLI::App *> parsed = app.get_subcommands();
  const CLI::App *command = parsed.empty() ? nullptr : parsed.back();
  const std::string what = error.what();
  if (command == nullptr) {
    // The first word that is not an option names the command.
    const auto word = std::find_if(args.begin(), args.end(),
                                   [](const std::string &a) { return !a.starts_with('-') || a == "-"; });
    if (word != args.end()) return "kezfx: " + unknown_command(app, *word);
    // Reached only when every argument starts with a dash. The first one the tool does not know is
    // blamed; if it knows them all, or there are no arguments, the command itself is missing.
    const auto option = std::find_if(args.begin(), args.end(), [&](const std::string &a) {
      return app.get_option_no_throw(a.substr(0, a.find('='))) == nullptr;
    });
    if (option != args.end()) return "kezfx: " + unknown_option(app, *option);
    return "kezfx: no command given (commands: " + join_names(command_names(app)) + "; see kezfx --help)";
  }
  const std::string name = command->get_name();
  if (dynamic_cast<const CLI::RequiredError *>(&error) != nullptr) {
    // The text before " is required" is the name of what is missing. Where the phrase is absent
    // the whole text is kept, neither lookup finds it, and the general message at the end is used.
    const std::string missing = what.substr(0, what.find(" is required"));
    // A positional is shown by its type name with the usage line, which tells where it belongs; an
    // option is shown by its names with the values it takes.
    if (const CLI::Option *o = positional_named(*command, missing))
      return "kezfx: " + name + ": " + o->get_type_name() + " is missing (" + usage(*command) + ")";
    if (const CLI::Option *o = command->get_option_no_throw(missing))
      return "kezfx: " + name + ": " + option_label(*o) + " is missing (" + value_range(*command, *o) + ")";
  }
  if (dynamic_cast<const CLI::ConversionError *>(&error) != nullptr ||
      dynamic_cast<const CLI::ArgumentMismatch *>(&error) != nullptr) {
    if (const CLI::Option *o = option_in(*command, what)) {
      // Splits the typed value out of the parser's text: "Could not convert: --rate = abc" gives
      // "abc". Text of another form, such as a missing value, does not match and leads to the
      // "needs a value" message below.
      static const std::regex given(R"(^Could not convert: \S+ = (.*)$)");
      std::smatch m;
      if (std::regex_match(what, m, given))
        return "kezfx: " + option_label(*o) + " takes " + value_range(*command, *o) + ", not " +
               as_typed(m[1].str());
      return "kezfx: " + option_label(*o) + " needs a value (" + value_range(*command, *o) + ")";
    }
  }
  if (dynamic_cast<const CLI::ExtrasError *>(&error) != nullptr) {
    // A word the command cannot take goes back to the tool's own parser.
    std::vector<std::string> extras = command->remaining();
    // Passing true also collects words left over in subcommands.
    if (extras.empty()) extras = app.remaining(true);
    if (!extras.empty()) {
      const std::string &first = extras.front();
      // Only the first leftover is reported. A lone "-" is an argument rather than an option, as
      // in the search for the command word above.
      if (first.starts_with('-') && first != "-") return "kezfx: " + unknown_option(*command, first);
      return "kezfx: " + name + ": unexpected argument " + as_typed(first) + " (" + usage(*command) + ")";
    }
  }
  // Covers the errors not handled above, and those whose text named no option or positional of the
  // command.
  return "kezfx: " + lower_first(what) + see_help(command);
}

void hold_standard_output() {
  // Held whole (a megabyte is more than any listing or page), so that a
  // failure to write it happens at the end, where its cause is seen.
  static char held[1 << 20];
  if (!::isatty(STDOUT_FILENO)) std::setvbuf(stdout, held, _IOFBF, sizeof held);
}

int finish_standard_output(int status) {
  // std::cout writes into stdout's buffer (synchronised with stdio): the
  // one flush of that buffer names the cause of a failure.
  int error = 0;
  if (std::fflush(stdout) != 0) error = errno;
  std::cout.flush();
  if (error == 0 && (std::ferror(stdout) || !std::cout)) error = EIO;
  // Closing it reports what the system kept back (a file system that
  // writes late); later flushes find nothing left to write.
  if (::close(STDOUT_FILENO) != 0 && error == 0 && errno != EBADF) error = errno;
  if (error == 0 || status != 0) return status;
  std::cerr << "kezfx: cannot write standard output: " << std::strerror(error) << "\n";
  return 1;
}

// Handlers are tried in order, so the one for UsageError has to stay ahead of the general one to
// give status 2. Its text is printed untouched, while other errors go through plain_message.
// Something thrown that is not a std::exception is not caught here.
int run_reporting(const std::function<int()> &command) {
  try {
    return command();
  } catch (const UsageError &e) {
    std::cerr << "kezfx: " << e.what() << "\n";
    return 2;
  } catch (const std::exception &e) {
    std::cerr << "kezfx: " << plain_message(e.what()) << "\n";
    return 1;
  }
}

std::string plain_message(std::string_view message) {
  // libsndfile's words for what is wrong with a file, and what the tool says.
  struct Text {
    // `library` must match libsndfile's text to the letter, full stop included, or the original
    // words stay in the message.
    std::string_view library, plain;
  };
  static constexpr Text kTexts[] = {
      {"Format not recognised.",
       "not a sound file of a type kezfx reads (WAV, FLAC, AIFF, OGG and the others of libsndfile)"},
      {"File contains data in an unimplemented format.", "its samples are in an encoding kezfx cannot read"},
      {"Supported file format but unsupported encoding.", "its samples are in an encoding kezfx cannot read"},
      {"Supported file format but file is malformed.",
       "the file is damaged (its header does not fit its type)"},
      {"File does not exist or is not a regular file (possibly a pipe?).", "not a regular file"},
      {"File exists but no data could be read.", "the file holds no audio"},
      {"Unspecified internal error.", "libsndfile failed"},
  };
  std::string text(message);
  // Looks for each text anywhere in the message, so a file name or other words around it are kept.
  // Only its first occurrence is replaced.
  for (const Text &t : kTexts)
    if (const size_t at = text.find(t.library); at != std::string::npos)
      text.replace(at, t.library.size(), t.plain);
  // "System error : No such file or directory." and the like: the cause alone.
  static const std::regex prefix(R"((System error|Internal error|Error) ?: )");
  // Needs a colon after the word, so "Error in WAV file." is left whole for the next step.
  text = std::regex_replace(text, prefix, "");
  // "Error in WAV file. No 'data' chunk marker." names a damaged file.
  static const std::regex in_file(R"(Error in (\S+) file\. (.))");
  std::smatch m;
  // The pattern takes the type and the first letter after the full stop, and the suffix brings the
  // rest: "damaged WAV file: no 'data' chunk marker." The new string is complete before it
  // replaces `text`, which the match points into.
  if (std::regex_search(text, m, in_file))
    text =
        m.prefix().str() + "damaged " + m[1].str() + " file: " + lower_first(m[2].str()) + m.suffix().str();
  // Drops one closing full stop so the message ends like the tool's own, but leaves an ellipsis
  // alone.
  if (text.ends_with('.') && !text.ends_with("..")) text.pop_back();
  return text;
}

}  // namespace kezfx
