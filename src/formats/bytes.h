// Little-endian integers and blank-padded text fields in byte buffers: the
// building blocks of every record codec. Offsets are 0-based into the span.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace kelp {

inline uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline int16_t GetI16(const uint8_t* p) { return static_cast<int16_t>(GetU16(p)); }
inline uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline int32_t GetI32(const uint8_t* p) { return static_cast<int32_t>(GetU32(p)); }

inline void PutU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutI16(uint8_t* p, int16_t v) { PutU16(p, static_cast<uint16_t>(v)); }
inline void PutU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
inline void PutI32(uint8_t* p, int32_t v) { PutU32(p, static_cast<uint32_t>(v)); }

// A fixed-width text field as a text: trailing blanks (0x20 only) removed.
inline std::string TakeText(const uint8_t* p, size_t width) {
  size_t n = width;
  while (n > 0 && p[n - 1] == ' ') --n;
  return std::string(reinterpret_cast<const char*>(p), n);
}
// The field's bytes exactly as stored (no trimming).
inline std::string TakeRaw(const uint8_t* p, size_t width) {
  return std::string(reinterpret_cast<const char*>(p), width);
}
// Stores a text left-aligned, cut to the width or padded with blanks.
inline void PutText(uint8_t* p, size_t width, std::string_view text) {
  size_t n = text.size() < width ? text.size() : width;
  std::memcpy(p, text.data(), n);
  std::memset(p + n, ' ', width - n);
}

// Appends little-endian fields and length-prefixed texts to a byte string.
struct ByteWriter {
  std::string& out;
  void U32(uint32_t v) {
    const size_t at = out.size();
    out.resize(at + 4);
    PutU32(reinterpret_cast<uint8_t*>(out.data()) + at, v);
  }
  void I64(int64_t v) {
    U32(static_cast<uint32_t>(static_cast<uint64_t>(v)));
    U32(static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32));
  }
  void Text(std::string_view s) {
    U32(static_cast<uint32_t>(s.size()));
    out.append(s);
  }
};

// Reads what ByteWriter wrote; `ok` turns false at the first field that is
// not there whole (and every later read gives zeros).
struct ByteReader {
  std::string_view rest;
  bool ok = true;
  uint32_t U32() {
    if (!ok || rest.size() < 4) {
      ok = false;
      return 0;
    }
    const uint32_t v = GetU32(reinterpret_cast<const uint8_t*>(rest.data()));
    rest.remove_prefix(4);
    return v;
  }
  int64_t I64() {
    const uint64_t lo = U32();
    const uint64_t hi = U32();
    return static_cast<int64_t>(lo | (hi << 32));
  }
  // A length-prefixed text of at most `max` bytes.
  std::string Text(size_t max) {
    const uint32_t n = U32();
    if (!ok || n > rest.size() || n > max) {
      ok = false;
      return {};
    }
    std::string s(rest.substr(0, n));
    rest.remove_prefix(n);
    return s;
  }
  // A count of items of at least `itemBytes` bytes each, which must all fit.
  uint32_t Count(size_t itemBytes) {
    const uint32_t n = U32();
    if (!ok || n > rest.size() / itemBytes) ok = false;
    return ok ? n : 0;
  }
};

}  // namespace kelp
