// The area table of a run, held flat: a table of tens of thousands of
// areas must fit in a few bytes an area, so its texts live in shared pools
// and its numbers in arrays, with no heap node of its own for any area.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelp {

// One area as a value, for code that looks at an area at a time.
struct AreaEntry {
  int32_t subtype = 0;
  std::string basePath;  // without extension
  std::string tag;       // see AreaTable::Tag
  int32_t received = 0;  // when it was taken
};

// Entry 0 belongs to no area: only its received count is used, for packets
// that match no area. Entry 1 is the e-mail area.
class AreaTable {
 public:
  AreaTable() { Clear(); }

  // Entries, entry 0 included.
  size_t size() const { return subtype_.size(); }
  // Back to entry 0 alone; `expected` areas may follow.
  void Clear(size_t expected = 0);
  // Adds an area of `subtype` whose base is at `basePath` (without extension).
  void Add(int32_t subtype, std::string_view basePath);

  AreaEntry Entry(size_t area) const {
    return {Subtype(area), BasePath(area), std::string(Tag(area)), Received(area)};
  }
  int32_t Subtype(size_t area) const { return subtype_[area]; }
  std::string BasePath(size_t area) const;
  // The length of the longest base path.
  size_t LongestBasePath() const { return longestPath_; }

  // With today's WWIV packet types: the area's subtype text on the network
  // (KELPTAGS.NET, or the plain decimal of its subtype); empty for e-mail
  // and without them.
  std::string_view Tag(size_t area) const;
  void SetTag(size_t area, std::string_view tag);

  // The packets counted for the area in this walk.
  int32_t Received(size_t area) const { return received_[area]; }
  void SetReceived(size_t area, int32_t n) { received_[area] = n; }
  void CountReceived(size_t area) { ++received_[area]; }

 private:
  std::vector<int32_t> subtype_;
  std::vector<int32_t> received_;
  // Each base path is the part of pathBytes_ from pathAt_[a] to
  // pathAt_[a + 1], after the shared directory when kShared is set:
  // the areas of a table mostly share one.
  static constexpr uint32_t kShared = 1u << 31;
  std::vector<uint32_t> pathAt_;
  std::string pathBytes_;
  std::string sharedDir_;
  size_t longestPath_ = 0;
  // Set only once a tag is: offsets into tagBytes_ and lengths.
  std::vector<uint32_t> tagAt_;
  std::vector<uint8_t> tagLength_;
  std::string tagBytes_;
};

}  // namespace kelp
