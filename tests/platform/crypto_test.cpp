/*
 * Checks hashing, random values, Base64 and string comparison, using fixed vectors where the
 * answer is known and general properties where it is not. The fixed vectors carry the rest: the
 * file hash is compared with the in-memory hash, and random bytes go through a Base64 encoder and
 * decoder that are also held to known pairs. The tests share no state.
 */
#include "platform/crypto.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "support/temp_dir.h"

namespace jev {
namespace {

TEST(Crypto, Sha256KnownVectors) {
    EXPECT_EQ(crypto::sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(crypto::sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // These 56 bytes no longer leave room for the padding and the 8-byte length in one 64-byte
    // block, so a second block is needed.
    EXPECT_EQ(crypto::sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(Crypto, Sha256FileMatchesBytesAcrossBlocks) {
    test::TempDir dir;
    // The 17 extra bytes leave a partial piece at the end of the read.
    std::string big(3 * 1024 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 + 7);
    const auto path = dir.write("big.bin", big);
    // The ceiling is inclusive: exactly the file's size passes, one byte less is refused below.
    EXPECT_EQ(crypto::sha256File(path, big.size(), Links::follow), crypto::sha256Hex(big));

    std::string error;
    EXPECT_FALSE(crypto::sha256File(path, big.size() - 1, Links::follow, &error));  // past the ceiling
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(crypto::sha256File(dir / "absent", kFileReadLimit, Links::follow, &error));
    EXPECT_FALSE(crypto::sha256File(dir.path(), kFileReadLimit, Links::follow, &error));  // a folder is not a file
}

TEST(Crypto, RandomValues) {
    EXPECT_EQ(crypto::randomBytes(0).size(), 0u);
    EXPECT_EQ(crypto::randomBytes(33).size(), 33u);
    const std::string hex = crypto::randomHex(16);
    // The argument counts bytes, and each gives two digits.
    EXPECT_EQ(hex.size(), 32u);
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) seen.insert(crypto::uuid(false));
    EXPECT_EQ(seen.size(), 100u);
}

TEST(Crypto, Base64RoundTripsAndKnownVectors) {
    struct Case {
        const char* plain;
        // The last pair, FB FF, is there for the two symbols outside letters and digits: its bits
        // split into 62, 63 and 60, which are +, / and 8.
        const char* encoded;
    } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
                 {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xFB\xFF", "+/8="}};
    for (const auto& c : cases) {
        EXPECT_EQ(crypto::base64Encode(c.plain), c.encoded);
        EXPECT_EQ(crypto::base64DecodeStrict(c.encoded), c.plain) << c.encoded;
    }
    const std::string bytes = crypto::randomBytes(1000);
    EXPECT_EQ(crypto::base64DecodeStrict(crypto::base64Encode(bytes)), bytes);
}

TEST(Crypto, Base64StrictRejects) {
    // Missing or misplaced padding, white space anywhere and the URL-safe symbols - and _ are all
    // refused, not repaired.
    for (const char* bad : {"Zg", "Zg=", "Zm9", "Z===", "====", "Zg==Zg==", "Zm=v", "Zm9v\n", " Zm9v", "Zm9v YmFy",
                            "Zm9-", "Zm9_", "Zg=a", "Zm9vY***"})
        EXPECT_FALSE(crypto::base64DecodeStrict(bad)) << bad;
}

TEST(Crypto, ConstantTimeEqual) {
    EXPECT_TRUE(crypto::constantTimeEqual("", ""));
    EXPECT_TRUE(crypto::constantTimeEqual("token", "token"));
    EXPECT_FALSE(crypto::constantTimeEqual("token", "tokem"));
    EXPECT_FALSE(crypto::constantTimeEqual("token", "token2"));
    // The explicit length of 3 takes the comparison past the zero byte; stopping there would find
    // the two equal.
    EXPECT_FALSE(crypto::constantTimeEqual(std::string_view("a\0b", 3), std::string_view("a\0c", 3)));
}

}  // namespace
}  // namespace jev
