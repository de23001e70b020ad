// What every kezfx command shares on the command line: the version, the help
// command and the whole manual as a roff page, the one style of its error
// messages (the parser's own included), and the words offered to the shell's
// completion.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kezfx {

#ifndef KEZFX_VERSION
#define KEZFX_VERSION "unknown"
#endif
// What --version prints.
inline constexpr const char *kVersionLine = "kezfx " KEZFX_VERSION;

struct HelpOptions {
  std::string command;  // empty: the tool's own page
  bool man = false;     // the whole manual as a roff page
};

// Adds --version and the `help` command to the app, after its other commands;
// returns the help command.
CLI::App *add_conventions(CLI::App &app, HelpOptions &help);
// `kezfx help [COMMAND]`: the page `kezfx [COMMAND] --help` shows; with --man,
// the whole manual as a roff page: the tool's page with every command's page
// in it.
int run_help(const CLI::App &app, const HelpOptions &options);
// The roff manual page made from the text of the manual pages: the tool's
// page, then every command's; dated (YYYY-MM-DD) as the release is.
std::string roff_manual(std::string_view top_page, std::span<const std::string> command_pages,
                        std::string_view version, std::string_view date);

// The commands of the app, in the order they were added.
std::vector<std::string> command_names(const CLI::App &app);
// The values an option's type name lists ("16|24|float|mix"), or none.
std::vector<std::string> type_choices(const std::string &type);
// "kezfx apply [OPTIONS] INPUT OUTPUT [FILTER ...]", from the command's
// options.
std::string command_usage(const CLI::App &command);
// "unknown command 'aply'; did you mean 'apply'?", or the commands there are.
std::string unknown_command(const CLI::App &app, std::string_view word);

// The one line on stderr for an error of the parser's: "kezfx: " then what
// is wrong, with the valid values where there are any.
std::string parse_error_message(const CLI::App &app, const CLI::ParseError &error,
                                std::span<const std::string> args);
// A failure's message with the texts of the libraries it quotes put in plain
// words ("System error : No such file or directory." becomes "No such file or
// directory").
std::string plain_message(std::string_view message);

// Standard output (off a terminal) is held whole until the end: what a
// command prints reaches it, or fails to, at finish_standard_output().
void hold_standard_output();
// The exit status once standard output is written out and closed: 1, with
// one line on stderr, when it could not be (a full device, a closed pipe
// with SIGPIPE ignored); the command's own status when that was not 0.
int finish_standard_output(int status);

// Runs a command: its exit status, or, when it throws, the one its error
// gives (2 for a UsageError, 1 otherwise) with the error said on stderr in
// the tool's style.
int run_reporting(const std::function<int()> &command);

// The shell asks for the words that may follow: `kezfx __complete WORD...
// CURRENT` prints one candidate a line for CURRENT (a line "@files" for file
// names). Null when the command line is no such request.
std::optional<std::vector<std::string>> completion_request(int argc, char **argv);
int run_completion(const CLI::App &app, std::span<const std::string> words);

}  // namespace kezfx
