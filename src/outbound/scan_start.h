// Where B starts in each base and what it sends there: the rules that the
// bundle and the sysop's inspection share, so that both see one answer.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "formats/message_base.h"
#include "formats/scan_positions.h"
#include "run/run.h"

namespace kelp {

struct AreaPlan {
  uint16_t mainType = 0;
  bool sends = false;  // an area with no list file sends nothing
  std::vector<int16_t> nodes;
};

// What to do with a list file that is there but empty.
enum class EmptyLists { kDelete, kKeep };

// The main type and the nodes of area `a`'s packets, from its list files
// (N<subtype>.NET for posts, NN<subtype>.NET for pre-posts); area 1 is
// e-mail. B deletes the empty list files it finds (not one read among
// several spellings: an older one would take its place); an inspection
// keeps them.
AreaPlan PlanArea(Run& run, int a, EmptyLists empty = EmptyLists::kDelete);

// The key of a base in KELPSCAN.DAT on the run's network.
std::string ScanPositionKey(const Run& run, const std::string& basePath);

// Record r's 181 bytes.
std::array<uint8_t, kMessageRecordSize> ReadRawRecord(MessageBase& base, int64_t r);

// The record number of the last record that carries `bit`; 0 when none does.
int64_t LastHandled(MessageBase& base, uint16_t bit);

// The record after B's own position in a base of `last` records, when the
// record there is still the one it saw; nullopt when B has no such
// position (its first run, a base packed or restored since). A position
// at record 0 starts at the first record.
std::optional<int64_t> StartAfterPosition(const ScanPositions& positions, MessageBase& base, const std::string& key,
                                          int64_t last);

// The first record to scan in a base of `last` records: the one after B's
// own position when the record there is still the one it saw; else the one
// after the last record that carries the network's sent bit.
int64_t FirstToScan(const ScanPositions& positions, MessageBase& base, const std::string& key, int64_t last,
                    uint16_t bit);

}  // namespace kelp
