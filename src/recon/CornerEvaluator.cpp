/*
 * Tables basis values and derivatives at cell corners once per depth, one row per evaluatorRow
 * kind of offset, so each lookup is an array read.
 */
#include "recon/CornerEvaluator.h"

#include "recon/BSplineIndex.h"
#include "recon/BSplineTables.h"

namespace PELK {

void CornerEvaluator::set(int depth)
{
    depth_ = depth;
    const double res = bsplineResolution(depth);
    for (int kind = 0; kind < 2; ++kind)
        for (int r = 0; r < 3; ++r) {
            // o is the representative offset of row r. Kind 0 holds values and kind 1 derivatives,
            // matching the bool index in value().
            const int o = evaluatorOffset(depth, r);
            for (int j = 0; j < 2; ++j)
                table_[kind][r][j] = bsplineValue(depth, o, (o + j) / res, kind);
        }
}

double CornerEvaluator::value(int offset, int corner, bool derivative) const
{
    const int res = bsplineResolution(depth_);
    const int j = corner - offset;
    // For example, offset 3 with corner 5 gives j = 2, which is outside the cell and yields 0.
    if (offset < 0 || offset >= res || corner < 0 || corner > res || j < 0 || j > 1) return 0;
    return table_[derivative][evaluatorRow(depth_, offset)][j];
}

void ChildCornerEvaluator::set(int depth)
{
    depth_ = depth;
    const double childRes = 2.0 * bsplineResolution(depth);
    for (int kind = 0; kind < 2; ++kind)
        for (int r = 0; r < 3; ++r) {
            const int o = evaluatorOffset(depth, r);
            for (int j = 0; j < 5; ++j)
                table_[kind][r][j] = bsplineValue(depth, o, (2 * o + j - 1) / childRes, kind);
        }
}

double ChildCornerEvaluator::value(int offset, int childCorner, bool derivative) const
{
    const int res = bsplineResolution(depth_);
    // This inverts that mapping: offset 2 with child corner 7 gives j = 4.
    const int j = childCorner - 2 * offset + 1;
    if (offset < 0 || offset >= res || childCorner < 0 || childCorner > 2 * res || j < 0 || j > 4)
        return 0;
    return table_[derivative][evaluatorRow(depth_, offset)][j];
}

}  // namespace PELK
