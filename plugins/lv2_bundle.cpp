// Writes the LV2 bundle's descriptions from the catalog and the effects'
// parameter tables: manifest.ttl, which names every plug-in and the library,
// and one <slug>-<layout>.ttl per plug-in with its ports.
//
//   kez_lv2_bundle FOLDER LIBRARY-FILE-NAME MINOR-VERSION MICRO-VERSION
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "plugins/catalog.h"

namespace kez::plugins {
namespace {

// A float as a Turtle number that reads back as the same float.
std::string number(float v) {
  char buf[32];
  // to_chars picks the shortest text that reads back exactly and writes no terminator, hence the
  // end pointer. 32 bytes are enough for any float.
  const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  std::string s(buf, end);
  // Turtle reads bare digits as an integer, so 20000 becomes "20000.0", while "0.5" and "1e+10"
  // already carry a mark of their own. v must be finite.
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

// A Turtle string literal.
std::string quoted(const std::string &text) {
  std::string s = "\"";
  for (const char c : text) {
    // These two would end the literal early or start an escape. Line breaks pass through as they
    // are, so text has to be a single line.
    if (c == '"' || c == '\\') s += '\\';
    s += c;
  }
  return s + "\"";
}

constexpr const char *kProjectUri = "urn:kezdsp:lv2:project";

// Used both for the link in the manifest and for the file main() writes, so the two cannot drift
// apart.
std::string file_name(const Plugin &p) { return p.stem() + ".ttl"; }

constexpr const char *kPrefixes =
    "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
    "@prefix foaf: <http://xmlns.com/foaf/0.1/> .\n"
    "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .\n"
    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n\n";

// The LV2 unit of a parameter; ms/s and n:1 have none of their own.
std::string unit_of(Unit unit) {
  // An empty result means that describe() leaves out units:unit altogether. With no default case,
  // a compiler can warn when a new Unit is not handled here.
  switch (unit) {
    case Unit::Hz:
      return "units:hz";
    case Unit::Ms:
      return "units:ms";
    case Unit::Db:
      return "units:db";
    case Unit::Octaves:
      return "units:oct";
    case Unit::Frames:
      return "units:frame";
    case Unit::MsPerSecond:
      // A unit without a ready-made name is written as a blank node in place, indented to sit
      // inside a port's block.
      return "[\n            a units:Unit ;\n            rdfs:label \"milliseconds per second\" ;\n"
             "            units:symbol \"ms/s\" ;\n            units:render \"%f ms/s\"\n        ]";
    case Unit::Ratio:
      return "[\n            a units:Unit ;\n            rdfs:label \"ratio\" ;\n"
             "            units:symbol \":1\" ;\n            units:render \"%f:1\"\n        ]";
    case Unit::None:
    case Unit::Factor:
    case Unit::Mix:
      break;
  }
  return "";
}

// A description file can state just one maximum, so a limit that depends on the sample rate is
// explained in a comment on the port. Empty for a fixed limit.
std::string bound_note(const ParamInfo &info) {
  switch (info.upper_bound) {
    case UpperBound::HalfRate:
      return "At most half the sample rate; the maximum given is that of 48 kHz.";
    case UpperBound::HalfRateLessOne:
      return "At most half the sample rate less 1 Hz; the maximum given is that of 48 kHz.";
    case UpperBound::Fixed:
      break;
  }
  return "";
}

// Builds one Turtle document: the plug-in's statements, its ports, then the project. minor and
// micro are inserted unquoted, so they must be plain integers.
std::string describe(const Plugin &p, const std::string &minor, const std::string &micro) {
  std::ostringstream t;
  t << kPrefixes;
  t << "<" << p.uri() << ">\n"
    << "    a lv2:Plugin, lv2:" << p.family->lv2_class << " ;\n"
    << "    doap:name " << quoted(p.name()) << " ;\n"
    << "    lv2:project <" << kProjectUri << "> ;\n"
    << "    doap:license <" << kLicenseUri << "> ;\n"
    << "    rdfs:comment " << quoted(p.description()) << " ;\n"
    << "    lv2:minorVersion " << minor << " ;\n"
    << "    lv2:microVersion " << micro << " ;\n"
    << "    lv2:optionalFeature lv2:hardRTCapable ;\n"
    << "    lv2:port ";
  const uint32_t channels = p.channels();
  // Runs on through audio and control ports, since LV2 numbers a plug-in's ports in one sequence
  // from 0. With 2 channels the inputs are 0 and 1, the outputs 2 and 3, and the first parameter
  // 4. A host passes these numbers to connect_port, so the order is part of the interface.
  uint32_t index = 0;
  // Ports are a comma-separated list of blank nodes after a single lv2:port; the first one goes
  // without the comma.
  auto next_port = [&] { t << (index == 0 ? "[\n" : " , [\n"); };
  for (uint32_t port = 0; port < 2 * channels; ++port, ++index) {
    next_port();
    t << "        a lv2:AudioPort, " << (port < channels ? "lv2:InputPort" : "lv2:OutputPort") << " ;\n"
      << "        lv2:index " << index << " ;\n"
      << "        lv2:symbol " << quoted(audio_symbol(p, port)) << " ;\n"
      << "        lv2:name " << quoted(audio_name(p, port)) << "\n    ]";
  }
  for (const ParamInfo &info : p.effect().params) {
    next_port();
    // The maximum ends without a semicolon because each optional property below brings its own in
    // front. The block stays well formed whichever of them are present.
    t << "        a lv2:ControlPort, lv2:InputPort ;\n"
      << "        lv2:index " << index << " ;\n"
      << "        lv2:symbol " << quoted(info.symbol) << " ;\n"
      << "        lv2:name " << quoted(info.name) << " ;\n"
      << "        lv2:default " << number(info.default_value) << " ;\n"
      << "        lv2:minimum " << number(info.lower) << " ;\n"
      << "        lv2:maximum " << number(declared_upper(info));
    if (info.control == Control::Toggle) t << " ;\n        lv2:portProperty lv2:toggled";
    if (is_logarithmic(info)) t << " ;\n        lv2:portProperty pprops:logarithmic";
    if (const std::string unit = unit_of(info.unit); !unit.empty()) t << " ;\n        units:unit " << unit;
    if (const std::string note = bound_note(info); !note.empty())
      t << " ;\n        rdfs:comment " << quoted(note);
    t << "\n    ]";
    ++index;
  }
  // The full stop closes the statement about the plug-in that the prefixes are followed by;
  // nothing more can be added to its ports after this.
  t << " .\n\n";
  // The project every plug-in belongs to, stated with each so that any one
  // description read alone names its maker.
  t << "<" << kProjectUri << ">\n"
    << "    a doap:Project ;\n"
    << "    doap:name " << quoted(kMaker) << " ;\n"
    << "    doap:license <" << kLicenseUri << "> ;\n"
    << "    doap:maintainer [\n        a foaf:Person ;\n        foaf:name " << quoted(kMaker)
    << "\n    ] .\n";
  return t.str();
}

// The library and description names are relative references, which resolve against the manifest's
// own place, so the bundle can be moved as a folder. library is not escaped and must be valid
// inside angle brackets.
std::string manifest(const std::string &library) {
  std::ostringstream t;
  t << "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
    << "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n\n";
  for (const Plugin &p : all())
    t << "<" << p.uri() << ">\n    a lv2:Plugin ;\n    lv2:binary <" << library << "> ;\n    rdfs:seeAlso <"
      << file_name(p) << "> .\n\n";
  return t.str();
}

bool write_file(const std::string &path, const std::string &text) {
  // Binary mode keeps line ends as "\n" on Windows too, so the bundle's bytes do not depend on the
  // platform.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Closed before the check because buffered text may reach the disk only now; a full disk would
  // otherwise go unnoticed.
  out.close();
  if (!out) std::fprintf(stderr, "kez_lv2_bundle: cannot write %s\n", path.c_str());
  return static_cast<bool>(out);
}

}  // namespace
}  // namespace kez::plugins

int main(int argc, char **argv) {
  using namespace kez::plugins;
  // Four arguments plus the program's name. Exit status 2 means wrong usage, 1 that some file
  // could not be written.
  if (argc != 5) {
    std::fprintf(stderr, "usage: kez_lv2_bundle FOLDER LIBRARY-FILE-NAME MINOR-VERSION MICRO-VERSION\n");
    return 2;
  }
  const std::string folder = argv[1];
  // Descriptions of plug-ins that no longer exist must not be installed.
  std::error_code ec;
  // With the error code, a folder that cannot be opened gives an empty loop instead of an
  // exception; the writes below then fail and report it. The folder is not created here.
  for (const auto &entry : std::filesystem::directory_iterator(folder, ec))
    if (entry.path().extension() == ".ttl") std::filesystem::remove(entry.path(), ec);
  bool ok = write_file(folder + "/manifest.ttl", manifest(argv[2]));
  // write_file() stands to the left of && so that it runs even after an earlier failure, and each
  // file that cannot be written gets its own message.
  for (const Plugin &p : all())
    ok = write_file(folder + "/" + file_name(p), describe(p, argv[3], argv[4])) && ok;
  return ok ? 0 : 1;
}
