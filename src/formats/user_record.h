// userfile.dat, the BBS's user file: where a user's record and name lie.
// KELP only reads the name, 16 bytes that it copies as they stand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kelp {

// One record per user, no file header; user n (from 1) at byte (n - 1) * 370.
//   offset  width  field
//        0     16  (not used)
//       16     16  name   the user's name as the BBS stores it (blank-padded)
//       32    338  (not used)
inline constexpr size_t kUserRecordSize = 370;
inline constexpr size_t kUserNameOffset = 16;
inline constexpr size_t kUserNameLength = 16;

struct UserRecord {
  std::string name;  // the kUserNameLength bytes as stored, nothing trimmed
};

// Decodes the kUserRecordSize bytes at `bytes`.
UserRecord DecodeUser(const uint8_t* bytes);

// Where user `user`'s name starts, counted in bytes from 0; `user` >= 1.
inline constexpr int64_t UserNameStart(int64_t user) {
  return (user - 1) * static_cast<int64_t>(kUserRecordSize) + static_cast<int64_t>(kUserNameOffset);
}

// The file size at which user `user`'s name is there whole.
inline constexpr int64_t UserNameEnd(int64_t user) {
  return UserNameStart(user) + static_cast<int64_t>(kUserNameLength);
}

}  // namespace kelp
