/*
 * Tests a reader that copies arrays of fixed-size values out of a byte string in sequence, each
 * read starting where the last ended. A read that the remaining bytes cannot hold fails with
 * nothing read and the position unmoved, even where the byte count would overflow.
 */
#include "cach/BlobReader.h"

#include <gtest/gtest.h>

#include <limits>

using PELK::BlobReader;

TEST(BlobReader, ReadsArraysBackToBack) {
    const std::vector<double> positions = {1.5, -2.25, 3.0};
    const std::vector<int32_t> indices = {0, 1, 2};
    std::string blob(reinterpret_cast<const char*>(positions.data()), positions.size() * sizeof(double));
    blob.append(reinterpret_cast<const char*>(indices.data()), indices.size() * sizeof(int32_t));

    BlobReader reader(blob);
    std::vector<double> readPositions;
    std::vector<int32_t> readIndices;
    ASSERT_TRUE(reader.read(readPositions, 3));
    ASSERT_TRUE(reader.read(readIndices, 3));
    EXPECT_EQ(readPositions, positions);
    EXPECT_EQ(readIndices, indices);
    EXPECT_EQ(reader.remaining(), 0u);
}

TEST(BlobReader, CountsTheBlobCannotHoldFailWithoutAllocating) {
    const std::string blob(10, 'x');
    // Besides 3 floats (12 bytes) against 10, these counts overflow 64 bits when multiplied by 4
    // bytes: 2^62 floats wrap to 0 bytes and the maximum wraps to 2^64 - 4.
    for (uint64_t count : {uint64_t(3), uint64_t(1) << 40, std::numeric_limits<uint64_t>::max(),
                           std::numeric_limits<uint64_t>::max() / 4 + 1}) {
        BlobReader reader(blob);
        std::vector<float> values;
        EXPECT_FALSE(reader.read(values, count)) << count;
        EXPECT_TRUE(values.empty());
        EXPECT_EQ(reader.remaining(), 10u);
    }
    BlobReader reader(blob);
    std::vector<float> values;
    EXPECT_TRUE(reader.read(values, 2));
    EXPECT_FALSE(reader.read(values, 1));
    EXPECT_TRUE(reader.read(values, 0));
}
