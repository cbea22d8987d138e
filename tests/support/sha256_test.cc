#include "support/sha256.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.h"

namespace test_support {
namespace {

struct digest_case {
  std::string name;
  std::string message;
  std::string_view digest;
};

// The standard's example messages and a long one of a million bytes.
std::vector<digest_case> digest_cases() {
  return {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"896 bits",
       "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmn"
       "opqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {"a million a", std::string(1'000'000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
}

TEST(Sha256, KnownMessagesGiveTheirKnownDigests) {
  for (const digest_case& c : digest_cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sha256_hex(c.message), c.digest);
  }
}

// Every split of a message into two pieces, and pieces of every size from
// one byte up to past a block, give the digest of the whole: the pending
// partial block is carried right across every boundary.
TEST(Sha256, AnySplitOfAMessageGivesOneDigest) {
  std::string message;
  for (std::size_t i = 0; i < 200; ++i) message += static_cast<char>('!' + i % 90);
  const std::string whole = sha256_hex(message);
  for (std::size_t split = 0; split <= message.size(); ++split) {
    sha256 digest;
    digest.update(std::string_view(message).substr(0, split));
    digest.update(std::string_view(message).substr(split));
    EXPECT_EQ(digest.hex_digest(), whole) << "split at " << split;
  }
  for (std::size_t piece = 1; piece <= 70; ++piece) {
    sha256 digest;
    for (std::size_t at = 0; at < message.size(); at += piece) {
      digest.update(std::string_view(message).substr(at, piece));
    }
    EXPECT_EQ(digest.hex_digest(), whole) << "pieces of " << piece;
  }
}

TEST(Sha256, AFileGivesTheDigestAndSizeOfItsBytes) {
  const temp_dir dir;
  for (const digest_case& c : digest_cases()) {
    SCOPED_TRACE(c.name);
    write_file(dir / "message", c.message);
    const std::optional<file_digest> digest = sha256_of_file(dir / "message");
    ASSERT_TRUE(digest.has_value());
    EXPECT_EQ(digest->hex, c.digest);
    EXPECT_EQ(digest->size, c.message.size());
  }
  EXPECT_FALSE(sha256_of_file(dir / "absent").has_value());
}

}  // namespace
}  // namespace test_support
