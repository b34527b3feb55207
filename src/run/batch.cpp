// The batch pipeline: gathering, landing behind the checkpoint, settling a
// batch that a stopped run left in flight.
#include "run/batch.h"

#include <algorithm>
#include <cstring>

#include "formats/bytes.h"
#include "run/run_log.h"

namespace kelp {
namespace {

// Ranges are copied through one buffer of this size.
constexpr size_t kCopyChunk = size_t{1} << 20;
// Room for copies kept from batch to batch; more goes back to the heap
// after each batch.
constexpr size_t kKeptRoom = size_t{4} << 20;

// Writes the changed fields of a patch's records, from `fields` (the
// patch's before or after bytes); records the file no longer holds whole
// are left out.
void WriteFields(Dos& dos, const std::string& path, const RecordPatch& p, const std::string& fields) {
  if (p.count == 0 || p.recordSize == 0) return;
  DosFile f(dos, path, OpenMode::kReadWrite);
  std::string records(size_t{p.count} * p.recordSize, '\0');
  const size_t whole = f.ReadAt(p.firstPos, records.data(), records.size()) / p.recordSize;
  if (whole == 0) return;
  records.resize(whole * p.recordSize);
  const size_t per = p.FieldBytes();
  // `fields` is packed record after record, as Batch::Patch packed it. With fields (4, 2) and (10,
  // 1), three bytes belong to each record, so record 2 starts at byte 6.
  for (size_t r = 0; r < whole; ++r) {
    size_t at = r * per;
    for (const auto& [offset, width] : p.fields) {
      std::copy_n(fields.data() + at, width, records.data() + r * p.recordSize + offset);
      at += width;
    }
  }
  // Whole records go back: bytes outside the fields were just read from the file, so they keep
  // what it holds now.
  f.WriteAt(p.firstPos, records);
}

// The 32-bit field at `pos` of an open file, zeros past its end.
uint32_t ReadField(DosFile& f, int64_t pos) {
  uint8_t b[4] = {};
  f.ReadAt(pos, b, sizeof b);
  return GetU32(b);
}

// True when every add of the mark finds its sum in its field.
bool AddsLanded(Dos& dos, const FileMark& m) {
  if (m.adds.empty()) return true;
  if (!dos.FileSize(m.path)) return false;
  DosFile f(dos, m.path, OpenMode::kReadWrite);
  return std::all_of(m.adds.begin(), m.adds.end(), [&](const FieldAdd& a) { return ReadField(f, a.pos) == a.After(); });
}

// Puts back the fields that hold their sums.
void UndoAdds(Dos& dos, const FileMark& m) {
  if (m.adds.empty() || !dos.FileSize(m.path)) return;
  DosFile f(dos, m.path, OpenMode::kReadWrite);
  for (const FieldAdd& a : m.adds) {
    if (a.delta == 0 || ReadField(f, a.pos) != a.After()) continue;
    uint8_t b[4];
    PutU32(b, a.before);
    f.WriteAt(a.pos, b, sizeof b);
  }
}

int64_t Growth(const FileMark& m) { return m.sizeAfter - m.sizeBefore; }

// HashBytes of the first min(size, kHeadHashBytes) bytes of the file at
// `path`; nullopt when it is missing or shorter than `size`.
std::optional<uint64_t> HeadHash(Dos& dos, const std::string& path, int64_t size) {
  const std::optional<int64_t> now = dos.FileSize(path);
  if (!now || *now < size) return std::nullopt;
  std::string head(static_cast<size_t>(std::min<int64_t>(size, kHeadHashBytes)), '\0');
  DosFile f(dos, path, OpenMode::kReadWrite);
  if (f.ReadAt(1, head.data(), head.size()) != head.size()) return std::nullopt;
  return HashBytes(head.data(), head.size());
}

// True when the file at `path` is the one the rename names: as long, or
// longer (appended to since), and beginning with the same bytes.
bool HoldsRenamed(Dos& dos, const std::string& path, const FileRename& n) {
  return HeadHash(dos, path, n.size) == std::optional<uint64_t>(n.headHash);
}

// Does the rename unless its target has a file (another program's) or its
// source is not the file named (gone, renamed already, or made anew).
void RenameIfOurs(Dos& dos, const FileRename& n) {
  if (dos.FileSize(n.to) || !HoldsRenamed(dos, n.from, n)) return;
  dos.Rename(n.from, n.to);
}

// True when the file ends, at sizeAfter, with the bytes the batch appended.
bool AppendLandedIn(Dos& dos, const FileMark& m) {
  const int64_t growth = Growth(m);
  if (growth == 0) return true;
  const std::optional<int64_t> size = dos.FileSize(m.path);
  if (!size || *size < m.sizeAfter) return false;
  if (!m.tailKnown) return true;
  const auto k = static_cast<size_t>(std::min<int64_t>(growth, kTailCheckBytes));
  char tail[kTailCheckBytes];
  DosFile f(dos, m.path, OpenMode::kReadWrite);
  // Positions count from 1: with sizeAfter 100 and k 16 the read starts at byte 85 and ends with
  // byte 100.
  if (f.ReadAt(m.sizeAfter - static_cast<int64_t>(k) + 1, tail, k) != k) return false;
  return HashBytes(tail, k) == m.tailHash;
}

// Cuts an append back, unless what follows sizeBefore is not the batch's
// (another writer appended after the batch's start) or the file grew by
// more than the batch could add: then it is left alone.
void CutBack(Dos& dos, const FileMark& m) {
  const std::optional<int64_t> size = dos.FileSize(m.path);
  // With sizeBefore 100 and sizeAfter 150, a size of 130 goes on to the check below; 100 leaves
  // nothing to cut, and 160 is more than the batch adds.
  if (!size || *size <= m.sizeBefore || *size - m.sizeBefore > Growth(m)) return;
  DosFile f(dos, m.path, OpenMode::kReadWrite);
  if (m.tailKnown) {
    // A stopped append may be shorter than `head`: 10 landed bytes are held against its first 10.
    const auto n = static_cast<size_t>(std::min<int64_t>(*size - m.sizeBefore, static_cast<int64_t>(m.head.size())));
    std::string there(n, '\0');
    if (f.ReadAt(m.sizeBefore + 1, there.data(), n) != n || there != std::string_view(m.head).substr(0, n)) return;
  }
  f.Truncate(m.sizeBefore);
}

}  // namespace

void BatchTarget::Open(Dos& dos, std::string path, uint32_t recordSize, int landOrder) {
  file_ = DosFile(dos, path, OpenMode::kReadWrite);
  path_ = std::move(path);
  recordSize_ = recordSize;
  landOrder_ = landOrder;
  sized_ = false;
  gather_ = -1;
}

void BatchTarget::Close() {
  file_.Close();
  sized_ = false;
}

bool AppendLandedWhole(Dos& dos, const FileMark& m) { return AppendLandedIn(dos, m); }

int64_t BatchTarget::LandedSize() {
  if (!sized_) {
    // On a resume the file already holds bytes of the batch, so the size from before it is used
    // instead of the real one.
    landedSize_ = resumeBefore_ >= 0 ? resumeBefore_ : file_.Size();
    // A torn last record is overwritten: with recordSize 128 and size 300, appendEnd_ becomes 256
    // and the next append starts at byte 257.
    appendEnd_ = recordSize_ != 0 ? landedSize_ / recordSize_ * recordSize_ : landedSize_;
    sized_ = true;
  }
  return landedSize_;
}

Batch::Gather& Batch::Touch(BatchTarget& t) {
  if (t.gather_ >= 0) return gathers_[static_cast<size_t>(t.gather_)];
  t.LandedSize();
  if (used_ == gathers_.size()) gathers_.emplace_back();
  Gather& g = gathers_[used_];
  g.target = &t;
  g.sizeBefore = t.landedSize_;
  g.writePos = t.appendEnd_ + 1;
  g.gathered = 0;
  g.landedAlready = t.resumeBefore_ >= 0 && !t.matchRecords_;
  g.matchRecords = t.resumeBefore_ >= 0 && t.matchRecords_;
  g.relocated = false;
  g.own = &own_;
  t.gather_ = static_cast<int>(used_++);
  return g;
}

void Batch::Append(BatchTarget& t, std::string_view bytes) {
  Gather& g = Touch(t);
  if (bytes.empty()) return;
  const size_t at = own_.size();
  own_.Append(bytes);
  Piece* last = g.pieces.empty() ? nullptr : &g.pieces.back();
  if (last && !last->view && !last->from && last->offset + static_cast<size_t>(last->n) == at)
    last->n += static_cast<int64_t>(bytes.size());
  else
    g.pieces.push_back(Piece{nullptr, at, static_cast<int64_t>(bytes.size()), nullptr}), ++pieces_;
  g.gathered += static_cast<int64_t>(bytes.size());
  t.appendEnd_ += static_cast<int64_t>(bytes.size());
  ownBytes_ += bytes.size();
}

void Batch::AppendView(BatchTarget& t, std::string_view bytes) {
  Gather& g = Touch(t);
  if (bytes.empty()) return;
  Piece* last = g.pieces.empty() ? nullptr : &g.pieces.back();
  if (last && last->view && last->view + last->n == bytes.data())
    last->n += static_cast<int64_t>(bytes.size());
  else
    g.pieces.push_back(Piece{bytes.data(), 0, static_cast<int64_t>(bytes.size()), nullptr}), ++pieces_;
  g.gathered += static_cast<int64_t>(bytes.size());
  t.appendEnd_ += static_cast<int64_t>(bytes.size());
}

void Batch::AppendRange(BatchTarget& t, DosFile& from, int64_t pos, int64_t n) {
  Gather& g = Touch(t);
  if (n <= 0) return;
  // For a range, `offset` holds the position in the source file, counted from 1, not a place in
  // `own`.
  g.pieces.push_back(Piece{nullptr, static_cast<size_t>(pos), n, &from});
  ++pieces_;
  g.gathered += n;
  t.appendEnd_ += n;
}

void Batch::Patch(BatchTarget& t, int64_t firstPos, uint32_t recordSize, uint32_t count,
                  const std::vector<std::pair<uint32_t, uint32_t>>& fields, std::string_view before,
                  std::string_view after) {
  Gather& g = Touch(t);
  Gather::PatchRun run;
  run.mark.firstPos = firstPos;
  run.mark.recordSize = recordSize;
  run.mark.count = count;
  run.mark.fields = fields;
  // The fields' bytes go straight into room taken once: appended a field
  // at a time they cost more than the rest of a record's bundling.
  size_t per = 0;
  bool inside = true;
  for (const auto& [offset, width] : fields) {
    per += width;
    inside = inside && size_t{offset} + width <= recordSize;
  }
  const size_t span = size_t{count} * recordSize;
  if (inside && before.size() >= span && after.size() >= span) {
    run.mark.before.resize(size_t{count} * per);
    run.mark.after.resize(size_t{count} * per);
    char* b = run.mark.before.data();
    char* a = run.mark.after.data();
    for (size_t at = 0; at < span; at += recordSize) {
      for (const auto& [offset, width] : fields) {
        std::memcpy(b, before.data() + at + offset, width);
        std::memcpy(a, after.data() + at + offset, width);
        b += width;
        a += width;
      }
    }
  } else {
    for (uint32_t r = 0; r < count; ++r) {
      for (const auto& [offset, width] : fields) {
        run.mark.before.append(before.substr(size_t{r} * recordSize + offset, width));
        run.mark.after.append(after.substr(size_t{r} * recordSize + offset, width));
      }
    }
  }
  run.after = after;
  g.patches.push_back(std::move(run));
}

void Batch::AddTo(BatchTarget& t, int64_t pos, uint32_t delta) { Touch(t).adds.emplace_back(pos, delta); }

void Batch::Replace(std::string path, std::string side, std::string_view bytes) {
  Replacement r;
  r.mark.path = std::move(path);
  r.mark.side = std::move(side);
  r.mark.size = static_cast<int64_t>(bytes.size());
  r.mark.hash = HashBytes(bytes.data(), bytes.size());
  r.bytes.assign(bytes);
  replaces_.push_back(std::move(r));
}

void Batch::Rename(std::string from, std::string to) { renames_.emplace_back(std::move(from), std::move(to)); }

int64_t Batch::End(BatchTarget& t) {
  t.LandedSize();
  return t.appendEnd_;
}

void Batch::Clear() {
  for (size_t i = 0; i < used_; ++i) {
    Gather& g = gathers_[i];
    g.target->gather_ = -1;
    g.pieces.clear();
    g.patches.clear();
    g.adds.clear();
  }
  own_.Clear();
  if (own_.capacity() > kKeptRoom) own_.Release();
  used_ = 0;
  ownBytes_ = 0;
  pieces_ = 0;
  replaces_.clear();
  renames_.clear();
}

std::optional<CheckpointRecord> CheckpointFile::Load() {
  layout_.reset();
  earlier_.reset();
  ofThisRelease_ = false;
  const std::optional<int64_t> size = dos_.FileSize(path_);
  if (!size || *size == 0) return std::nullopt;
  DosFile f(dos_, path_, OpenMode::kReadWrite);
  std::string head(kCheckpointFileHeader, '\0');
  head.resize(f.ReadAt(1, head.data(), head.size()));
  const std::optional<CheckpointLayout> layout = DecodeCheckpointHeaders(head);
  if (!layout) return std::nullopt;
  ofThisRelease_ = true;
  if (layout->slotsAt >= *size) return std::nullopt;
  std::string bytes(static_cast<size_t>(std::min(*size - layout->slotsAt, 2 * layout->slotSize)), '\0');
  bytes.resize(f.ReadAt(1 + layout->slotsAt, bytes.data(), bytes.size()));
  const auto s = static_cast<size_t>(layout->slotSize);
  std::optional<CheckpointRecord> best;
  uint32_t bestSeq = 0;
  for (size_t at : {size_t{0}, s}) {
    std::optional<SlotFound> slot = SlotAt(bytes, at, s, kSlotMagic);
    if (!slot) continue;
    seq_ = std::max(seq_, slot->seq);
    std::optional<CheckpointRecord> r = DecodeCheckpointRecord(slot->payload);
    if (r && (!best || slot->seq > bestSeq)) {
      best = std::move(r);
      bestSeq = slot->seq;
    }
  }
  if (best) layout_ = layout;
  return best;
}

void CheckpointFile::TakeUpEarlier(const EarlierSlot& found) {
  earlier_ = Earlier{found.at, found.other, found.slot.payload.size()};
  layout_.reset();
  seq_ = std::max(seq_, found.slot.seq);
}

std::string CheckpointFile::ReadRaw(size_t max) {
  const std::optional<int64_t> size = dos_.FileSize(path_);
  if (!size || *size == 0) return {};
  DosFile f(dos_, path_, OpenMode::kReadWrite);
  std::string bytes(static_cast<size_t>(std::min<int64_t>(*size, static_cast<int64_t>(max))), '\0');
  bytes.resize(f.ReadAt(1, bytes.data(), bytes.size()));
  return bytes;
}

void CheckpointFile::Write(const CheckpointRecord& r) {
  if (!file_.is_open()) file_ = DosFile(dos_, path_, OpenMode::kReadWrite);
  EncodeCheckpointSlot(r, seq_ + 1, buf_);
  if (layout_ && static_cast<int64_t>(buf_.size()) <= layout_->slotSize) {
    ++seq_;
    file_.WriteAt(1 + layout_->slotsAt + static_cast<int64_t>(seq_ % 2) * layout_->slotSize, buf_);
    return;
  }
  if (!layout_ && !earlier_) {
    // Nothing here to keep: the file is made anew, header and record in one
    // write (the record's number even, for slot 0 right after the header).
    seq_ += 1 + (seq_ + 1) % 2;
    PutU32(reinterpret_cast<uint8_t*>(buf_.data()) + 4, seq_);
    if (file_.Size() != 0) file_.Truncate(0);
    // Header copy 0, of number 0: a later layout goes in copy 1.
    const CheckpointLayout l{0, static_cast<int64_t>(kCheckpointFileHeader),
                             static_cast<int64_t>(std::max(slotSize_, buf_.size()))};
    std::string first = EncodeCheckpointHeader(l);
    first.resize(kCheckpointFileHeader, '\0');
    first += buf_;
    file_.WriteAt(1, first);
    layout_ = l;
    return;
  }
  Relayout();
}

void CheckpointFile::Relayout() {
  if (earlier_ && earlier_->at == 0) {
    // The header goes where the earlier layout's current slot begins: that
    // slot is copied to the other place first, as the newer of the two.
    std::string copy(kCheckpointSlotHeader + earlier_->length, '\0');
    if (file_.ReadAt(1, copy.data(), copy.size()) != copy.size())
      throw DosError(DosCode::kInputPastEndOfFile, "checkpoint", path_, DosVerb::kRead);
    PutU32(reinterpret_cast<uint8_t*>(copy.data()) + 4, ++seq_);
    file_.WriteAt(1 + static_cast<int64_t>(earlier_->other), copy);
    std::swap(earlier_->at, earlier_->other);
  }
  // The new slots follow all the file holds, so the current record stays
  // whole until the header that points past it is written.
  seq_ += 1 + (seq_ + 1) % 2;  // even, for slot 0
  PutU32(reinterpret_cast<uint8_t*>(buf_.data()) + 4, seq_);
  const int64_t end = std::max(file_.Size(), static_cast<int64_t>(kCheckpointFileHeader));
  const CheckpointLayout l{layout_ ? layout_->seq + 1 : 1, (end + 7) / 8 * 8,
                           static_cast<int64_t>(std::max(slotSize_, buf_.size()))};
  file_.WriteAt(1 + l.slotsAt, buf_);
  file_.WriteAt(1 + static_cast<int64_t>(l.seq % 2) * static_cast<int64_t>(kCheckpointFileHeader / 2),
                EncodeCheckpointHeader(l));
  layout_ = l;
  earlier_.reset();
}

void RefuseBatchOfUnlistedBase(Run& run, const std::string& checkpointPath, const std::string& basePath) {
  const std::string name = checkpointPath.substr(checkpointPath.find_last_of("\\/:") + 1);
  RunLog(run, name + " holds a batch in flight for " + basePath +
                  ", a base this area table does not list: put that table back and run again");
  throw DosError(DosCode::kPathFileAccessError, "checkpoint", checkpointPath, DosVerb::kRead);
}

void CheckpointFile::Remove() {
  file_.Close();
  layout_.reset();
  earlier_.reset();
  if (dos_.FileSize(path_)) dos_.Delete(path_);
}

namespace {

// Checks that the file holds, from the gather's start, the bytes it gathered.
void VerifyAppends(Batch::Gather& g) {
  DosFile& file = g.target->File();
  std::string there;
  int64_t at = g.writePos;
  for (const Batch::Piece& p : g.pieces) {
    std::string want(static_cast<size_t>(p.n), '\0');
    if (p.from) {
      if (p.from->ReadAt(static_cast<int64_t>(p.offset), want.data(), want.size()) != want.size())
        throw DosError(DosCode::kInputPastEndOfFile, "copy", g.target->Path());
    } else {
      want.assign(p.view ? p.view : g.own->data() + p.offset, static_cast<size_t>(p.n));
    }
    there.resize(want.size());
    if (file.ReadAt(at, there.data(), there.size()) != there.size() || there != want)
      throw DosError(DosCode::kPathFileAccessError, "resume", g.target->Path(), DosVerb::kRead);
    at += p.n;
  }
}

}  // namespace

void BatchWriter::WriteAppends(Batch::Gather& g) {
  if (g.landedAlready) {
    VerifyAppends(g);
    return;
  }
  DosFile& to = g.target->File();
  int64_t at = g.writePos;
  if (g.target->reserveRoom_ && g.gathered != 0) to.Truncate(g.writePos + g.gathered - 1);
  std::vector<std::string_view> run;
  auto flush = [&] {
    int64_t n = 0;
    for (std::string_view p : run) n += static_cast<int64_t>(p.size());
    if (n != 0) to.WriteGather(at, run);
    at += n;
    run.clear();
  };
  for (const Batch::Piece& p : g.pieces) {
    if (!p.from) {
      run.emplace_back(p.view ? p.view : g.own->data() + p.offset, static_cast<size_t>(p.n));
      continue;
    }
    flush();
    if (copy_.size() < kCopyChunk) copy_.resize(kCopyChunk);
    for (int64_t done = 0; done < p.n;) {
      const auto n = static_cast<size_t>(std::min<int64_t>(p.n - done, kCopyChunk));
      if (p.from->ReadAt(static_cast<int64_t>(p.offset) + done, copy_.data(), n) != n)
        throw DosError(DosCode::kInputPastEndOfFile, "copy", g.target->Path());
      to.WriteAt(at, copy_.data(), n);
      at += static_cast<int64_t>(n);
      done += static_cast<int64_t>(n);
    }
  }
  flush();
}

namespace {

// The bytes a gather puts at offset `skip` of its stream on, up to `k`.
std::string HeadBytes(const Batch::Gather& g, int64_t skip, size_t k) {
  std::string out;
  for (const Batch::Piece& p : g.pieces) {
    if (out.size() >= k) break;
    if (skip >= p.n) {
      skip -= p.n;
      continue;
    }
    const auto take = static_cast<size_t>(std::min<int64_t>(p.n - skip, static_cast<int64_t>(k - out.size())));
    if (p.from) {
      std::string bytes(take, '\0');
      if (p.from->ReadAt(static_cast<int64_t>(p.offset) + skip, bytes.data(), take) != take)
        throw DosError(DosCode::kInputPastEndOfFile, "copy", "");
      out += bytes;
    } else {
      out.append((p.view ? p.view : g.own->data() + p.offset) + skip, take);
    }
    skip = 0;
  }
  return out;
}

// The last min(kTailCheckBytes, growth) bytes a gather appends, hashed.
uint64_t TailHash(int64_t growth, const ByteBuffer& own, const std::vector<Batch::Piece>& pieces) {
  const auto k = static_cast<size_t>(std::min<int64_t>(growth, kTailCheckBytes));
  char tail[kTailCheckBytes];
  size_t need = k;
  // Fills `tail` from its end: for k 16 and last pieces of 20 and 6 bytes, the 6 go to tail[10]
  // on, then the last 10 of the 20 before them.
  for (auto it = pieces.rbegin(); it != pieces.rend() && need > 0; ++it) {
    const auto take = static_cast<size_t>(std::min<int64_t>(it->n, static_cast<int64_t>(need)));
    const int64_t from = it->n - static_cast<int64_t>(take);
    char* into = tail + need - take;
    if (it->from) {
      if (it->from->ReadAt(static_cast<int64_t>(it->offset) + from, into, take) != take)
        throw DosError(DosCode::kInputPastEndOfFile, "copy", "");
    } else {
      std::copy_n((it->view ? it->view : own.data() + it->offset) + from, take, into);
    }
    need -= take;
  }
  return HashBytes(tail + need, k - need);
}

}  // namespace

void BatchWriter::MatchLandedRecords(Batch::Gather& g) {
  // The batch's records are told from the other writer's by their bytes: a
  // record of the batch points at its own body, which no other record does.
  const auto rs = static_cast<int64_t>(g.target->recordSize_);
  const std::string ours = HeadBytes(g, 0, static_cast<size_t>(g.gathered));
  DosFile& file = g.target->File();
  const int64_t from = g.writePos - 1;
  const int64_t end = file.Size() / rs * rs;
  std::string there(static_cast<size_t>(std::max<int64_t>(end - from, 0)), '\0');
  there.resize(file.ReadAt(from + 1, there.data(), there.size()) / static_cast<size_t>(rs) * static_cast<size_t>(rs));
  const auto n = static_cast<size_t>(rs);
  auto same = [&](size_t at, size_t kept) {
    std::string a = there.substr(at, n), b = ours.substr(kept, n);
    for (const auto& [offset, width] : g.target->mayDiffer_) {
      std::fill_n(a.begin() + offset, width, '\0');
      std::fill_n(b.begin() + offset, width, '\0');
    }
    return a == b;
  };
  size_t kept = 0;
  for (size_t at = 0; at < there.size() && kept < ours.size(); at += n)
    if (same(at, kept)) kept += n;
  g.pieces.clear();
  g.gathered = static_cast<int64_t>(ours.size() - kept);
  if (g.gathered == 0) {
    g.writePos = g.sizeBefore + 1;  // nothing to add: the file holds the batch's part
    return;
  }
  const size_t at = g.own->size();
  g.own->Append(std::string_view(ours).substr(kept));
  g.pieces.push_back(Batch::Piece{nullptr, at, g.gathered, nullptr});
  g.writePos = std::max(end, from) + 1;
  g.relocated = true;
}

void BatchWriter::Abandon(Batch& batch) {
  // The next run settles the batch from the checkpoint; the targets' sizes
  // are read again at their next batch.
  for (size_t i = 0; i < batch.used_; ++i) batch.gathers_[i].target->sized_ = false;
  batch.Clear();
}

bool BatchWriter::WriteMarks(Batch& batch, std::string_view stateBefore, std::string_view stateAfter) {
  record_.marks.clear();
  record_.appendsLanded = false;
  bool patches = false;
  for (size_t i = 0; i < batch.used_; ++i) {
    Batch::Gather& g = batch.gathers_[i];
    FileMark m;
    m.path = g.target->Path();
    m.sizeBefore = g.sizeBefore;
    m.sizeAfter = std::max(g.sizeBefore, g.writePos + g.gathered - 1);
    m.tailHash = TailHash(m.sizeAfter - m.sizeBefore, *g.own, g.pieces);
    const auto headBytes = static_cast<size_t>(std::min<int64_t>(m.sizeAfter - m.sizeBefore, kTailCheckBytes));
    if (g.relocated) {
      // Another writer's records lie between sizeBefore and the append.
      m.head.assign(headBytes, '\0');
      m.head.resize(g.target->File().ReadAt(g.sizeBefore + 1, m.head.data(), headBytes));
    } else {
      m.head = HeadBytes(g, g.sizeBefore + 1 - g.writePos, headBytes);
    }
    for (const Batch::Gather::PatchRun& p : g.patches) m.patches.push_back(p.mark);
    for (const auto& [pos, delta] : g.adds) m.adds.push_back(FieldAdd{pos, ReadField(g.target->File(), pos), delta});
    patches = patches || !g.patches.empty();
    record_.marks.push_back(std::move(m));
  }
  record_.replaces.clear();
  for (const Batch::Replacement& f : batch.replaces_) record_.replaces.push_back(f.mark);
  record_.renames.clear();
  Dos& dos = checkpoint_.FileSystem();
  for (const auto& [from, to] : batch.renames_) {
    FileRename n{from, to, dos.FileSize(from).value_or(-1), 0};
    if (n.size < 0) throw DosError(DosCode::kFileNotFound, "rename", from, DosVerb::kRename);
    n.headHash = *HeadHash(dos, from, n.size);
    record_.renames.push_back(std::move(n));
  }
  record_.state.assign(stateBefore);
  record_.stateIfLanded.assign(stateAfter);
  checkpoint_.Write(record_);
  return patches || !batch.replaces_.empty() || !batch.renames_.empty();
}

void BatchWriter::LandAppends(Batch& batch) {
  for (int order : {0, 1}) {
    for (size_t i = 0; i < batch.used_; ++i) {
      Batch::Gather& g = batch.gathers_[i];
      // landOrder_ must be 0 or 1; a target with another value matches neither pass and its
      // appends are not written.
      if (g.target->landOrder_ != order) continue;
      try {
        WriteAppends(g);
      } catch (const DosError&) {
        // No half append stays behind where it can be helped; the files
        // before it the checkpoint cuts back (or keeps, once all landed).
        // A file whose bytes were only checked is another writer's too.
        try {
          // A relocated append starts after another writer's records, so the cut stops at its own
          // start; going back to sizeBefore would remove those records.
          if (!g.landedAlready) g.target->File().Truncate(g.relocated ? g.writePos - 1 : g.sizeBefore);
        } catch (const DosError&) {
          // The write's error is the one reported.
        }
        throw;
      }
    }
  }
}

void BatchWriter::WriteSides(Batch& batch) {
  Dos& dos = checkpoint_.FileSystem();
  for (const Batch::Replacement& f : batch.replaces_) {
    DosFile side(dos, f.mark.side, OpenMode::kReadWrite);
    if (side.Size() != 0) side.Truncate(0);  // a stopped run's may be there
    side.WriteAt(1, f.bytes);
  }
}

void BatchWriter::LandAdds(Batch& batch) {
  std::string run;
  for (size_t i = 0; i < batch.used_; ++i) {
    const std::vector<FieldAdd>& adds = record_.marks[i].adds;
    // Fields side by side go in one write.
    for (size_t k = 0; k < adds.size();) {
      size_t end = k + 1;
      while (end < adds.size() && adds[end].pos == adds[end - 1].pos + 4) ++end;
      run.assign(4 * (end - k), '\0');
      for (size_t j = k; j < end; ++j) PutU32(reinterpret_cast<uint8_t*>(run.data()) + 4 * (j - k), adds[j].After());
      batch.gathers_[i].target->File().WriteAt(adds[k].pos, run);
      k = end;
    }
  }
}

void BatchWriter::LandPatches(Batch& batch) {
  // From here on the batch is finished, never undone: its appends are out.
  record_.appendsLanded = true;
  checkpoint_.Write(record_);
  for (size_t i = 0; i < batch.used_; ++i)
    for (const Batch::Gather::PatchRun& p : batch.gathers_[i].patches)
      batch.gathers_[i].target->File().WriteAt(p.mark.firstPos, p.after);
  for (const Batch::Replacement& f : batch.replaces_) checkpoint_.FileSystem().Rename(f.mark.side, f.mark.path);
  for (const FileRename& n : record_.renames) RenameIfOurs(checkpoint_.FileSystem(), n);
}

void BatchWriter::Land(Batch& batch, std::string_view stateBefore, std::string_view stateAfter) {
  try {
    if (!batch.Empty()) {
      for (size_t i = 0; i < batch.used_; ++i)
        if (batch.gathers_[i].matchRecords) MatchLandedRecords(batch.gathers_[i]);
      const bool patches = WriteMarks(batch, stateBefore, stateAfter);
      LandAppends(batch);
      WriteSides(batch);
      LandAdds(batch);
      if (patches) LandPatches(batch);
      for (size_t i = 0; i < batch.used_; ++i) {
        BatchTarget& t = *batch.gathers_[i].target;
        t.landedSize_ = record_.marks[i].sizeAfter;
        if (t.resumeBefore_ >= 0) {
          // What another writer added after it follows: the next batch goes
          // after that.
          t.resumeBefore_ = -1;
          t.matchRecords_ = false;
          t.sized_ = false;
        }
      }
    }
    record_.marks.clear();
    record_.replaces.clear();
    record_.renames.clear();
    record_.appendsLanded = false;
    record_.state.assign(stateAfter);
    record_.stateIfLanded.clear();
    checkpoint_.Write(record_);
  } catch (const DosError&) {
    Abandon(batch);
    throw;
  }
  batch.Clear();
}

namespace {

// True when the file at `path` holds the replace's new bytes.
bool HoldsNewBytes(Dos& dos, const std::string& path, const FileReplace& f) {
  if (dos.FileSize(path) != std::optional<int64_t>(f.size)) return false;
  DosFile file(dos, path, OpenMode::kReadWrite);
  std::string bytes(static_cast<size_t>(f.size), '\0');
  return file.ReadAt(1, bytes.data(), bytes.size()) == bytes.size() && HashBytes(bytes.data(), bytes.size()) == f.hash;
}

// A replace landed once its new bytes are whole beside the file or in it:
// settled again after the rename, it still has.
bool ReplaceLanded(Dos& dos, const FileReplace& f) {
  return HoldsNewBytes(dos, f.side, f) || (!dos.FileSize(f.side) && HoldsNewBytes(dos, f.path, f));
}

}  // namespace

const std::string* SettleCheckpoint(Dos& dos, const CheckpointRecord& r, const TargetPolicyOf& policyOf,
                                    bool mayFinish) {
  std::vector<TargetPolicy> policies;
  for (const FileMark& m : r.marks) policies.push_back(policyOf(BatchEffect{&m, nullptr, nullptr}));
  const auto notOurs = [](TargetPolicy p) { return p == TargetPolicy::kNotOurs; };
  if (std::any_of(policies.begin(), policies.end(), notOurs)) return nullptr;
  for (const FileReplace& f : r.replaces)
    if (notOurs(policyOf(BatchEffect{nullptr, &f, nullptr}))) return nullptr;
  for (const FileRename& n : r.renames)
    if (notOurs(policyOf(BatchEffect{nullptr, nullptr, &n}))) return nullptr;
  if (r.marks.empty() && r.replaces.empty() && r.renames.empty()) return &r.state;
  bool landed = mayFinish && r.appendsLanded;
  if (mayFinish && !landed)
    landed = std::all_of(r.marks.begin(), r.marks.end(), [&](const FileMark& m) { return AppendLandedIn(dos, m); }) &&
             std::all_of(r.replaces.begin(), r.replaces.end(), [&](const FileReplace& f) { return ReplaceLanded(dos, f); }) &&
             std::all_of(r.marks.begin(), r.marks.end(), [&](const FileMark& m) { return AddsLanded(dos, m); });
  for (size_t i = 0; i < r.marks.size(); ++i) {
    const FileMark& m = r.marks[i];
    if (!landed && MayCutBack(dos, policies[i], m, r)) CutBack(dos, m);
    if (!landed) UndoAdds(dos, m);
    for (const RecordPatch& p : m.patches) WriteFields(dos, m.path, p, landed ? p.after : p.before);
  }
  for (const FileReplace& f : r.replaces) {
    // Finished: the new bytes take the file's name, when they wait whole
    // beside it (else they are in it already). Undone: what waits goes.
    if (landed ? HoldsNewBytes(dos, f.side, f) : dos.FileSize(f.side).has_value()) {
      if (landed)
        dos.Rename(f.side, f.path);
      else
        dos.Delete(f.side);
    }
  }
  // Renames begin only once the appends are out: undone, none was done.
  if (landed)
    for (const FileRename& n : r.renames) RenameIfOurs(dos, n);
  return landed ? &r.stateIfLanded : &r.state;
}

}  // namespace kelp
