/*
 * Checks the image, depth and vector buffer factories: element count, row stride in bytes, the
 * offset of the last row, and that (x, y) addressing puts row 0 at the end of memory. Negative
 * sizes, and sizes whose element count or byte count overflows an int, give no buffer, while 0 x 0
 * gives an empty one.
 */
#include "render/Buffer.h"

#include <gtest/gtest.h>

using namespace PELK;

TEST(Buffer, RowZeroIsTheLastRowInMemory) {
    auto buffer = makeImageBuffer(4, 3);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->count, 12);
    EXPECT_EQ(buffer->rowBytes, 16);
    EXPECT_EQ(buffer->lastRowOffset, 8);
    // With 4 x 3 the last row starts at element 8, so (0, 0) is data[8]; (3, 2) is row 2 at
    // element 0 plus 3, data[3]; (1, 1) is row 1 at element 4 plus 1, data[5].
    EXPECT_EQ(&(*buffer)(0, 0), &buffer->data[8]);
    EXPECT_EQ(&(*buffer)(3, 2), &buffer->data[3]);
    EXPECT_EQ(&(*buffer)(1, 1), &buffer->data[5]);

    auto single = makeDepthBuffer(1, 1);
    ASSERT_TRUE(single);
    EXPECT_EQ(single->lastRowOffset, 0);
    // One element per row and a row stride of 8 bytes, so a depth element is 8 bytes.
    EXPECT_EQ(single->rowBytes, 8);
}

TEST(Buffer, VectorsStartAtZero) {
    auto buffer = makeVec3dBuffer(5, 2);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->rowBytes, 5 * 24);
    for (int i = 0; i < buffer->count; ++i) EXPECT_EQ(buffer->data[i], osg::Vec3d(0, 0, 0));
}

TEST(Buffer, SizesThatCannotBeIndexedAreRefused) {
    EXPECT_FALSE(makeImageBuffer(-1, 4));
    EXPECT_FALSE(makeDepthBuffer(4, -1));
    // 65536 x 65536 elements overflow the int count.
    EXPECT_FALSE(makeImageBuffer(65536, 65536));
    // 20000 x 20000 doubles fit an int count but not an int byte count.
    EXPECT_FALSE(makeDepthBuffer(20000, 20000));
    auto empty = makeImageBuffer(0, 0);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->count, 0);
}
