// MD5 (RFC 1321): the 16-byte digest of every file in a resource manifest.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kestrum::pack {

class Md5 {
 public:
  Md5();
  void update(const void* data, size_t size);
  std::array<uint8_t, 16> digest();

 private:
  void block(const uint8_t* data);
  uint32_t state_[4];
  uint64_t length_ = 0;
  uint8_t buffer_[64] = {};
};

// The digest as 32 lower-case hexadecimal digits.
std::string md5_hex(const std::array<uint8_t, 16>& digest);

}  // namespace kestrum::pack
