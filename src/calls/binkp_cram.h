// CRAM-MD5 of BinkP: the HMAC-MD5 of the answerer's challenge under the
// session password, in lower-case hex (WWIV compares it exactly). MD5 and
// HMAC come from libcrypto.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelp {

// HMAC-MD5 of `message` under `key`, as 32 lower-case hex digits.
std::string HmacMd5Hex(std::string_view key, std::string_view message);

// The challenge of an M_NUL "OPT ..." line: the hex after the last '-' of
// its first word that starts with "CRAM-" and names MD5; nullopt when the
// line offers none.
std::optional<std::string> CramChallengeIn(std::string_view optLine);

// The bytes a hex challenge stands for (blanks dropped); nullopt when it is
// empty, of odd length, longer than 128 bytes or not hex.
std::optional<std::string> DecodeHex(std::string_view hex);
std::string EncodeHex(std::string_view bytes);

// The M_PWD text for a challenge: "CRAM-MD5-" and the digest.
std::string CramResponse(std::string_view password, std::string_view challengeBytes);

// Equal texts, in a time that does not tell where they differ.
bool SameSecret(std::string_view a, std::string_view b);

}  // namespace kelp
