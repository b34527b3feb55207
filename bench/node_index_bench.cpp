// Times BuildNodeIndex on a full-size BBSDATA.IND (65,535 entries, many
// repeated node numbers) in a MemoryDos, and the plain exchange sort on a
// smaller list for comparison.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "run/node_index.h"
#include "formats/node_index_record.h"
#include "run/run.h"
#include "platform/memory_dos.h"

namespace {

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A list with about one zero in ten, and node numbers drawn from a few
// hundred values skewed towards the low ones, so groups of ties are large.
std::vector<int16_t> MakeList(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<int16_t> nodes(n);
  for (int16_t& v : nodes) {
    if (rng() % 10 == 0) {
      v = 0;
      continue;
    }
    const uint32_t a = static_cast<uint32_t>(rng() % 300);
    const uint32_t b = static_cast<uint32_t>(rng() % 300);
    v = static_cast<int16_t>(std::min(a, b) + 1);
  }
  return nodes;
}

std::vector<kelp::NodeIndexEntry> ExchangeSort(std::vector<kelp::NodeIndexEntry> t) {
  for (size_t i = 0; i + 1 < t.size(); ++i) {
    for (size_t j = i + 1; j < t.size(); ++j) {
      if (t[i].nodeNumber > t[j].nodeNumber) std::swap(t[i], t[j]);
    }
  }
  return t;
}

}  // namespace

int main() {
  constexpr size_t kFullEntries = 65535;
  constexpr size_t kReferenceEntries = 8000;

  // BuildNodeIndex on the full list, best of a few runs.
  std::string listBytes;
  for (int16_t v : MakeList(kFullEntries, 1)) {
    listBytes += static_cast<char>(static_cast<uint16_t>(v) & 0xFF);
    listBytes += static_cast<char>(static_cast<uint16_t>(v) >> 8);
  }
  double buildMs = 1e300;
  size_t records = 0;
  for (int trial = 0; trial < 5; ++trial) {
    kelp::MemoryDos dos;
    dos.SetFile("/net/BBSDATA.IND", listBytes);
    kelp::Run run(dos);
    run.host.netDir = "/net\\";
    const Clock::time_point start = Clock::now();
    kelp::BuildNodeIndex(run);
    buildMs = std::min(buildMs, MillisecondsSince(start));
    records = dos.GetFile("/net/bbsdata.idx").value_or("").size() / kelp::kNodeIndexEntrySize;
  }
  std::printf("BuildNodeIndex, %zu entries (%zu records): %.2f ms\n", kFullEntries, records,
              buildMs);

  // The same sort step alone, then the exchange sort, on a smaller list.
  std::vector<kelp::NodeIndexEntry> small;
  const std::vector<int16_t> smallNodes = MakeList(kReferenceEntries, 2);
  for (size_t i = 0; i < smallNodes.size(); ++i) {
    if (smallNodes[i] != 0) small.push_back({smallNodes[i], static_cast<int32_t>(i + 1)});
  }
  Clock::time_point start = Clock::now();
  const std::vector<kelp::NodeIndexEntry> fast = kelp::OrderLikeExchangeSort(small);
  const double fastMs = MillisecondsSince(start);
  start = Clock::now();
  const std::vector<kelp::NodeIndexEntry> reference = ExchangeSort(small);
  const double referenceMs = MillisecondsSince(start);
  std::printf("%zu entries (%zu records): OrderLikeExchangeSort %.3f ms, exchange sort %.2f ms, "
              "ratio %.0fx, same order: %s\n",
              kReferenceEntries, small.size(), fastMs, referenceMs,
              fastMs > 0 ? referenceMs / fastMs : 0.0, fast == reference ? "yes" : "NO");
  std::printf("exchange sort scaled to %zu entries (k^2): about %.0f ms\n", kFullEntries,
              referenceMs * (static_cast<double>(kFullEntries) / kReferenceEntries) *
                  (static_cast<double>(kFullEntries) / kReferenceEntries));
  return fast == reference ? 0 : 1;
}
