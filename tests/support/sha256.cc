/*
 * Computes SHA-256 over a message that may arrive in pieces. update fills the 64-byte pending_
 * buffer and hands each full block to compress, and compress folds each block into the eight state
 * words. hex_digest builds the padding and sends it through update, which flushes the last block
 * or blocks, then prints the state. sha256_of_file reads a file in pieces of a mebibyte, so large
 * outputs are hashed without being held whole.
 */
#include "support/sha256.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace test_support {

namespace {

// The first 32 bits of the fractional parts of the cube roots of the
// first 64 primes.
constexpr std::array<std::uint32_t, 64> kRoundConstants = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// The first 32 bits of the fractional parts of the square roots of the
// first 8 primes.
constexpr std::array<std::uint32_t, 8> kInitialState = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

// The message length goes into the last 8 bytes of the last block.
constexpr std::size_t kLengthBytes = 8;
// First byte of the padding: a single 1 bit followed by zero bits.
constexpr unsigned char kEndMark = 0x80;
// Read size for files: 1,048,576 bytes per read call.
constexpr std::size_t kFileReadBytes = std::size_t{1} << 20;

// Callers pass shifts from 2 to 25, where both shifts stay below 32.
std::uint32_t rotate_right(std::uint32_t x, int bits) { return (x >> bits) | (x << (32 - bits)); }

// Bytes 01 02 03 04 give 0x01020304.
std::uint32_t big_endian_word(const unsigned char* bytes) {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
         (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

}  // namespace

sha256::sha256() : state_(kInitialState) {}

void sha256::compress(const unsigned char* block) {
  std::array<std::uint32_t, 64> schedule;
  // The first 16 schedule words are the block read as big-endian words; each later word mixes four
  // earlier ones.
  for (std::size_t i = 0; i < 16; ++i) schedule[i] = big_endian_word(block + 4 * i);
  for (std::size_t i = 16; i < 64; ++i) {
    const std::uint32_t w15 = schedule[i - 15];
    const std::uint32_t w2 = schedule[i - 2];
    const std::uint32_t s0 = rotate_right(w15, 7) ^ rotate_right(w15, 18) ^ (w15 >> 3);
    const std::uint32_t s1 = rotate_right(w2, 17) ^ rotate_right(w2, 19) ^ (w2 >> 10);
    schedule[i] = schedule[i - 16] + s0 + schedule[i - 7] + s1;
  }
  std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  std::uint32_t e = state_[4], f = state_[5], g = state_[6], h = state_[7];
  // Each round computes t1 and t2 from the working variables, then shifts every variable down one
  // place; e takes d + t1 and a takes t1 + t2.
  for (std::size_t i = 0; i < 64; ++i) {
    const std::uint32_t sum1 = rotate_right(e, 6) ^ rotate_right(e, 11) ^ rotate_right(e, 25);
    const std::uint32_t choice = (e & f) ^ (~e & g);
    const std::uint32_t t1 = h + sum1 + choice + kRoundConstants[i] + schedule[i];
    const std::uint32_t sum0 = rotate_right(a, 2) ^ rotate_right(a, 13) ^ rotate_right(a, 22);
    const std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
    const std::uint32_t t2 = sum0 + majority;
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  const std::array<std::uint32_t, 8> worked = {a, b, c, d, e, f, g, h};
  // Adding onto the old state, with uint32_t wrapping modulo 2^32, chains this block onto all
  // earlier blocks.
  for (std::size_t i = 0; i < state_.size(); ++i) state_[i] += worked[i];
}

void sha256::update(std::string_view bytes) {
  // The total is counted before the bytes are consumed. hex_digest reads it before its own padding
  // passes through here and adds to it.
  message_bytes_ += bytes.size();
  const auto* next = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t left = bytes.size();
  while (left > 0) {
    // When nothing is pending, a whole block is compressed straight from the input without being
    // copied.
    if (pending_bytes_ == 0 && left >= kBlockBytes) {
      compress(next);
      next += kBlockBytes;
      left -= kBlockBytes;
      continue;
    }
    // With 10 bytes pending and 100 bytes arriving, 54 bytes complete the block and it is
    // compressed. The remaining 46, being fewer than 64, are then copied into pending_.
    const std::size_t taken = std::min(left, kBlockBytes - pending_bytes_);
    std::copy(next, next + taken, pending_.begin() + static_cast<std::ptrdiff_t>(pending_bytes_));
    pending_bytes_ += taken;
    next += taken;
    left -= taken;
    if (pending_bytes_ == kBlockBytes) {
      compress(pending_.data());
      pending_bytes_ = 0;
    }
  }
}

std::string sha256::hex_digest() {
  // The padding: the end mark, zeros up to 8 bytes short of a block end,
  // then the message length in bits, big-endian.
  const std::uint64_t message_bits = message_bytes_ * 8;
  // With 3 bytes pending, (128 − 9 − 3) % 64 = 52, and 3 + 1 + 52 + 8 = 64 fills one block. With
  // 56 pending, 63 zeros give 56 + 1 + 63 + 8 = 128, which is two blocks.
  const std::size_t zeros =
      (kBlockBytes + kBlockBytes - kLengthBytes - 1 - pending_bytes_) % kBlockBytes;
  std::string padding(1 + zeros + kLengthBytes, '\0');
  padding[0] = static_cast<char>(kEndMark);
  for (std::size_t i = 0; i < kLengthBytes; ++i) {
    padding[padding.size() - 1 - i] = static_cast<char>((message_bits >> (8 * i)) & 0xff);
  }
  update(padding);
  constexpr std::string_view kHexDigits = "0123456789abcdef";
  std::string hex;
  // Each state word gives eight hex digits, from its top nibble down, for 64 digits in all.
  for (const std::uint32_t word : state_) {
    for (int shift = 28; shift >= 0; shift -= 4) hex += kHexDigits[(word >> shift) & 0xf];
  }
  return hex;
}

std::string sha256_hex(std::string_view bytes) {
  sha256 digest;
  digest.update(bytes);
  return digest.hex_digest();
}

std::optional<file_digest> sha256_of_file(const std::filesystem::path& file) {
  const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  // A file that cannot be opened gives no value; an empty file gives the empty message's digest
  // and size 0.
  if (descriptor < 0) return std::nullopt;
  std::vector<char> buffer(kFileReadBytes);
  sha256 digest;
  std::uint64_t size = 0;
  while (true) {
    const ssize_t got = ::read(descriptor, buffer.data(), buffer.size());
    // A read interrupted by a signal is simply retried.
    if (got < 0 && errno == EINTR) continue;
    // End of file and a read error both close the descriptor; only a read error discards the
    // digest.
    if (got <= 0) {
      ::close(descriptor);
      if (got < 0) return std::nullopt;
      return file_digest{digest.hex_digest(), size};
    }
    digest.update(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    size += static_cast<std::uint64_t>(got);
  }
}

}  // namespace test_support
