// What the write journal adds to a write that switches the reader's mode: one
// durable note (a temporary file, fsync, link, fsync of the directory) and its
// removal; and the look for notes owed to the reader that every run makes,
// with none, 1000 and 30000 notes of other readers in the folder.
// It runs in a new directory under $HOME/.local/state, the file system where
// the journal lives, and removes it.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
           [] { return std::optional<std::string>("1@boot:1"); },
           [](const std::string& /*stamp*/, const std::string& /*path*/) { return true; }}};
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

// Each run lists the folder afresh: notes of other readers, at other places.
void lookForNotes(benchmark::State& state) {
  const std::string dir = benchDirectory();
  for (long i = 0; i < state.range(0); ++i) {
    char place[32];
    std::snprintf(place, sizeof place, "location-0x%08lx", 0x02000000 + i);
    const kx20::ReaderWhereabouts other{place, std::to_string(i)};
    std::ofstream(dir + "/" + *kx20::journal::FileJournal::recordName(kDevice, other)) << "x";
  }
  for (auto _ : state) {
    kx20::journal::FileJournal journal = journalIn(dir);
    benchmark::DoNotOptimize(journal.anyPending());
    benchmark::DoNotOptimize(journal.owed(kDevice));
  }
  std::filesystem::remove_all(dir);
}

}  // namespace

BENCHMARK(recordAndForget)->Unit(benchmark::kMicrosecond);
BENCHMARK(lookForNotes)->Arg(0)->Arg(1000)->Arg(30000)->Unit(benchmark::kMicrosecond);
