// What the write journal adds to a write that switches the reader's mode: one
// durable record (a temporary file, fsync, rename, fsync of the directory) and
// its removal, and the look for a record that every run makes.
// It runs in a new directory under $HOME/.local/state, the file system where
// the journal lives, and removes it.

#include <benchmark/benchmark.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "journal/file_journal.h"

namespace {

const std::string kDevice = "000FA00102030BC0FF";

std::string benchDirectory() {
  const char* home = std::getenv("HOME");
  const std::filesystem::path base =
      home != nullptr ? std::filesystem::path(home) / ".local/state" : std::filesystem::temp_directory_path();
  std::filesystem::create_directories(base);
  std::string pattern = (base / "kx20-bench-XXXXXX").string();
  return ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

// One reader attached, and no other run to wait for.
kx20::journal::FileJournal journalIn(const std::string& dir) {
  const kx20::ReaderWhereabouts reader{"location-0x01100000", std::nullopt};
  return {reader,
          {dir, true},
          std::nullopt,
          {[reader] { return std::vector<kx20::ReaderWhereabouts>{reader}; },
           [](const std::string& /*notedPlace*/) { return true; },
           [](int fd, const std::string& /*path*/) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }}};
}

void recordAndForget(benchmark::State& state) {
  const std::string dir = benchDirectory();
  kx20::journal::FileJournal journal = journalIn(dir);
  for (auto _ : state) {
    journal.record(kDevice, 2);
    journal.forget(kDevice);
  }
  std::filesystem::remove_all(dir);
}

void lookForARecord(benchmark::State& state) {
  const std::string dir = benchDirectory();
  kx20::journal::FileJournal journal = journalIn(dir);
  for (auto _ : state) {
    benchmark::DoNotOptimize(journal.pending(kDevice));
  }
  std::filesystem::remove_all(dir);
}

}  // namespace

BENCHMARK(recordAndForget)->Unit(benchmark::kMicrosecond);
BENCHMARK(lookForARecord)->Unit(benchmark::kMicrosecond);
