// The checkpoint record's codec.
#include "formats/checkpoint_record.h"

#include <algorithm>
#include <cstring>

#include "formats/bytes.h"

namespace kelp {
namespace {

// Turns a checkpoint record into bytes and back, and wraps those bytes in checksummed slots that a
// twice-kept header locates. Reading goes from DecodeCheckpointHeaders, which gives the slots'
// place, through SlotAt, which verifies one slot and yields its payload, to
// DecodeCheckpointRecord. The payload carries no field names, so encoder and decoder must walk the
// fields in the same order. The reading helpers share one ByteReader, whose ok flag carries a
// failure up to DecodeCheckpointRecord, which then rejects the whole record.
constexpr uint32_t kHeaderMagic = 0x334B434B;  // "KCK3"
constexpr size_t kHeaderCopy = kCheckpointFileHeader / 2;
// A path longer than any host allows is no path of ours.
constexpr uint32_t kMaxPath = 1u << 16;
// The most bytes of records one patch may span (a batch of B spans 185 KB).
constexpr uint64_t kMaxPatchBytes = uint64_t{16} << 20;

}  // namespace

uint64_t HashBytes(const void* data, size_t n, uint64_t h) {
  // Eight bytes a step: a batch hashes the tails and identities it checks.
  const auto* p = static_cast<const uint8_t*>(data);
  // The multiplication carries low bits upward and the shift brings high bits down again, which
  // matters because the checksums keep only the low 32 bits.
  auto mix = [&h](uint64_t w) {
    h = (h ^ w) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 29;
  };
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w = 0;
    // Going from byte 7 down makes the word little-endian on any host: bytes 01 02 and six zeros
    // give 0x0201. The hashes are stored in files, so they must not depend on the machine.
    for (int b = 7; b >= 0; --b) w = (w << 8) | p[i + static_cast<size_t>(b)];
    mix(w);
  }
  uint64_t tail = 0;
  for (size_t b = 0; i + b < n; ++b) tail |= static_cast<uint64_t>(p[i + b]) << (8 * b);
  // The tail holds at most seven bytes, so its top byte is free for the low eight bits of the
  // length. That tells "a" from "a" followed by a NUL, whose tails are equal. This step runs for
  // empty input too.
  mix(tail ^ (static_cast<uint64_t>(n) << 56));
  return h;
}

void EncodeCheckpointRecord(const CheckpointRecord& r, std::string& out) {
  // The writer appends and leaves what `out` already holds; EncodeCheckpointSlot relies on this to
  // keep its header space in front.
  ByteWriter o{out};
  o.Text(r.state);
  o.U32(r.appendsLanded ? 1 : 0);
  o.Text(r.stateIfLanded);
  o.U32(static_cast<uint32_t>(r.marks.size()));
  for (const FileMark& m : r.marks) {
    o.Text(m.path);
    o.I64(m.sizeBefore);
    o.I64(m.sizeAfter);
    o.I64(static_cast<int64_t>(m.tailHash));
    o.Text(m.head);
    o.U32(static_cast<uint32_t>(m.patches.size()));
    for (const RecordPatch& p : m.patches) {
      o.I64(p.firstPos);
      o.U32(p.recordSize);
      o.U32(p.count);
      o.U32(static_cast<uint32_t>(p.fields.size()));
      for (const auto& [offset, width] : p.fields) {
        o.U32(offset);
        o.U32(width);
      }
      o.Text(p.before);
      o.Text(p.after);
    }
  }
  // Each only when there is one, replaces and adds (maybe none) in front of
  // renames: a record without reads as the earlier ones.
  uint32_t withAdds = 0;
  for (const FileMark& m : r.marks) withAdds += m.adds.empty() ? 0 : 1;
  if (r.replaces.empty() && withAdds == 0 && r.renames.empty()) return;
  // The count is written even when it is 0 because a later section follows: a record with renames
  // alone gets a 0 for replaces, a 0 for adds, then its renames.
  o.U32(static_cast<uint32_t>(r.replaces.size()));
  for (const FileReplace& f : r.replaces) {
    o.Text(f.path);
    o.Text(f.side);
    o.I64(f.size);
    o.I64(static_cast<int64_t>(f.hash));
  }
  if (withAdds == 0 && r.renames.empty()) return;
  o.U32(withAdds);
  for (size_t i = 0; i < r.marks.size(); ++i) {
    if (r.marks[i].adds.empty()) continue;
    // Adds refer to their file by its index in marks, so the marks must be written, and read back,
    // first.
    o.U32(static_cast<uint32_t>(i));
    o.U32(static_cast<uint32_t>(r.marks[i].adds.size()));
    for (const FieldAdd& a : r.marks[i].adds) {
      o.I64(a.pos);
      o.U32(a.before);
      o.U32(a.delta);
    }
  }
  if (r.renames.empty()) return;
  o.U32(static_cast<uint32_t>(r.renames.size()));
  for (const FileRename& n : r.renames) {
    o.Text(n.from);
    o.Text(n.to);
    o.I64(n.size);
    o.I64(static_cast<int64_t>(n.headHash));
  }
}

namespace {

// Every read below stops at the first fault: `in.ok` false spoils the record.
RecordPatch ReadPatch(ByteReader& in, size_t textMax) {
  RecordPatch p;
  p.firstPos = in.I64();
  p.recordSize = in.U32();
  p.count = in.U32();
  // Count refuses a number of fields that the remaining bytes could not hold, at 8 bytes each, so
  // a damaged count cannot drive a huge loop.
  const uint32_t fields = in.Count(8);
  for (uint32_t f = 0; in.ok && f < fields; ++f) {
    const uint32_t offset = in.U32();
    const uint32_t width = in.U32();
    // Subtracting avoids the wrap that offset + width could have in 32 bits. In a 128-byte record,
    // offset 120 with width 8 passes and width 9 fails.
    if (in.ok && (width == 0 || offset > p.recordSize || width > p.recordSize - offset)) in.ok = false;
    p.fields.emplace_back(offset, width);
  }
  p.before = in.Text(textMax);
  p.after = in.Text(textMax);
  // Both texts must hold exactly the listed fields of each record: fields of widths 2 and 4 over
  // 10 records need 60 bytes before and 60 after.
  const uint64_t want = static_cast<uint64_t>(p.FieldBytes()) * p.count;
  if (in.ok && (p.fields.empty() || p.count == 0 || p.firstPos < 1 ||
                uint64_t{p.count} * p.recordSize > kMaxPatchBytes || p.before.size() != want ||
                p.after.size() != want))
    in.ok = false;
  return p;
}

FileMark ReadMark(ByteReader& in, size_t textMax) {
  FileMark m;
  m.path = in.Text(kMaxPath);
  m.sizeBefore = in.I64();
  m.sizeAfter = in.I64();
  m.tailHash = static_cast<uint64_t>(in.I64());
  m.head = in.Text(kTailCheckBytes);
  // A batch only appends to a file or patches it, so a size that shrinks marks a damaged record.
  if (in.ok && (m.sizeBefore < 0 || m.sizeAfter < m.sizeBefore)) in.ok = false;
  // The smallest patch takes 28 bytes: 8 for the position, 12 for three 32-bit numbers and 8 for
  // the lengths of two texts.
  const uint32_t patches = in.Count(8 + 12 + 8);
  for (uint32_t k = 0; in.ok && k < patches; ++k) m.patches.push_back(ReadPatch(in, textMax));
  return m;
}

void ReadReplaces(ByteReader& in, CheckpointRecord& r) {
  const uint32_t replaces = in.Count(4 + 4 + 16);
  for (uint32_t i = 0; in.ok && i < replaces; ++i) {
    FileReplace f;
    f.path = in.Text(kMaxPath);
    f.side = in.Text(kMaxPath);
    f.size = in.I64();
    f.hash = static_cast<uint64_t>(in.I64());
    if (in.ok && (f.size < 0 || f.path.empty() || f.side.empty())) in.ok = false;
    r.replaces.push_back(std::move(f));
  }
  // Zero replaces are valid only as a placeholder before adds or renames, so something must
  // follow.
  if (in.ok && in.rest.empty() && replaces == 0) in.ok = false;  // never written so
}

void ReadAdds(ByteReader& in, CheckpointRecord& r) {
  const uint32_t files = in.Count(8);
  if (in.ok && files == 0 && in.rest.empty()) in.ok = false;  // never written so
  for (uint32_t i = 0, last = 0; in.ok && i < files; ++i) {
    const uint32_t mark = in.U32();
    // The mark index is checked before it is used below, as a failed check keeps the inner loop
    // from starting.
    const uint32_t adds = in.Count(16);
    // In the marks' order, each once, with an add at least.
    if (in.ok && (mark >= r.marks.size() || (i > 0 && mark <= last) || adds == 0)) in.ok = false;
    for (uint32_t k = 0; in.ok && k < adds; ++k) {
      FieldAdd a;
      a.pos = in.I64();
      a.before = in.U32();
      a.delta = in.U32();
      if (in.ok && a.pos < 1) in.ok = false;
      r.marks[mark].adds.push_back(a);
    }
    last = mark;
  }
}

void ReadRenames(ByteReader& in, CheckpointRecord& r) {
  const uint32_t renames = in.Count(4 + 4 + 16);
  // Renames are the last section, so a zero count here never serves as a placeholder.
  if (in.ok && renames == 0) in.ok = false;  // never written so
  for (uint32_t i = 0; in.ok && i < renames; ++i) {
    FileRename n;
    n.from = in.Text(kMaxPath);
    n.to = in.Text(kMaxPath);
    n.size = in.I64();
    n.headHash = static_cast<uint64_t>(in.I64());
    if (in.ok && (n.size < 0 || n.from.empty() || n.to.empty())) in.ok = false;
    r.renames.push_back(std::move(n));
  }
}

}  // namespace

std::optional<CheckpointRecord> DecodeCheckpointRecord(std::string_view bytes) {
  ByteReader in{bytes};
  CheckpointRecord r;
  r.state = in.Text(bytes.size());
  r.appendsLanded = in.U32() == 1;
  r.stateIfLanded = in.Text(bytes.size());
  const uint32_t marks = in.Count(4 + 24 + 4);
  for (uint32_t i = 0; in.ok && i < marks; ++i) r.marks.push_back(ReadMark(in, bytes.size()));
  // The sections after the marks are each there only when the writer had one.
  if (in.ok && !in.rest.empty()) ReadReplaces(in, r);
  if (in.ok && !in.rest.empty()) ReadAdds(in, r);
  if (in.ok && !in.rest.empty()) ReadRenames(in, r);
  // Leftover bytes are refused as well, since a whole record ends exactly where its last section
  // does.
  if (!in.ok || !in.rest.empty()) return std::nullopt;
  return r;
}

std::string EncodeCheckpointHeader(const CheckpointLayout& l) {
  std::string out(kHeaderCopy, '\0');
  auto* h = reinterpret_cast<uint8_t*>(out.data());
  PutU32(h, kHeaderMagic);
  PutU32(h + 4, l.seq);
  // Stores slotsAt at bytes 8 to 15 and slotSize at 16 to 23, low half first. Bytes 24 to 27 stay
  // zero but are still covered by the checksum.
  for (int k = 0; k < 2; ++k) {
    const auto v = static_cast<uint64_t>(k == 0 ? l.slotsAt : l.slotSize);
    PutU32(h + 8 + 8 * k, static_cast<uint32_t>(v));
    PutU32(h + 12 + 8 * k, static_cast<uint32_t>(v >> 32));
  }
  PutU32(h + 28, static_cast<uint32_t>(HashBytes(h, 28)));
  return out;
}

std::optional<CheckpointLayout> DecodeCheckpointHeaders(std::string_view bytes) {
  std::optional<CheckpointLayout> best;
  for (size_t off : {size_t{0}, kHeaderCopy}) {
    // A short file may still hold copy 0 whole, so each copy is judged by itself.
    if (bytes.size() < off + kHeaderCopy) continue;
    const auto* h = reinterpret_cast<const uint8_t*>(bytes.data()) + off;
    if (GetU32(h) != kHeaderMagic || GetU32(h + 28) != static_cast<uint32_t>(HashBytes(h, 28))) continue;
    auto i64 = [h](size_t at) { return static_cast<int64_t>(GetU32(h + at) | (uint64_t{GetU32(h + at + 4)} << 32)); };
    // The 64-bit values become signed, so one with the top bit set turns negative and fails the
    // lower bounds. The upper bounds keep slotsAt plus two slots far below the int64_t limit.
    CheckpointLayout l{GetU32(h + 4), i64(8), i64(16)};
    // Slots that hold no header of their own, past the header copies.
    if (l.slotsAt < static_cast<int64_t>(kCheckpointFileHeader) ||
        l.slotSize <= static_cast<int64_t>(kCheckpointSlotHeader) || l.slotSize > (int64_t{1} << 40) ||
        l.slotsAt > (int64_t{1} << 42))
      continue;
    // On equal sequence numbers copy 0 stays, because only a strictly higher one replaces it.
    if (!best || l.seq > best->seq) best = l;
  }
  return best;
}

void EncodeCheckpointSlot(const CheckpointRecord& r, uint32_t seq, std::string& out, uint32_t magic) {
  // The header goes in the same buffer, so one write lands the slot.
  out.assign(kCheckpointSlotHeader, '\0');
  EncodeCheckpointRecord(r, out);
  const size_t len = out.size() - kCheckpointSlotHeader;
  auto* h = reinterpret_cast<uint8_t*>(out.data());
  PutU32(h, magic);
  PutU32(h + 4, seq);
  // The length must be at most the slot size less 16, or SlotAt will not accept the slot when it
  // is read back.
  PutU32(h + 8, static_cast<uint32_t>(len));
  PutU32(h + 12, static_cast<uint32_t>(HashBytes(h + kCheckpointSlotHeader, len)));
}

std::optional<SlotFound> SlotAt(std::string_view bytes, size_t at, size_t room, uint32_t magic) {
  // These checks come first so that the unsigned subtractions below cannot wrap. With a room of
  // 4096, a payload may then have up to 4080 bytes.
  if (at > bytes.size() || bytes.size() - at < kCheckpointSlotHeader || room < kCheckpointSlotHeader)
    return std::nullopt;
  const auto* h = reinterpret_cast<const uint8_t*>(bytes.data()) + at;
  const uint32_t len = GetU32(h + 8);
  if (GetU32(h) != magic || len > bytes.size() - at - kCheckpointSlotHeader || len > room - kCheckpointSlotHeader)
    return std::nullopt;
  if (static_cast<uint32_t>(HashBytes(h + kCheckpointSlotHeader, len)) != GetU32(h + 12)) return std::nullopt;
  // The payload is a view into `bytes`, not a copy, so that buffer must outlive the result.
  return SlotFound{GetU32(h + 4), bytes.substr(at + kCheckpointSlotHeader, len)};
}

}  // namespace kelp
