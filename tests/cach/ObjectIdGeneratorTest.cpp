#include "cach/ObjectIdGenerator.h"

#include <gtest/gtest.h>

#include <set>

using PELK::ObjectIdGenerator;

TEST(ObjectIdGenerator, ZeroStateGetsANonZeroSeedAndIdsKeepChanging) {
    ObjectIdGenerator generator(0, 0);
    EXPECT_TRUE(generator.state[0] != 0 || generator.state[1] != 0);
    std::set<std::string> ids;
    for (int i = 0; i < 100; ++i) ids.insert(generator.next());
    EXPECT_EQ(ids.size(), 100u);
}

TEST(ObjectIdGenerator, SystemSeedsDiffer) {
    ObjectIdGenerator a, b;
    EXPECT_NE(a.next(), b.next());
}

TEST(ObjectIdGenerator, NibblesFollowTheUuidPattern) {
    // Drawing the same words by hand places byte k's low nibble before its high nibble.
    ObjectIdGenerator words(0x0123456789abcdefull, 0xfedcba9876543210ull);
    ObjectIdGenerator ids(0x0123456789abcdefull, 0xfedcba9876543210ull);
    const uint64_t first = words.nextWord();
    const uint64_t second = words.nextWord();
    unsigned char bytes[16];
    for (int i = 0; i < 8; ++i) {
        bytes[i] = static_cast<unsigned char>(first >> (8 * i));
        bytes[8 + i] = static_cast<unsigned char>(second >> (8 * i));
    }
    const std::string id = ids.next();
    const char* digits = "0123456789abcdef";
    EXPECT_EQ(id[0], digits[bytes[0] & 0xF]);
    EXPECT_EQ(id[1], digits[bytes[0] >> 4]);
    EXPECT_EQ(id[12], '4');
    // After the fixed "4", nibble 15 (the high half of byte 7) is the "y" position.
    EXPECT_EQ(id[16], digits[8 + ((bytes[7] >> 4) & 3)]);
    EXPECT_EQ(id[31], digits[bytes[15] & 0xF]);
}
