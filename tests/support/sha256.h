// SHA-256, streamed: the tests check outputs of about a gigabyte by their
// digests without holding them in memory.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace test_support {

class sha256 {
 public:
  sha256();

  // Adds bytes to the message; any split of a message gives one digest.
  void update(std::string_view bytes);
  // Ends the message and gives its digest as 64 lower-case hex digits.
  // Call once; the object is spent afterwards.
  std::string hex_digest();

 private:
  static constexpr std::size_t kBlockBytes = 64;

  void compress(const unsigned char* block);

  std::array<std::uint32_t, 8> state_;
  std::array<unsigned char, kBlockBytes> pending_{};
  std::size_t pending_bytes_ = 0;
  std::uint64_t message_bytes_ = 0;
};

// The digest of a string.
std::string sha256_hex(std::string_view bytes);

struct file_digest {
  std::string hex;
  std::uint64_t size = 0;
};

// The digest and size of a file, read in pieces; no value when it cannot
// be read.
std::optional<file_digest> sha256_of_file(const std::filesystem::path& file);

}  // namespace test_support
