// The 4x4 matrices the tests place objects and views with, column-major as the exports take them
// (the translation in elements 12 to 14).
#ifndef RZ_TESTS_SUPPORT_MATRICES_H
#define RZ_TESTS_SUPPORT_MATRICES_H

namespace rztest {

inline constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
// Ten units along x.
inline constexpr float kMovedAlongX[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 0, 0, 1};

}  // namespace rztest

#endif  // RZ_TESTS_SUPPORT_MATRICES_H
