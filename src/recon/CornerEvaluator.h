#pragma once
// Values and first derivatives of basis functions at cell corners, for the three kinds of
// offset of a depth (0, interior, res - 1).
namespace PELK {

// Function o of a depth at the corners o and o + 1 of its own cell.
class CornerEvaluator {
public:
    void set(int depth);
    int depth() const { return depth_; }
    // Function `offset` at corner `corner` of the same depth; 0 unless the corner is one of the
    // function's own cell.
    double value(int offset, int corner, bool derivative) const;

private:
    int depth_ = 0;
    double table_[2][3][2] = {};  // [kind][row][position]
};

// Function o of a depth at the corners 2o - 1 .. 2o + 3 of the next depth.
class ChildCornerEvaluator {
public:
    void set(int depth);
    int depth() const { return depth_; }
    // Function `offset` of this depth at corner `childCorner` of the next depth; 0 outside the
    // five tabled corners (the function and its derivative vanish at the support's ends).
    double value(int offset, int childCorner, bool derivative) const;

private:
    int depth_ = 0;
    double table_[2][3][5] = {};
};

}  // namespace PELK
