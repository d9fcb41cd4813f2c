// Stop reasons: sender errors to result codes, the exchange guard, the sender's progress.
#include <gtest/gtest.h>

#include <stdexcept>

#include "synchronizerfixture.h"
#include "platform.h"

using namespace synchronizertest;

namespace {

class SyncProblems : public ::testing::Test {
 protected:
  void SetUp() override {
    // Also fills fake with the sender that the synchroniser uses, so tests can set its errors and
    // count its calls.
    sync = NewSetUpSynchronizer(0, &fake);
    // The same object as sync under its class type. TearDown deletes it once, through sync.
    s = AsSync(sync);
    HostMessages::Clear();
  }
  void TearDown() override { RaZuzozEderad_DeleteSynchronizer(sync); }
  void* sync = nullptr;
  Hx4Rhino::CSynchronizer* s = nullptr;
  FakeSender* fake = nullptr;
  DebuggerCapture log;
};

// Globals, because the progress callback has no parameter for the test's own data. They keep their
// values between tests, so each test sets what it relies on.
std::vector<int> positions;
int answer = 0;
// A non-zero answer asks for a cancel.
int RecordPosition(int, int position) {
  positions.push_back(position);
  return answer;
}
int ThrowingProgress(int, int) {
  throw std::runtime_error("host failure");
}

}  // namespace

TEST(SyncProblem, CarriesItsCodeInItsText) {
  Hx4Rhino::CSyncProblem problem(6);
  EXPECT_STREQ(problem.what(), "CSyncProblem 6");
  EXPECT_EQ(problem.code, 6);
  // Exceptions may be copied while being thrown, so the copy must carry the text as well.
  Hx4Rhino::CSyncProblem copy = problem;
  EXPECT_STREQ(copy.what(), "CSyncProblem 6");
}

TEST_F(SyncProblems, SenderErrorsBecomeResultCodesAndTheHostHearsWhy) {
  struct Case {
    std::uint32_t error;
    int code;
  };
  // Several errors share a result code. The last row is a value far outside the list: it still
  // becomes a plain failure, and its message shows it as -1 because the number is printed signed.
  const Case cases[] = {{1, RAZUZOZEDERAD_RESULT_CANCELLED},        {2, RAZUZOZEDERAD_RESULT_UNREACHABLE},
                        {3, RAZUZOZEDERAD_RESULT_UNREACHABLE},      {4, RAZUZOZEDERAD_RESULT_BUSY},
                        {5, RAZUZOZEDERAD_RESULT_TIMED_OUT},        {6, RAZUZOZEDERAD_RESULT_TIMED_OUT},
                        {7, RAZUZOZEDERAD_RESULT_UNREACHABLE},      {8, RAZUZOZEDERAD_RESULT_UNREACHABLE},
                        {9, RAZUZOZEDERAD_RESULT_PROTOCOL_ERROR},   {10, RAZUZOZEDERAD_RESULT_REFUSED},
                        {11, RAZUZOZEDERAD_RESULT_FAILURE},         {12, RAZUZOZEDERAD_RESULT_FAILURE},
                        {0xFFFFFFFFu, RAZUZOZEDERAD_RESULT_FAILURE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    fake->error = static_cast<quenlix::SenderError>(c.error);
    fake->socketError = 111;
    HostMessages::Clear();
    try {
      s->ReportConnectError();
      // Without this, a report that returned normally would pass unnoticed.
      ADD_FAILURE() << "no problem thrown";
    } catch (const Hx4Rhino::CSyncProblem& problem) {
      EXPECT_EQ(problem.code, c.code);
    }
    std::string message = "Can't connect to Kelvane (XChgErr=" + std::to_string(static_cast<int>(c.error)) +
                          ", socketErrCode=111)";
    // Alone, then inside the log line the sink passes on, then the system's text for the socket error.
    ASSERT_EQ(HostMessages::Texts().size(), 3u);
    EXPECT_EQ(HostMessages::Texts()[0], U(message.c_str()));
    EXPECT_EQ(HostMessages::Texts()[1], U(("CSynchronizer::Synchronize - " + message).c_str()));
    EXPECT_EQ(
        HostMessages::Texts()[2],
        U(("CSynchronizer::Synchronize - socketErrCode=111: " + platform::SystemErrorText(111)).c_str()));
  }
}

TEST_F(SyncProblems, SenderErrorZeroIsReportedButStopsNothing) {
  // The line is still written, with both codes at 0, but nothing is thrown, unlike for the errors
  // above.
  fake->error = quenlix::SENDER_OK;
  EXPECT_NO_THROW(s->ReportConnectError());
  EXPECT_TRUE(
      log.Contains("CSynchronizer::Synchronize - Can't connect to Kelvane (XChgErr=0, socketErrCode=0)"));
}

// The guard ends the exchange in its destructor, so each one sits in its own block and is gone
// before the count is read. An empty guard calls nothing.
TEST_F(SyncProblems, TheGuardEndsABegunExchangeOnce) {
  { Hx4Rhino::AutoEndExchange empty; }
  EXPECT_EQ(fake->Count("EndExchange"), 0);
  {
    Hx4Rhino::AutoEndExchange guard;
    guard.Hold(fake);
  }
  EXPECT_EQ(fake->Count("EndExchange"), 1);
  // A refused end is only logged. The count goes from 1 to 2, so the call was made and not
  // repeated.
  fake->endResult = false;
  log.Clear();
  {
    Hx4Rhino::AutoEndExchange guard;
    guard.Hold(fake);
  }
  EXPECT_EQ(fake->Count("EndExchange"), 2);
  EXPECT_TRUE(log.Contains("AutoEndExchange::~AutoEndExchange - EndExchange returned false\n"));
}

// Preparing and sending fill the send step; a query's long reply gives the host its turn at
// position 0; the connect's waits, on the connect worker, never call the host.
TEST_F(SyncProblems, SenderProgressMapsOntoTheSendStep) {
  struct Case {
    int event;
    std::uint32_t value;
    int position;  // -1: no call
  };
  // Event 3 covers 0 to 20 and event 4 goes on from there, so the host's position doesn't jump
  // back between them. Within event 4, values 50 to 90 give 20 to 60, and the last ten values give
  // the remaining 40. A value of 250 is held at 100.
  const Case cases[] = {{3, 0, 0},     {3, 70, 10},   {3, 95, 20}, {4, 50, 20}, {4, 90, 60},
                        {4, 100, 100}, {4, 250, 100}, {1, 50, -1}, {2, 90, 0},  {5, 90, -1}};
  RaZuzozEderad_SetUpCallback(sync, nullptr, nullptr, nullptr, nullptr, &RecordPosition);
  answer = 0;
  for (const Case& c : cases) {
    // Emptied for each row, so the exact comparison also proves that the host was called just
    // once.
    positions.clear();
    bool cancel = Hx4Rhino::CSynchronizer::SenderProgressCB(
        static_cast<quenlix::SenderCallbacks::ProgressEvent>(c.event), c.value, s);
    EXPECT_FALSE(cancel);
    if (c.position < 0) {
      EXPECT_TRUE(positions.empty()) << c.event;
    } else {
      EXPECT_EQ(positions, std::vector<int>{c.position}) << c.event << "/" << c.value;
    }
  }
}

TEST_F(SyncProblems, ACancelFromTheHostStaysUntilTheNextRun) {
  RaZuzozEderad_SetUpCallback(sync, nullptr, nullptr, nullptr, nullptr, &RecordPosition);
  answer = 1;
  EXPECT_TRUE(
      Hx4Rhino::CSynchronizer::SenderProgressCB(quenlix::SenderCallbacks::PROGRESS_SEND_SCENE, 90, s));
  // The host would now say go on, but the earlier cancel is remembered in the synchroniser and
  // still wins, even after the callback is removed below.
  answer = 0;
  EXPECT_TRUE(Hx4Rhino::CSynchronizer::SenderProgressCB(quenlix::SenderCallbacks::PROGRESS_CONNECT, 0, s));
  RaZuzozEderad_SetUpCallback(sync, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_TRUE(
      Hx4Rhino::CSynchronizer::SenderProgressCB(quenlix::SenderCallbacks::PROGRESS_SEND_SCENE, 90, s));
  EXPECT_EQ(RaZuzozEderad_Synchronize(sync),
            RAZUZOZEDERAD_RESULT_FAILURE);  // the next run; with no host callbacks it stops early
  // Synchronize cleared the remembered cancel although it failed early, so the sender may go on
  // again.
  EXPECT_FALSE(
      Hx4Rhino::CSynchronizer::SenderProgressCB(quenlix::SenderCallbacks::PROGRESS_SEND_SCENE, 90, s));
}

// The exception must not travel up into the sender that reports the progress. It ends in
// SenderProgressCB, which logs one fixed line without the exception's own text and returns false,
// so the transfer continues.
TEST_F(SyncProblems, AThrowingProgressCallbackIsCaughtAndDoesNotCancel) {
  RaZuzozEderad_SetUpCallback(sync, nullptr, nullptr, nullptr, nullptr, &ThrowingProgress);
  log.Clear();
  EXPECT_FALSE(
      Hx4Rhino::CSynchronizer::SenderProgressCB(quenlix::SenderCallbacks::PROGRESS_SEND_SCENE, 90, s));
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"CSynchronizer::SenderProgressCB - Exception caught"});
}
