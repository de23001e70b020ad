// The version, the help command, and the roff manual page made from the
// manual pages the commands show, so that the two cannot differ.
#include <iostream>
#include <sstream>

#include "cli/cli.h"
#include "kezfx.h"

namespace kezfx {
namespace {

// A manual page as kezfx shows it: headings at the margin, text indented.
struct Section {
  std::string heading;
  std::vector<std::string> lines;  // as shown, indentation kept
};

std::vector<Section> sections_of(std::string_view page) {
  std::vector<Section> out;
  std::istringstream lines{std::string(page)};
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line[0] != ' ')
      out.push_back({line, {}});
    else if (!out.empty())
      out.back().lines.push_back(line);
  }
  for (Section &s : out)
    while (!s.lines.empty() && s.lines.back().empty()) s.lines.pop_back();
  return out;
}

size_t indent_of(const std::string &line) { return line.find_first_not_of(' '); }

// Text for roff: backslashes escaped, a dash that starts a word (an option,
// a negative number) as a minus sign in a word never hyphenated, and a line
// that would start a request guarded.
std::string escaped(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\')
      out += "\\e";
    else if (c == '-' && (i == 0 || text[i - 1] == ' ' || text[i - 1] == '(' || text[i - 1] == '['))
      out += "\\%\\-";  // in a word that is never hyphenated
    else if (c == '-' && text[i - 1] == '-')
      out += "\\-";
    else
      out += c;
  }
  if (out.starts_with('.') || out.starts_with('\'')) out = "\\&" + out;
  return out;
}

std::string trimmed(const std::string &line) {
  const size_t from = line.find_first_not_of(' ');
  return from == std::string::npos ? "" : line.substr(from);
}

// Lines shown one under another, as they are.
void literal(std::ostream &out, const std::vector<std::string> &lines, size_t indent) {
  out << ".nf\n";
  for (const std::string &l : lines)
    out << escaped(l.size() > indent ? l.substr(indent) : trimmed(l)) << "\n";
  out << ".fi\n";
}

// Filled paragraphs; lines indented further than the text are kept as they
// are (a table in the text).
void paragraphs(std::ostream &out, const std::vector<std::string> &lines) {
  if (lines.empty()) return;
  const size_t base = indent_of(lines.front());
  std::string text;
  std::vector<std::string> table;
  auto flush = [&] {
    if (!text.empty()) out << escaped(text) << "\n";
    text.clear();
    if (!table.empty()) {
      out << ".RS 2\n";
      literal(out, table, base);
      out << ".RE\n";
    }
    table.clear();
  };
  bool first = true;
  for (const std::string &l : lines) {
    if (l.empty()) {
      flush();
      first = true;
      continue;
    }
    if (first) out << ".PP\n";
    first = false;
    if (indent_of(l) > base) {
      if (!text.empty()) flush();
      table.push_back(l);
    } else {
      if (!table.empty()) flush();
      text += (text.empty() ? "" : " ") + trimmed(l);
    }
  }
  flush();
}

// "-r, --rate HZ" as a tag: names bold, the value italic.
std::string option_tag(const std::string &line) {
  std::istringstream words(trimmed(line));
  std::string out, word;
  while (words >> word) {
    if (!out.empty()) out += " ";
    const bool comma = word.ends_with(',');
    if (comma) word.pop_back();
    out += word.starts_with('-') ? "\\fB" + escaped(word) + "\\fR" : "\\fI" + escaped(word) + "\\fR";
    if (comma) out += ",";
  }
  return out;
}

void options(std::ostream &out, const std::vector<std::string> &lines) {
  std::string text;
  auto flush = [&] {
    if (!text.empty()) out << escaped(text) << "\n";
    text.clear();
  };
  const size_t tag_indent = lines.empty() ? 0 : indent_of(lines.front());
  for (const std::string &l : lines) {
    if (l.empty()) continue;
    if (indent_of(l) == tag_indent) {
      flush();
      out << ".TP\n" << option_tag(l) << "\n";
    } else {
      text += (text.empty() ? "" : " ") + trimmed(l);
    }
  }
  flush();
}

// The forms of a command's use, one a line (a form too long for the text's
// width continues on the next line, indented), each filled to the page.
void synopsis(std::ostream &out, const std::vector<std::string> &lines) {
  std::vector<std::string> forms;
  for (const std::string &l : lines) {
    const std::string text = trimmed(l);
    if (forms.empty() || text.starts_with("kezfx"))
      forms.push_back(text);
    else
      forms.back() += " " + text;
  }
  out << ".PP\n.nh\n.ad l\n";
  for (size_t i = 0; i < forms.size(); ++i) out << (i ? ".br\n" : "") << escaped(forms[i]) << "\n";
  out << ".ad\n.hy\n";
}

void body(std::ostream &out, const Section &s) {
  if (s.heading == "SYNOPSIS") {
    synopsis(out, s.lines);
  } else if (s.heading == "EXAMPLES") {
    out << ".PP\n";
    literal(out, s.lines, s.lines.empty() ? 0 : indent_of(s.lines.front()));
  } else if (s.heading == "OPTIONS") {
    options(out, s.lines);
  } else {
    paragraphs(out, s.lines);
  }
}

bool same(const Section &a, const Section &b) { return a.heading == b.heading && a.lines == b.lines; }

// "kezfx-apply - run ..." split into the command and its summary.
std::pair<std::string, std::string> name_line(const Section &name) {
  const std::string line = name.lines.empty() ? "" : trimmed(name.lines.front());
  const size_t dash = line.find(" - ");
  if (dash == std::string::npos) return {line, ""};
  std::string command = line.substr(0, dash);
  for (char &c : command)
    if (c == '-') c = ' ';
  return {command, line.substr(dash + 3)};
}

}  // namespace

std::string roff_manual(std::string_view top_page, std::span<const std::string> command_pages,
                        std::string_view version, std::string_view date) {
  const std::vector<Section> top = sections_of(top_page);
  std::ostringstream out;
  out << ".TH KEZFX 1 \"" << escaped(date) << "\" \"" << escaped(version) << "\" \"User Commands\"\n";
  // A command's sections that the tool's page or an earlier command already
  // holds as they are are written once.
  std::vector<Section> written(top.begin(), top.end());
  std::vector<Section> extra;
  std::ostringstream commands;
  for (const std::string &page : command_pages) {
    const std::vector<Section> sections = sections_of(page);
    for (const Section &s : sections) {
      if (s.heading == "NAME") {
        const auto [command, summary] = name_line(s);
        std::string sentence = summary;
        if (!sentence.empty() && sentence[0] >= 'a' && sentence[0] <= 'z')
          sentence[0] = static_cast<char>(sentence[0] - 'a' + 'A');
        commands << ".SS \"" << escaped(command) << "\"\n" << escaped(sentence) << ".\n";
        continue;
      }
      if (std::any_of(written.begin(), written.end(), [&](const Section &w) { return same(w, s); })) continue;
      const bool own = s.heading == "SYNOPSIS" || s.heading == "DESCRIPTION" || s.heading == "OPTIONS" ||
                       s.heading == "EXAMPLES";
      const bool elsewhere =
          std::any_of(top.begin(), top.end(), [&](const Section &t) { return t.heading == s.heading; });
      if (own || elsewhere) {
        if (s.heading == "OPTIONS" || s.heading == "EXAMPLES" || !own) {
          std::string label = s.heading;
          for (size_t i = 1; i < label.size(); ++i)
            if (label[i] >= 'A' && label[i] <= 'Z' && label[i - 1] != ' ')
              label[i] = static_cast<char>(label[i] - 'A' + 'a');
          commands << ".PP\n.B " << escaped(label) << "\n";
        }
        body(commands, s);
      } else {
        extra.push_back(s);
      }
      written.push_back(s);
    }
  }
  for (const Section &s : top) {
    out << ".SH " << escaped(s.heading) << "\n";
    if (s.heading == "NAME") {
      const auto [command, summary] = name_line(s);
      out << escaped(command) << " \\- " << escaped(summary) << "\n";
    } else {
      body(out, s);
    }
    if (s.heading == "OPTIONS") {
      out << ".SH COMMANDS\n" << commands.str();
      for (const Section &e : extra) {
        out << ".SH " << escaped(e.heading) << "\n";
        body(out, e);
      }
    }
  }
  return out.str();
}

CLI::App *add_conventions(CLI::App &app, HelpOptions &help) {
  app.set_version_flag("--version", kVersionLine, "Show the version and exit.");
  CLI::App *command = app.add_subcommand("help", "show the manual of kezfx or of one of its commands");
  command->add_option("command", help.command, "The command whose page to show.")->type_name("COMMAND");
  command->add_flag("--man", help.man,
                    "Write the whole manual, every command's page in it, as a roff manual page (the kezfx.1 "
                    "installed with the tool).");
  return command;
}

int run_help(const CLI::App &app, const HelpOptions &options) {
  // The formatter makes each page from the app it is given: the tool's own,
  // or a command's.
  const auto page = [&](const CLI::App *of) {
    return app.get_formatter()->make_help(of, of->get_name(), CLI::AppFormatMode::Normal);
  };
  if (options.man) {
    if (!options.command.empty())
      throw UsageError("help --man writes the whole manual; it takes no command (" + options.command + ")");
    std::vector<std::string> pages;
    for (const std::string &name : command_names(app)) pages.push_back(page(app.get_subcommand(name)));
    std::cout << roff_manual(page(&app), pages, kVersionLine, KEZFX_RELEASE_DATE);
    return 0;
  }
  if (options.command.empty()) {
    std::cout << page(&app);
    return 0;
  }
  const std::vector<std::string> names = command_names(app);
  if (std::find(names.begin(), names.end(), options.command) == names.end()) {
    std::cerr << "kezfx: " << unknown_command(app, options.command) << "\n";
    return 2;
  }
  std::cout << page(app.get_subcommand(options.command));
  return 0;
}

}  // namespace kezfx
