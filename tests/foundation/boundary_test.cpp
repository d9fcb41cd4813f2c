// The handler that every export runs its body in.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "exportguard.h"
#include "logfixture.h"

namespace foundation {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// An exchange's stop reason: an exception that carries the code to return.
struct Problem : std::runtime_error {
  // The text is the same for every code, so the logged line cannot show which code was carried.
  explicit Problem(int value) : std::runtime_error("stopped"), code(value) {}
  int code;
};

// Has no std::exception base, so a handler for that type does not catch it and it has no message
// to log.
struct NotAnException {};

using BoundaryTest = LogTest;

TEST_F(BoundaryTest, ABodyThatSucceedsReturnsItsResultAndLogsNothing) {
  EXPECT_EQ(boundary::Run("RaZuzozEderad_Example", -1, [] { return 7; }), 7);
  bool ran = false;
  // This form takes no failure result and returns nothing, so the flag is the only proof that the
  // body ran.
  boundary::Run("RaZuzozEderad_Example", [&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_EQ(boundary::RunWithProblemCode<Problem>("RaZuzozEderad_Example", 1, [] { return 0; }), 0);
  EXPECT_THAT(sink.Messages(), IsEmpty());
}

struct CaughtCase {
  const char* name;
  // A plain function pointer is enough because the lambdas in the table capture nothing.
  void (*body)();
  const char* line;
};

// The first two rows throw types from different branches, runtime_error and logic_error, which
// meet only in std::exception. Quotes inside a message are expected in the log as they are,
// without escaping.
const CaughtCase kCaught[] = {
    {"std::exception", [] { throw std::runtime_error("Pointer NULL at \"native/sources/x.cpp:1\""); },
     "RaZuzozEderad_Example - Caught exception \"Pointer NULL at \"native/sources/x.cpp:1\"\""},
    {"std::out_of_range", [] { throw std::out_of_range("invalid map<K, T> key"); },
     "RaZuzozEderad_Example - Caught exception \"invalid map<K, T> key\""},
    {"anything else", [] { throw NotAnException(); }, "RaZuzozEderad_Example - Caught unknown exception"},
    {"an int", [] { throw 3; }, "RaZuzozEderad_Example - Caught unknown exception"},
};

// Each row goes through all four ways of running a body: with an int result, with a pointer
// result, with none, and with a problem code.
TEST_F(BoundaryTest, ACaughtFailureIsLoggedOnceWithTheExportsNameAndGivesTheFailureResult) {
  for (const CaughtCase& c : kCaught) {
    SCOPED_TRACE(c.name);
    sink.Clear();
    EXPECT_EQ(boundary::Run("RaZuzozEderad_Example", 1,
                            [&] {
                              // Not reached, since the body throws. It gives the lambda its int
                              // type, and its 0 differs from the expected failure result 1.
                              c.body();
                              return 0;
                            }),
              1);
    EXPECT_EQ(boundary::Run("RaZuzozEderad_Example", static_cast<void*>(nullptr),
                            [&]() -> void* {
                              // The return after this would give a non-null pointer, so the
                              // expected nullptr can only be the failure result.
                              c.body();
                              return &sink;
                            }),
              nullptr);
    boundary::Run("RaZuzozEderad_Example", [&] { c.body(); });
    // No row throws a Problem, so the fallback 1 is returned and not a carried code.
    EXPECT_EQ(boundary::RunWithProblemCode<Problem>("RaZuzozEderad_Example", 1,
                                                    [&] {
                                                      c.body();
                                                      return 0;
                                                    }),
              1);
    // One line for each of the four runs above, with the same text whichever form caught the
    // failure.
    EXPECT_THAT(sink.Messages(), ElementsAre(c.line, c.line, c.line, c.line));
  }
}

TEST_F(BoundaryTest, AProblemIsLoggedLikeAnyFailureAndItsCodeReturned) {
  // The body only throws, so its return type would be deduced as void; it is spelled out to give
  // an int.
  EXPECT_EQ(boundary::RunWithProblemCode<Problem>("RaZuzozEderad_Synchronize", 1,
                                                  []() -> int { throw Problem(5); }),
            5);
  // A carried 0 is returned as it is, not replaced by the fallback 1, although the failure is
  // still logged.
  EXPECT_EQ(boundary::RunWithProblemCode<Problem>("RaZuzozEderad_Synchronize", 1,
                                                  []() -> int { throw Problem(0); }),
            0);
  EXPECT_THAT(sink.Messages(), ElementsAre("RaZuzozEderad_Synchronize - Caught exception \"stopped\"",
                                           "RaZuzozEderad_Synchronize - Caught exception \"stopped\""));
}

}  // namespace
}  // namespace foundation
