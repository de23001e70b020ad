#include "batch/batch.h"

#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "cli/cli.h"
#include "cli/progress.h"
#include "cli/signals.h"
#include "engine/files/audio_io.h"

namespace kezfx {
namespace {

// A path as two names for one file compare: absolute, the links of its
// existing part followed.
std::string resolved(const fs::path &path) {
  std::error_code ec;
  const fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
  return ec ? fs::absolute(path).lexically_normal().string() : p.string();
}

// Memory a worker and the batch share: the worker's pending names.
class SharedTables {
 public:
  explicit SharedTables(size_t count) : bytes_(count * sizeof(PendingNames)) {
    void *memory = ::mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) throw Failure(std::string("cannot start the batch: ") + std::strerror(errno));
    tables_ = static_cast<PendingNames *>(memory);  // zeroed by the system
  }
  ~SharedTables() { ::munmap(tables_, bytes_); }
  SharedTables(const SharedTables &) = delete;
  SharedTables &operator=(const SharedTables &) = delete;
  PendingNames &operator[](size_t i) { return tables_[i]; }

 private:
  size_t bytes_;
  PendingNames *tables_;
};

// What a worker wrote on its stderr (a file of its own, read when it ends).
std::vector<std::string> lines_of(int fd) {
  std::string text;
  char buffer[4096];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
    at += n;
  }
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

// In the worker: the file, with its messages on `messages`; never returns.
[[noreturn]] void work(const BatchFile &file, const std::function<int(const BatchFile &)> &render,
                       PendingNames &pending, int messages, pid_t batch, SignalsHeld &held) {
  watch_workers(nullptr, 0);
  MadeFolders::leave_to_maker();
  keep_pending_names_in(pending);
  ::dup2(messages, STDERR_FILENO);
  ::close(messages);
  // A batch that ends without stopping it (killed) stops it all the same.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != batch) ::raise(SIGTERM);
  held.release();
  const int status = run_reporting([&] { return render(file); });
  std::fflush(nullptr);
  ::_exit(status);
}

}  // namespace

std::vector<BatchFile> plan_batch(const std::vector<std::string> &inputs, const fs::path &folder,
                                  std::string_view type) {
  if (inputs.empty())
    throw UsageError("apply: no INPUT for the batch (kezfx apply [OPTIONS] -o OUTDIR INPUT ...)");
  const std::string extension = type.empty() ? "" : std::string(type_extension(type));
  std::vector<BatchFile> files;
  std::map<std::string, size_t> by_input;   // resolved input: its place
  std::map<std::string, size_t> by_output;  // resolved output: the input writing it
  std::map<FileIdentity, size_t> input_files;
  for (const std::string &input : inputs) {
    if (is_standard_stream(input)) throw UsageError("standard input cannot be one of a batch's inputs");
    fs::path name = fs::path(input).filename();
    if (name.empty() || name == "." || name == "..")
      throw UsageError(as_typed(input) + " names no file for the batch to write");
    if (!extension.empty()) name.replace_extension(extension);
    BatchFile f{input, folder / name};
    const std::string in = resolved(f.input);
    if (const auto seen = by_input.find(in); seen != by_input.end())
      throw UsageError(as_typed(input) + " is given twice" +
                       (inputs[seen->second] == input ? "" : " (as " + as_typed(inputs[seen->second]) + ")"));
    by_input.emplace(in, files.size());
    if (const auto id = file_identity(f.input)) input_files.emplace(*id, files.size());
    const std::string out = resolved(f.output);
    if (const auto seen = by_output.find(out); seen != by_output.end())
      throw UsageError(as_typed(inputs[seen->second]) + " and " + as_typed(input) +
                       " would both be written to " + as_typed(f.output.string()) +
                       ": a batch keeps each input's name, so files of one name from different folders "
                       "need batches of their own");
    by_output.emplace(out, files.size());
    files.push_back(std::move(f));
  }
  // An input that an output would replace, under its own name or another.
  for (const BatchFile &f : files) {
    auto named = by_input.find(resolved(f.output));
    std::optional<size_t> replaced;
    if (named != by_input.end()) replaced = named->second;
    if (const auto id = file_identity(f.output); id && input_files.contains(*id))
      replaced = input_files.at(*id);
    if (!replaced) continue;
    const std::string &input = files[*replaced].input;
    throw UsageError(as_typed(input) +
                     (input == f.input ? " would be its own output"
                                       : " is an input, and the output of " + as_typed(f.input)) +
                     ": write the batch into another folder");
  }
  return files;
}

unsigned processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return static_cast<unsigned>(CPU_COUNT(&set));
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
}

int run_batch(const std::vector<BatchFile> &files, unsigned jobs,
              const std::function<int(const BatchFile &)> &render) {
  const size_t slots = std::max<size_t>(1, std::min<size_t>(jobs, files.size()));
  SharedTables pending(slots);
  std::vector<WorkerProcess> workers(slots);
  struct Slot {
    size_t file = 0;
    int messages = -1;
  };
  std::vector<Slot> running(slots);
  for (size_t i = 0; i < slots; ++i) workers[i].pending = &pending[i];
  watch_workers(workers.data(), workers.size());
  // However the batch ends, it leaves no worker running and nothing partial.
  struct StopWorkers {
    std::vector<WorkerProcess> &workers;
    std::vector<Slot> &running;
    ~StopWorkers() {
      SignalsHeld held;
      watch_workers(nullptr, 0);
      for (size_t i = 0; i < workers.size(); ++i) {
        if (workers[i].pid == 0) continue;
        ::kill(workers[i].pid, SIGTERM);
        while (::waitpid(workers[i].pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        remove_pending(*workers[i].pending);
        ::close(running[i].messages);
      }
    }
  } stop_workers{workers, running};

  struct Failed {
    size_t file;
    std::string why;
  };
  std::vector<Failed> failed;
  std::set<std::string> said;  // each message once, however many files repeat it
  Progress progress("apply", files.size(), true, "files");
  auto say = [&](const std::string &line) {
    if (said.insert(line).second) progress.message(line);
  };

  size_t next = 0, busy = 0;
  // Starts the next file in a free slot; false when no process can be made
  // now.
  auto start = [&](size_t slot) {
    const int messages = ::memfd_create("kezfx-messages", MFD_CLOEXEC);
    if (messages < 0) return false;
    std::fflush(nullptr);
    SignalsHeld held;
    const pid_t batch = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
      // The other workers' message files are theirs: held here too, they
      // would take descriptors the file needs.
      for (size_t other = 0; other < slots; ++other)
        if (other != slot && workers[other].pid != 0) ::close(running[other].messages);
      work(files[next], render, pending[slot], messages, batch, held);
    }
    if (pid < 0) {
      ::close(messages);
      return false;
    }
    workers[slot].pid = pid;
    running[slot] = {next++, messages};
    ++busy;
    return true;
  };

  while (next < files.size() || busy > 0) {
    for (size_t slot = 0; slot < slots && next < files.size(); ++slot) {
      if (workers[slot].pid != 0) continue;
      if (start(slot)) continue;
      const std::string why = std::string("cannot start a process for it: ") + std::strerror(errno);
      if (busy > 0) break;  // again once a worker has ended
      failed.push_back({next++, why});
      progress.advance(1);
    }
    if (busy == 0) continue;
    // Which worker ended, without putting it away yet: until it is, the
    // signal handlers still wait for it.
    siginfo_t info{};
    if (::waitid(P_ALL, 0, &info, WEXITED | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      throw Failure(std::string("cannot wait for the batch's processes: ") + std::strerror(errno));
    }
    size_t slot = 0;
    while (slot < slots && workers[slot].pid != info.si_pid) ++slot;
    int status = 0;
    {
      SignalsHeld held;
      while (::waitpid(info.si_pid, &status, 0) < 0 && errno == EINTR) {
      }
      if (slot == slots) continue;  // not one of the batch's
      workers[slot].pid = 0;
      // A worker killed before it could remove its partial output.
      remove_pending(pending[slot]);
    }
    --busy;
    const Slot ended = running[slot];
    std::vector<std::string> lines = lines_of(ended.messages);
    ::close(ended.messages);
    std::string why;
    if (WIFSIGNALED(status)) {
      why =
          "stopped by signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
    } else if (WEXITSTATUS(status) != 0) {
      why = lines.empty() ? "failed (exit status " + std::to_string(WEXITSTATUS(status)) + ")" : lines.back();
      if (!lines.empty()) lines.pop_back();
      if (why.starts_with("kezfx: ")) why.erase(0, 7);
    }
    for (const std::string &line : lines) say(line);
    if (!why.empty()) failed.push_back({ended.file, why});
    progress.advance(1);
  }
  progress.finish();

  if (failed.empty()) return 0;
  std::sort(failed.begin(), failed.end(), [](const Failed &a, const Failed &b) { return a.file < b.file; });
  std::fprintf(stderr, "kezfx: %zu of %zu files failed:\n", failed.size(), files.size());
  for (const Failed &f : failed)
    std::fprintf(stderr, "  %s: %s\n", files[f.file].input.c_str(), f.why.c_str());
  return 1;
}

}  // namespace kezfx
