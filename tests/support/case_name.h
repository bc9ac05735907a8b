// The name of a case of a parameterized test, from the `name` field of its
// parameter: the last argument of INSTANTIATE_TEST_SUITE_P, so that CTest
// shows the case's name rather than the bytes of its parameter.
#ifndef TESSVAR_TESTS_CASE_NAME_H
#define TESSVAR_TESTS_CASE_NAME_H

#include <gtest/gtest.h>

#include <string>

namespace tt {

struct CaseName {
  template <class P>
  std::string operator()(const ::testing::TestParamInfo<P>& info) const {
    return std::string(info.param.name);
  }
};

}  // namespace tt

#endif
