#include <gtest/gtest.h>

// The internal helpers are hidden in the shared library; their sources are
// compiled into this test directly.
#include "frame/jobcode.h"
#include "frame/machine_eps.cpp"
#include "frame/view.h"
#include "test_support.h"

TEST(Frame, MachineEpsIsTwoToMinus52) {
  EXPECT_EQ(tessvar::machine_eps(), std::ldexp(1.0, -52));
  EXPECT_EQ(tessvar::machine_eps(), 2.220446049250313e-16);
}

TEST(Frame, JobDigits) {
  EXPECT_EQ(tessvar::job_digit(1011, 0), 1);
  EXPECT_EQ(tessvar::job_digit(1011, 1), 1);
  EXPECT_EQ(tessvar::job_digit(1011, 2), 0);
  EXPECT_EQ(tessvar::job_digit(1011, 3), 1);
  EXPECT_TRUE(tessvar::job_on(20, 1));
  EXPECT_FALSE(tessvar::job_on(20, 0));
  EXPECT_TRUE(tessvar::job_at_least(25000, 3));
  EXPECT_FALSE(tessvar::job_at_least(999, 3));
}

TEST(Frame, ViewAddressesColumnMajorOneBased) {
  double a[12];
  for (int i = 0; i < 12; ++i) a[i] = i;
  tessvar::Mat m(a, 4);
  EXPECT_EQ(m(1, 1), 0.0);
  EXPECT_EQ(m(3, 2), 6.0);
  EXPECT_EQ(m.sub(2, 2)(1, 1), 5.0);
  EXPECT_EQ(m.sub(2, 2)(2, 2), 10.0);
}
