// A growable byte buffer whose new room is left uninitialised. The batches
// and read-ahead windows fill every byte they make room for, and zeroing
// that room first (as std::string::resize does) cost a pass over every
// byte a run moves.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

namespace kelp {

class ByteBuffer {
 public:
  ByteBuffer() = default;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ByteBuffer(ByteBuffer&& o) noexcept { *this = std::move(o); }
  ByteBuffer& operator=(ByteBuffer&& o) noexcept {
    bytes_ = std::move(o.bytes_);
    size_ = o.size_;
    capacity_ = o.capacity_;
    o.size_ = o.capacity_ = 0;
    return *this;
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  size_t capacity() const { return capacity_; }
  char* data() { return bytes_.get(); }
  const char* data() const { return bytes_.get(); }
  std::string_view view() const { return {bytes_.get(), size_}; }
  operator std::string_view() const { return view(); }

  // Makes room for n more bytes at the end and returns where they start;
  // the caller writes all of them.
  char* Grow(size_t n) {
    if (n > capacity_ - size_) Reserve(size_ + n);
    char* at = bytes_.get() + size_;
    size_ += n;
    return at;
  }
  void Append(std::string_view bytes) {
    if (!bytes.empty()) std::memcpy(Grow(bytes.size()), bytes.data(), bytes.size());
  }
  // Keeps the first n bytes (n no more than the size).
  void Shrink(size_t n) { size_ = n < size_ ? n : size_; }
  void Clear() { size_ = 0; }
  // Gives the memory back.
  void Release() {
    bytes_.reset();
    size_ = capacity_ = 0;
  }
  void Reserve(size_t n) {
    if (n <= capacity_) return;
    size_t c = capacity_ < 256 ? 256 : capacity_;
    while (c < n) c = c > (static_cast<size_t>(-1) >> 1) ? n : c * 2;
    std::unique_ptr<char[]> more(new char[c]);
    if (size_ != 0) std::memcpy(more.get(), bytes_.get(), size_);
    bytes_ = std::move(more);
    capacity_ = c;
  }

 private:
  std::unique_ptr<char[]> bytes_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace kelp
