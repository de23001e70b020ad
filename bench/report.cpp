/*
 * Gathers the benchmark results and sets them out as Markdown tables with a verdict on each
 * target. Registration fills the list of entries, ReportRuns files each result under its
 * benchmark's name while the suite runs, and tables joins the two afterwards through Entry::key. A
 * benchmark must therefore be registered under exactly its entry's key, or its figures are not
 * found. The order of registration is the order of the rows, and a figure that was not measured
 * counts as 0 and is mostly shown as a dash.
 */
#include "bench/report.h"

#include <algorithm>
#include <cstdio>
#include <set>

namespace kezbench {
namespace {

// A static inside the function is built on first use, so entries can be added without regard to
// the order in which globals are initialised.
std::vector<Entry> &entries() {
  static std::vector<Entry> all;
  return all;
}

std::string fmt(const char *format, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

// Zero stands for "not measured". The formats keep about three significant digits: 3.14, 31.4,
// 314.
std::string ns(double v) {
  if (v <= 0) return "–";
  return fmt(v < 10 ? "%.2f" : v < 100 ? "%.1f" : "%.0f", v);
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

// Serves as both benchmark name and lookup key, for example "voice/host
// alone/mono/chunk:1024/voices:1". The names are indexed by the value of Kind, so a new kind needs
// its name in the same position. Any field that tells two entries apart has to appear in the key,
// or their results would overwrite each other.
std::string Entry::key() const {
  static const char *kinds[] = {"voice", "frame", "copy_add", "sox", "tail", "math"};
  std::string k =
      std::string(kinds[static_cast<int>(kind)]) + "/" + filter + "/" + (stereo ? "stereo" : "mono");
  if (kind == Kind::Sox) return k + "/" + peer;
  if (kind == Kind::Math) return std::string("math/") + filter + "/" + range + "/" + peer;
  return k + "/chunk:" + std::to_string(chunk) + "/voices:" + std::to_string(voices);
}

void add_entry(Entry e) { entries().push_back(std::move(e)); }

void TableReporter::ReportRuns(const std::vector<Run> &runs) {
  ConsoleReporter::ReportRuns(runs);
  for (const Run &run : runs) {
    // Aggregates such as the mean over repetitions are skipped. With repetitions, the last plain
    // run of a name is the one kept.
    if (run.run_type != Run::RT_Iteration) continue;
    // function_name is the name as registered; the library keeps additions such as the fixed
    // iteration count or manual time in other fields, so this matches the key.
    Result &r = results_[run.run_name.function_name];
    if (run.error_occurred) {
      r.error = run.error_message;
      continue;
    }
    for (const auto &[name, counter] : run.counters) r.counters[name] = counter.value;
    auto ips = run.counters.find("items_per_second");
    // Turns a rate into a time: 2e8 values per second are 5 ns each. The tail benchmark sets no
    // item count and is read through its counters instead.
    if (ips != run.counters.end() && ips->second.value > 0) r.ns_per_value = 1e9 / ips->second.value;
  }
}

std::string TableReporter::tables() const {
  // Null when the benchmark did not run, for instance because a command-line filter left it out.
  auto find = [&](const Entry &e) -> const Result * {
    auto it = results_.find(e.key());
    return it == results_.end() ? nullptr : &it->second;
  };
  // The defaults have to match the chunk and voice count used at registration, or the lookup
  // misses.
  auto value = [&](Kind kind, const std::string &filter, bool stereo, uint32_t chunk = 1024,
                   uint32_t voices = 1) {
    const Result *r = find({kind, filter, stereo, chunk, voices, {}});
    return r ? r->ns_per_value : 0.0;
  };
  // Searches the entries instead of building a key, because the key contains the peer's label,
  // which is not known here. The label is set even if the peer has no result.
  auto sox = [&](const std::string &filter, bool stereo, std::string *label) {
    for (const Entry &e : entries())
      if (e.kind == Kind::Sox && e.filter == filter && e.stereo == stereo) {
        if (label) *label = e.peer;
        const Result *r = find(e);
        return r ? r->ns_per_value : 0.0;
      }
    return 0.0;
  };

  std::vector<std::string> filters;
  std::set<std::string> seen;
  // Each filter registers one tail entry while the host alone and the pass-through have none, so
  // this picks out the real filters. The set drops duplicates and the vector keeps the order.
  for (const Entry &e : entries())
    if (e.kind == Kind::Tail && seen.insert(e.filter).second) filters.push_back(e.filter);

  std::string out;
  auto line = [&](const std::string &s) { out += s + "\n"; };
  // These start as met and only a measured figure clears them; the frame and elementary-function
  // targets below also require a figure above 0.
  bool all_faster = true, chunks_ok = true, allocs_ok = true, tails_ok = true;
  std::vector<double> ratios_mono, ratios_stereo;
  std::vector<std::string> notes;

  line("### Per filter: the whole per-voice path (1024-frame periods, one voice)");
  line("");
  line(
      "ns per value through `FLTSMP_sample_process` with the host's `merge`; voices: 48 kHz stereo voices "
      "one");
  line("core mixes in real time; ours / SoX below 1 means faster than the peer.");
  line("");
  line(
      "| filter | mono ns | stereo ns | stereo voices | SoX peer | SoX mono ns | SoX stereo ns | ours/SoX "
      "mono |"
      " ours/SoX stereo |");
  line("|---|---:|---:|---:|---|---:|---:|---:|---:|");
  for (const std::string &f : filters) {
    const double m = value(Kind::Voice, f, false), s = value(Kind::Voice, f, true);
    std::string label;
    const double sm = sox(f, false, &label), ss = sox(f, true, nullptr);
    std::string rm = "–", rs = "–";
    // A ratio exists only when both sides were measured, so a filter without a peer affects
    // neither the medians nor the verdict.
    if (m > 0 && sm > 0) {
      ratios_mono.push_back(m / sm);
      rm = fmt("%.2f", m / sm);
      all_faster = all_faster && m < sm;
    }
    if (s > 0 && ss > 0) {
      ratios_stereo.push_back(s / ss);
      rs = fmt("%.2f", s / ss);
      all_faster = all_faster && s < ss;
    }
    // One 48 kHz stereo voice needs 96000 values per second, so at 5 ns per value a core manages
    // 1e9 / 5 / 96000, about 2083 voices.
    line("| " + f + " | " + ns(m) + " | " + ns(s) + " | " + (s > 0 ? fmt("%.0f", 1e9 / s / 96000.0) : "–") +
         " | " + (label.empty() ? "–" : label) + " | " + ns(sm) + " | " + ns(ss) + " | " + rm + " | " + rs +
         " |");
  }
  line("");
  line("Median ours / SoX: mono " + fmt("%.2f", median(ratios_mono)) + ", stereo " +
       fmt("%.2f", median(ratios_stereo)) + ".");
  line("");

  line("### The floor");
  line("");
  line("| path | mono ns | stereo ns |");
  line("|---|---:|---:|");
  line("| host alone (its own merge and add, no filter) | " + ns(value(Kind::Voice, "host alone", false)) +
       " | " + ns(value(Kind::Voice, "host alone", true)) + " |");
  line("| pass-through filter, whole per-voice path | " +
       ns(value(Kind::Voice, "Pass-through Filter", false)) + " | " +
       ns(value(Kind::Voice, "Pass-through Filter", true)) + " |");
  const double frame = value(Kind::Frame, "Pass-through Filter", true);
  const double copy_add = value(Kind::CopyAdd, "copy-and-add", true);
  line("| frame alone: pass-through, merge that only copies | – | " + ns(frame) + " |");
  line("| plain copy-and-add of the same values | – | " + ns(copy_add) + " |");
  const double frame_ratio = copy_add > 0 ? frame / copy_add : 0;
  line("");
  line("Frame / copy-and-add: " + fmt("%.2f", frame_ratio) + ".");
  line("");

  line("### Cost by period length (stereo, one voice; ns per value)");
  line("");
  line("| filter | 16 | 64 | 256 | 1024 | 32768 | 64 / 32768 |");
  line("|---|---:|---:|---:|---:|---:|---:|");
  for (const std::string &f : filters) {
    std::string row = "| " + f;
    for (uint32_t c : {16u, 64u, 256u, 1024u, 32768u}) row += " | " + ns(value(Kind::Voice, f, true, c));
    const double a = value(Kind::Voice, f, true, 64), b = value(Kind::Voice, f, true, 32768);
    // 3.0 ns at 64 frames against 2.5 ns at 32768 gives 1.20, within the limit of 1.5.
    const double r = b > 0 ? a / b : 0;
    if (r > 1.5) chunks_ok = false;
    line(row + " | " + fmt("%.2f", r) + " |");
  }
  line("");

  line("### Cost by voice count (stereo, 1024-frame periods; ns per value)");
  line("");
  line("| filter | 1 | 8 | 64 |");
  line("|---|---:|---:|---:|");
  for (const std::string &f : filters)
    line("| " + f + " | " + ns(value(Kind::Voice, f, true)) + " | " +
         ns(value(Kind::Voice, f, true, 1024, 8)) + " | " + ns(value(Kind::Voice, f, true, 1024, 64)) + " |");
  line("");

  line("### Decaying tail against steady signal (stereo, 1024-frame periods; ns per value)");
  line("");
  line("| filter | steady | tail, mean of 60 s | tail, worst 1 s | worst / steady |");
  line("|---|---:|---:|---:|---:|");
  for (const std::string &f : filters) {
    const Result *r = find({Kind::Tail, f, true, 1024, 1, {}});
    // This test has to come first: a run that ended in an error never set its counters, and at()
    // below would throw.
    if (r == nullptr || !r->error.empty()) {
      line("| " + f + " | – | – | – | – |");
      continue;
    }
    const double st = r->counters.at("steady_ns"), tm = r->counters.at("tail_ns"),
                 w = r->counters.at("worst_ns");
    // The verdict rests on the worst second, not on the mean, so a short slow stretch in the
    // silence is enough to miss the target.
    if (st > 0 && w / st > 2) tails_ok = false;
    line("| " + f + " | " + ns(st) + " | " + ns(tm) + " | " + ns(w) + " | " +
         fmt("%.2f", st > 0 ? w / st : 0) + " |");
  }
  line("");

  line("### Elementary functions (ns per call over 10^6 random arguments, one core)");
  line("");
  line("| function | arguments | ours ns | glibc ns | ours / glibc |");
  line("|---|---|---:|---:|---:|");
  double worst_math = 0;
  for (const Entry &e : entries()) {
    if (e.kind != Kind::Math || e.peer != "ours") continue;
    const Result *ours = find(e);
    // The partner's key differs only in the peer, so a copy with that one field changed finds the
    // glibc result.
    Entry libc = e;
    libc.peer = "glibc";
    const Result *theirs = find(libc);
    const double a = ours ? ours->ns_per_value : 0, b = theirs ? theirs->ns_per_value : 0;
    if (a > 0 && b > 0) worst_math = std::max(worst_math, a / b);
    line("| " + e.filter + " | " + e.range + " | " + ns(a) + " | " + ns(b) + " | " +
         (a > 0 && b > 0 ? fmt("%.2f", a / b) : "–") + " |");
  }
  line("");

  // Goes through the entries of every kind, the floor included, so an allocation in the host's own
  // path also misses the target.
  for (const Entry &e : entries()) {
    const Result *r = find(e);
    if (r == nullptr) continue;
    if (!r->error.empty()) notes.push_back(e.key() + ": " + r->error);
    auto a = r->counters.find("allocs");
    if (a != r->counters.end() && a->second != 0) {
      allocs_ok = false;
      notes.push_back(e.key() + ": " + fmt("%.0f", a->second) + " allocations while processing");
    }
  }

  auto mark = [](bool ok) { return ok ? std::string("met") : std::string("**missed**"); };
  line("### Targets");
  line("");
  line("| target | figure | |");
  line("|---|---|---|");
  // The checks for empty lists are needed because max_element would return the end iterator, which
  // must not be dereferenced.
  line("| every filter with a SoX peer faster than it | max ours/SoX " +
       fmt("%.2f",
           std::max(
               ratios_mono.empty() ? 0 : *std::max_element(ratios_mono.begin(), ratios_mono.end()),
               ratios_stereo.empty() ? 0 : *std::max_element(ratios_stereo.begin(), ratios_stereo.end()))) +
       " | " + mark(all_faster) + " |");
  // The worse of the two medians decides, so mono and stereo must both reach it: 0.40 and 0.55
  // give 0.55, a miss.
  const double med = std::max(median(ratios_mono), median(ratios_stereo));
  line("| at least twice as fast on the median of the pairs | median ours/SoX " + fmt("%.2f", med) + " | " +
       mark(med <= 0.5) + " |");
  line("| frame at most 2 × a plain copy-and-add | " + fmt("%.2f", frame_ratio) + " | " +
       mark(frame_ratio > 0 && frame_ratio <= 2) + " |");
  line("| 64-frame periods within 1.5 × of 32768-frame periods | see above | " + mark(chunks_ok) + " |");
  line("| no allocation while processing | host allocator counters | " + mark(allocs_ok) + " |");
  line("| tail at most 2 × steady | see above | " + mark(tails_ok) + " |");
  line("| every elementary function within 2 × glibc | max ours/glibc " + fmt("%.2f", worst_math) + " | " +
       mark(worst_math > 0 && worst_math <= 2) + " |");
  // The filters that compute a function per value, against the autopan
  // filter's per-value cost.
  const double am = value(Kind::Voice, "Autopan Filter", false),
               as = value(Kind::Voice, "Autopan Filter", true);
  // Mono is compared with mono and stereo with stereo, and both must hold. The row is left out
  // unless all four figures were measured, which also keeps the divisions from meeting a zero.
  for (const char *f : {"Ring Modulator Filter", "Compressor Filter"}) {
    const double m = value(Kind::Voice, f, false), st = value(Kind::Voice, f, true);
    if (am <= 0 || as <= 0 || m <= 0 || st <= 0) continue;
    line(std::string("| ") + f + " within 2 × the autopan filter | mono " + fmt("%.2f", m / am) +
         ", stereo " + fmt("%.2f", st / as) + " | " + mark(m / am <= 2 && st / as <= 2) + " |");
  }
  if (!notes.empty()) {
    line("");
    for (const auto &n : notes) line("- " + n);
  }
  return out;
}

}  // namespace kezbench
