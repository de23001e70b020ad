// The words the shell's completion offers, from the tool's own commands and
// options and from the providers the module registers: the completion
// script only asks.
#include <algorithm>
#include <iostream>
#include <optional>

#include "cli/cli.h"
#include "kezfx.h"
#include "names/chain_words.h"
#include "names/matching.h"

namespace kezfx {
namespace {

constexpr std::string_view kRequest = "__complete";
// The line that asks the script for file names as well.
constexpr std::string_view kFiles = "@files";

bool takes_value(const CLI::Option &option) { return option.get_type_size_max() > 0; }

bool names_files(const std::string &type) {
  return type == "INPUT" || type == "OUTPUT" || type == "FILE" || type == "FOLDER" || type == "OUTDIR";
}

std::vector<std::string> option_names(const CLI::App &scope) {
  std::vector<std::string> out;
  for (const CLI::Option *o : scope.get_options([](const CLI::Option *o) { return o->nonpositional(); })) {
    for (const std::string &l : o->get_lnames()) out.push_back("--" + l);
    for (const std::string &s : o->get_snames()) out.push_back("-" + s);
  }
  return out;
}

// Filter names, and NAME= for the parameters of the filter the chain is at.
std::vector<std::string> chain_words(std::span<const std::string> chain, bool any_filter) {
  std::vector<std::string> out;
  std::vector<std::string> names;
  for (const Filter &f : filters()) names.push_back(f.name);
  const Filter *current = nullptr;
  for (const std::string &w : chain) {
    if (w.find('=') != std::string::npos) continue;
    const NameMatch m = match_filter_name(w, names);
    current = m.kind == NameMatch::Found ? &filters()[m.index] : nullptr;
  }
  if (current != nullptr && !any_filter)
    for (const std::string &label : current->labels) out.push_back(label + "=");
  for (const Filter &f : filters())
    if (any_filter || f.per_voice()) out.push_back(f.short_name);
  if (!any_filter)
    for (const char *edit : {"channels", "fade", "gain", "norm", "pad", "remix", "trim"}) out.push_back(edit);
  return out;
}

std::vector<std::string> candidates(const CLI::App &app, std::span<const std::string> before,
                                    const std::string &current) {
  // The command: the first word that is not an option.
  size_t at = 0;
  while (at < before.size() && before[at].starts_with('-')) ++at;
  if (at == before.size()) return current.starts_with('-') ? option_names(app) : command_names(app);
  const std::vector<std::string> commands = command_names(app);
  if (std::find(commands.begin(), commands.end(), before[at]) == commands.end()) return {};
  const CLI::App &command = *app.get_subcommand(before[at]);

  // The words after it: options (with the value of one that takes a value)
  // and positional words; after "--", positional words alone.
  std::vector<std::string> positional;
  const CLI::Option *wants_value = nullptr;
  std::optional<size_t> separator;  // where "--" came among the positional words
  bool batch = false;               // an output folder given: the positional words are inputs
  for (size_t i = at + 1; i < before.size(); ++i) {
    const std::string &w = before[i];
    if (wants_value != nullptr) {
      wants_value = nullptr;
      continue;
    }
    if (w == "--" && !separator) {
      separator = positional.size();
      continue;
    }
    if (w.starts_with('-') && w.size() > 1 && !separator) {
      const CLI::Option *o = command.get_option_no_throw(w.substr(0, w.find('=')));
      if (o != nullptr && o->get_type_name() == "OUTDIR") batch = true;
      if (o != nullptr && takes_value(*o) && w.find('=') == std::string::npos) wants_value = o;
      continue;
    }
    positional.push_back(w);
  }
  if (wants_value != nullptr) {
    const std::string type = wants_value->get_type_name();
    if (names_files(type)) return {std::string(kFiles)};
    return type_choices(type);
  }
  if (current.starts_with('-') && !separator) return option_names(command);

  // A batch: input files, then the chain after "--".
  if (batch) {
    if (!separator) return {std::string(kFiles)};
    if (current.find('=') != std::string::npos) return {};
    return chain_words(std::span(positional).subspan(*separator), false);
  }

  // Which positional the current word fills.
  size_t slot_start = 0;
  for (const CLI::Option *o : command.get_options([](const CLI::Option *o) { return o->get_positional(); })) {
    const bool many = o->get_items_expected_max() > 1;
    if (!many && positional.size() > slot_start) {
      ++slot_start;
      continue;
    }
    const std::string type = o->get_type_name();
    if (names_files(type)) return {std::string(kFiles)};
    if (type == "COMMAND") return commands;
    if (type == "FILTER") {
      if (current.find('=') != std::string::npos) return {};
      const auto chain = std::span(positional).subspan(slot_start);
      return chain_words(chain, command.get_name() == "list");
    }
    return {};
  }
  return {};
}

}  // namespace

std::optional<std::vector<std::string>> completion_request(int argc, char **argv) {
  if (argc < 2 || argv[1] != kRequest) return std::nullopt;
  return std::vector<std::string>(argv + 2, argv + argc);
}

int run_completion(const CLI::App &app, std::span<const std::string> words) {
  const std::string current = words.empty() ? "" : words.back();
  const auto before = words.empty() ? words : words.first(words.size() - 1);
  for (const std::string &c : candidates(app, before, current))
    if (c == kFiles || lower(c).starts_with(lower(current))) std::cout << c << "\n";
  return 0;
}

}  // namespace kezfx
