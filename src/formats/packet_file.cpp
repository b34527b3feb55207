// Packet files: the walk's reader, which checks every claimed length against
// the bytes left before it trusts it, and the all-or-nothing appends.
#include "formats/packet_file.h"

#include <algorithm>
#include <cassert>

#include "formats/bytes.h"

namespace kelp {
namespace {

// A copied range goes through one buffer of at most this many bytes.
constexpr int64_t kCopyChunk = int64_t{1} << 20;

// Cuts a failed append back to the size noted before it. A cut that fails
// too is dropped: the caller rethrows the error that started it all.
void CutBack(DosFile& file, int64_t size) noexcept {
  try {
    file.Truncate(size);
  } catch (...) {
  }
}

}  // namespace

PacketRead DecodePacketAt(std::string_view bytes, int64_t pos, int64_t fileSize, PacketAt* out) {
  assert(pos >= 1);
  out->pos = pos;
  const int64_t left = fileSize - pos + 1;
  if (left == 0) return PacketRead::kEnd;
  if (left < static_cast<int64_t>(kNetHeaderSize) || bytes.size() < kNetHeaderSize) return PacketRead::kDamaged;

  const NetHeader h = DecodeNetHeader(reinterpret_cast<const uint8_t*>(bytes.data()));
  // At most 24 + 2 * 65535 + 2^32 - 1 past pos: no overflow in 64 bits.
  const int64_t listPos = pos + static_cast<int64_t>(kNetHeaderSize);
  const int64_t textPos = listPos + 2 * static_cast<int64_t>(h.listLength);
  const int64_t next = textPos + static_cast<int64_t>(h.textLength);
  if (next > fileSize + 1) return PacketRead::kDamaged;

  out->header = h;
  out->listPos = listPos;
  out->textPos = textPos;
  out->next = next;
  return PacketRead::kPacket;
}

PacketRead ReadPacketAt(DosFile& file, int64_t pos, int64_t fileSize, PacketAt* out) {
  assert(pos >= 1);
  char bytes[kNetHeaderSize];
  const size_t got = fileSize - pos + 1 >= static_cast<int64_t>(kNetHeaderSize) ? file.ReadAt(pos, bytes, sizeof bytes) : 0;
  return DecodePacketAt(std::string_view(bytes, got), pos, fileSize, out);
}

std::vector<int16_t> ReadNodeNumbers(DosFile& file, const PacketAt& p) {
  const size_t n = p.header.listLength;
  if (n == 0) return {};
  std::vector<uint8_t> bytes(2 * n);
  if (file.ReadAt(p.listPos, bytes.data(), bytes.size()) < bytes.size())
    throw DosError(DosCode::kInputPastEndOfFile, "read node list");
  std::vector<int16_t> list(n);
  for (size_t i = 0; i < n; ++i) list[i] = GetI16(bytes.data() + 2 * i);
  return list;
}

std::string EncodeHeaderAndList(const NetHeader& header, const std::vector<int16_t>& list) {
  assert(header.listLength == list.size());
  std::string bytes(kNetHeaderSize + 2 * list.size(), '\0');
  auto* b = reinterpret_cast<uint8_t*>(bytes.data());
  EncodeNetHeader(header, b);
  for (size_t i = 0; i < list.size(); ++i) PutI16(b + kNetHeaderSize + 2 * i, list[i]);
  return bytes;
}

void AppendPacket(DosFile& to, const NetHeader& header, const std::vector<int16_t>& list,
                  std::string_view text) {
  assert(header.textLength == text.size());
  std::string bytes = EncodeHeaderAndList(header, list);
  bytes.append(text);
  const int64_t before = to.Size();
  try {
    to.WriteAt(before + 1, bytes);
  } catch (...) {
    CutBack(to, before);
    throw;
  }
}

void WriteWithRange(DosFile& to, int64_t at, std::string_view prefix, DosFile& from, int64_t fromPos,
                    int64_t length) {
  assert(length >= 0);
  // The prefix rides in front of the first chunk, so that a packet of
  // ordinary size lands in one write.
  std::string buf(prefix.size() + static_cast<size_t>(std::min(length, kCopyChunk)), '\0');
  std::copy(prefix.begin(), prefix.end(), buf.begin());
  size_t fill = prefix.size();
  int64_t copied = 0;
  do {
    const auto n = static_cast<size_t>(std::min(length - copied, kCopyChunk));
    if (n > 0 && from.ReadAt(fromPos + copied, buf.data() + fill, n) < n)
      throw DosError(DosCode::kInputPastEndOfFile, "copy range");
    const size_t out = fill + n;
    if (out > 0) to.WriteAt(at, buf.data(), out);
    at += static_cast<int64_t>(out);
    copied += static_cast<int64_t>(n);
    fill = 0;
  } while (copied < length);
}

void AppendWithRange(DosFile& to, std::string_view prefix, DosFile& from, int64_t fromPos,
                     int64_t length) {
  const int64_t before = to.Size();
  try {
    WriteWithRange(to, before + 1, prefix, from, fromPos, length);
  } catch (...) {
    CutBack(to, before);
    throw;
  }
}

}  // namespace kelp
