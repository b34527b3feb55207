// The area table's pools.
#include "run/area_table.h"

#include <algorithm>
#include <cassert>

namespace kelp {

void AreaTable::Clear(size_t expected) {
  subtype_.assign(1, 0);
  received_.assign(1, 0);
  pathAt_.assign(2, 0);
  pathBytes_.clear();
  sharedDir_.clear();
  longestPath_ = 0;
  tagAt_.clear();
  tagLength_.clear();
  tagBytes_.clear();
  // Grown step by step, the arrays would leave each step's room behind.
  subtype_.reserve(expected + 1);
  received_.reserve(expected + 1);
  pathAt_.reserve(expected + 2);
  // A base's name in DATABASE.CFG is at most 8 bytes: what a path takes
  // past the shared directory.
  pathBytes_.reserve(8 * expected);
}

void AreaTable::Add(int32_t subtype, std::string_view basePath) {
  if (size() == 1) sharedDir_.assign(basePath.substr(0, basePath.find_last_of("\\/:") + 1));
  const bool shared = !sharedDir_.empty() && basePath.substr(0, sharedDir_.size()) == sharedDir_;
  pathAt_.back() |= shared ? kShared : 0;
  pathBytes_.append(shared ? basePath.substr(sharedDir_.size()) : basePath);
  assert(pathBytes_.size() < kShared);
  pathAt_.push_back(static_cast<uint32_t>(pathBytes_.size()));
  subtype_.push_back(subtype);
  received_.push_back(0);
  if (!tagAt_.empty()) {
    tagAt_.push_back(0);
    tagLength_.push_back(0);
  }
  longestPath_ = std::max(longestPath_, basePath.size());
}

std::string AreaTable::BasePath(size_t area) const {
  if (area == 0) return {};
  const uint32_t at = pathAt_[area];
  const uint32_t from = at & ~kShared;
  const uint32_t to = pathAt_[area + 1] & ~kShared;
  std::string path = (at & kShared) != 0 ? sharedDir_ : std::string();
  path.append(pathBytes_, from, to - from);
  return path;
}

std::string_view AreaTable::Tag(size_t area) const {
  if (tagAt_.empty()) return {};
  return std::string_view(tagBytes_).substr(tagAt_[area], tagLength_[area]);
}

void AreaTable::SetTag(size_t area, std::string_view tag) {
  if (tagAt_.empty()) {
    tagAt_.assign(size(), 0);
    tagLength_.assign(size(), 0);
  }
  // A tag is at most a few bytes: one set again is rare enough to leave its
  // old bytes where they are.
  tag = tag.substr(0, 255);
  if (Tag(area) == tag) return;
  tagAt_[area] = static_cast<uint32_t>(tagBytes_.size());
  tagLength_[area] = static_cast<uint8_t>(tag.size());
  tagBytes_.append(tag);
}

}  // namespace kelp
