// CRAM-MD5 over libcrypto's HMAC.
#include "calls/binkp_cram.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <vector>

namespace kelp {

std::string EncodeHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    // Without the cast a byte of 0x80 or more could be negative where char is signed, and the
    // shift would index before the table.
    const auto b = static_cast<unsigned char>(c);
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

std::optional<std::string> DecodeHex(std::string_view hex) {
  std::string digits;
  for (char c : hex)
    if (c != ' ' && c != '\t') digits += c;
  // Counted after blanks are dropped, so "ab cd" is four digits and passes; 256 digits make the
  // 128 bytes allowed.
  if (digits.empty() || digits.size() % 2 != 0 || digits.size() > 256) return std::nullopt;
  auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < digits.size(); i += 2) {
    const int hi = value(digits[i]), lo = value(digits[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // The first digit is the high half: "3f" gives 3 << 4 | 15, which is 63.
    out += static_cast<char>(hi << 4 | lo);
  }
  return out;
}

std::string HmacMd5Hex(std::string_view key, std::string_view message) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_md5(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), digest, &length);
  return EncodeHex(std::string_view(reinterpret_cast<const char*>(digest), length));
}

std::optional<std::string> CramChallengeIn(std::string_view optLine) {
  size_t i = 0;
  while (i < optLine.size()) {
    while (i < optLine.size() && optLine[i] == ' ') ++i;
    size_t j = optLine.find(' ', i);
    if (j == std::string_view::npos) j = optLine.size();
    const std::string_view word = optLine.substr(i, j - i);
    if (word.substr(0, 5) == "CRAM-") {
      // The last dash splits the hash names from the challenge: "CRAM-SHA1/MD5-0a1b" gives the
      // names "SHA1/MD5" and the challenge "0a1b". A word that doesn't name MD5 is passed over and
      // the search goes on.
      const size_t dash = word.find_last_of('-');
      if (word.substr(5, dash - 5).find("MD5") != std::string_view::npos) return std::string(word.substr(dash + 1));
    }
    i = j;
  }
  return std::nullopt;
}

std::string CramResponse(std::string_view password, std::string_view challengeBytes) {
  return "CRAM-MD5-" + HmacMd5Hex(password, challengeBytes);
}

bool SameSecret(std::string_view a, std::string_view b) {
  // CRYPTO_memcmp reads the same count from both sides, so unequal lengths must leave here first.
  // The length itself is not hidden by this.
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace kelp
