// The byte-level hot paths: reassembling input reports into replies, and
// decoding fast-read replies. Throughput in input bytes per second.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "common/byte_vector.h"
#include "protocol/fast_reply.h"
#include "transport/frame_codec.h"

namespace {

constexpr std::uint8_t kFastRead = 0x07;

kx20::ByteVector fastReadReply(std::size_t epcBytes) {
  const std::size_t length = epcBytes + 5;
  kx20::ByteVector frame{
      0x43,      0x54, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length), 0x00,
      kFastRead, 0x01, static_cast<std::uint8_t>(epcBytes)};
  for (std::size_t i = 0; i < epcBytes; ++i) {
    frame.push_back(static_cast<std::uint8_t>(0x30 + i));
  }
  frame.push_back(kx20::checksumFor(frame));
  return frame;
}

// Replies to a fast read with a 12-byte EPC, with stray bytes between them.
kx20::ByteVector replyStream(int replies) {
  kx20::ByteVector stream;
  const kx20::ByteVector reply = fastReadReply(12);
  for (int i = 0; i < replies; ++i) {
    stream.insert(stream.end(), {0x00, 0x43, 0x00});
    stream.insert(stream.end(), reply.begin(), reply.end());
  }
  return stream;
}

// Throughput in frame bytes carried; each report is as full as its count byte allows.
void reassembleReports(benchmark::State& state) {
  const auto reportSize = static_cast<std::size_t>(state.range(0));
  const kx20::ByteVector stream = replyStream(1000);
  const auto reports = kx20::splitIntoReports(stream, std::min<std::size_t>(reportSize - 1, 255), reportSize);
  kx20::ByteVector incoming;
  kx20::ByteVector reply;
  for (auto _ : state) {
    for (const auto& report : reports) {
      int pending = kFastRead;
      kx20::feedReport(report.data(), report.size(), incoming, pending, reply);
    }
    benchmark::DoNotOptimize(reply);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(reassembleReports)->Arg(8)->Arg(64)->Arg(256);

void parseFastReplies(benchmark::State& state) {
  const kx20::ByteVector frame = fastReadReply(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    kx20::FastReply parsed = kx20::parseFastReply(frame.data(), frame.size());
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
}
BENCHMARK(parseFastReplies)->Arg(2)->Arg(12)->Arg(62);

}  // namespace
