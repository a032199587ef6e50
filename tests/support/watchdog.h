// A test case that runs far longer than any case should (a wait without a
// bound, a deadlock) is ended by the binary itself before ctest's time-out
// kills it without a word: the stacks of its threads go to standard error
// (gdb attached for a moment), then the binary aborts. The limit is
// $QOR_TEST_CASE_LIMIT_S seconds (300 when not set, 0 for none).
#pragma once

namespace testutil {

// Starts the watch (a thread of its own and a listener of GoogleTest's
// events); StopCaseWatch ends and joins the thread. Called by the tests'
// main function around the run.
void StartCaseWatch();
void StopCaseWatch();

} // namespace testutil
