// What each benchmark measures, and the reporter that turns the runs into
// the summary tables.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kezbench {

enum class Kind { Voice, Frame, CopyAdd, Sox, Tail, Math };

struct Entry {
  Kind kind;
  std::string filter;  // provider name, or "host alone" / "copy-and-add"
  bool stereo;
  uint32_t chunk;          // frames per mixing period
  uint32_t voices;         // voices mixed per period
  std::string peer = {};   // SoX peer label (Kind::Sox); "ours" or "glibc" (Kind::Math)
  std::string range = {};  // the arguments (Kind::Math)

  // The benchmark's registered name.
  std::string key() const;
};

void add_entry(Entry e);

struct Result {
  double ns_per_value = 0;  // 0: not run
  std::map<std::string, double> counters;
  std::string error;
};

// Prints Google Benchmark's console lines as usual and keeps every result,
// then renders the tables.
class TableReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override;
  std::string tables() const;

 private:
  std::map<std::string, Result> results_;
};

}  // namespace kezbench
