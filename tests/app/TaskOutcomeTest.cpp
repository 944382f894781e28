// The judgement on an ended task from its terminate record alone: converted, incomplete
// (damaged input or an output clearly short of its expected length), failed, cancelled
// while running, or never started.

#include <gtest/gtest.h>

#include "app/TaskOutcome.h"
#include "engine/MediaEngine.h"

namespace {

// One second in the units of the record's durations. The reasons below print 2100000 as "2.1 s",
// so these are microseconds.
constexpr int64_t kSecond = 1000000;

// An output is short only when it falls behind by more than one second and also by more than 5% of
// the expected length, and both bounds are exclusive. For example, 60 s expected and 58 s written
// misses 2 s but only 3.3%, so it is not short; 56 s misses 4 s and 6.7%, so it is. An expected
// length of zero or below is never short. An output of -1 against a known length counts as nothing
// written.
TEST(TaskOutcome, ShortOutputNeedsMoreThanOneSecondAndMoreThanFivePercent) {
    const struct {
        int64_t expected, output;
        bool isShort;
    } cases[] = {
        {8 * kSecond, 8 * kSecond, false},
        {8 * kSecond, 8 * kSecond + kSecond, false},            // longer is never short
        {8 * kSecond, 7 * kSecond, false},                      // exactly 1 s short
        {8 * kSecond, 7 * kSecond - 1, true},                   // just over 1 s and 12.5%
        {60 * kSecond, 58 * kSecond, false},                    // 2 s but only 3.3%
        {60 * kSecond, 56 * kSecond, true},                     // 4 s and 6.7%
        {20 * kSecond, 19 * kSecond - 1, true},                 // just over 1 s and 5%
        {200 * kSecond, 190 * kSecond, false},                  // exactly 5%
        {200 * kSecond, 190 * kSecond - 1, true},
        {kSecond / 2, 0, false},                                // half a second missing
        {4 * kSecond, -1, true},                                // nothing written
        {-1, 2 * kSecond, false},                               // unknown expected length
        {-1, -1, false},
        {0, -1, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OutputClearlyShort(c.expected, c.output), c.isShort)
            << "expected " << c.expected << " output " << c.output;
}

// Builds a terminate record as the engine leaves it. A length of -1 means unknown, and an empty
// exception string means no exception.
TTerminateInfo Ended(bool finished, int64_t expected = -1, int64_t output = -1, std::string damage = {},
                     std::string exception = {}) {
    TTerminateInfo info;
    info.TaskIndex = 0;
    info.Finished = finished;
    // The flag follows the message, so no case can claim an exception without text, or text
    // without the flag.
    info.Exception = !exception.empty();
    info.ExceptionMsg = std::move(exception);
    info.ExpectedDuration = expected;
    info.OutputDuration = output;
    info.DamageMsg = std::move(damage);
    return info;
}

// The stop and start flags are weighed before the record. A stop before the start gives NotStarted
// with empty text, and a stop while running gives Cancelled even when an exception message is
// present. A record with Finished set still wins over a stop. Among finished tasks, any damage
// message gives Incomplete even at full length, while 0.5 s missing of 8 s stays Finished.
TEST(TaskOutcome, VerdictOfEveryWayATaskEnds) {
    const struct {
        const char* name;
        TTerminateInfo info;
        bool stopped, started;
        TTaskOutcome outcome;
        const char* text;
        std::vector<std::string> reasonHas;
    } cases[] = {
        {"whole", Ended(true, 8 * kSecond, 8 * kSecond), false, true, TTaskOutcome::Finished, "100%", {}},
        {"lengths unknown (engine without them)", Ended(true), false, true, TTaskOutcome::Finished, "100%", {}},
        {"slightly short", Ended(true, 8 * kSecond, 7500000), false, true, TTaskOutcome::Finished, "100%", {}},
        {"damaged", Ended(true, 4040000, 2100000, "Error at MB: 56"), false, true, TTaskOutcome::Incomplete,
         "Incomplete", {"damaged", "2.1 s of 4.0 s", "Error at MB: 56"}},
        {"damaged, full length", Ended(true, 4400000, 4500000, "[mpeg4] ac-tex damaged at 1 2"), false, true,
         TTaskOutcome::Incomplete, "Incomplete", {"damaged: 4.5 s converted.", "ac-tex damaged at 1 2"}},
        {"clearly short", Ended(true, 8 * kSecond, 4 * kSecond), false, true, TTaskOutcome::Incomplete,
         "Incomplete", {"short", "4.0 s of 8.0 s"}},
        {"failed", Ended(false, -1, -1, {}, "Error opening filters"), false, true, TTaskOutcome::Failed, "Failed",
         {"Error opening filters"}},
        {"failed without a message", Ended(false), false, true, TTaskOutcome::Failed, "Failed", {"ended before"}},
        {"stopped while running", Ended(false), true, true, TTaskOutcome::Cancelled, "Cancelled", {}},
        {"stopped with an error on the way", Ended(false, -1, -1, {}, "Could not write trailer"), true, true,
         TTaskOutcome::Cancelled, "Cancelled", {}},
        {"stopped before it started", Ended(false), true, false, TTaskOutcome::NotStarted, "", {}},
        {"finished although a stop came", Ended(true, 2 * kSecond, 2 * kSecond), true, true,
         TTaskOutcome::Finished, "100%", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TTaskVerdict v = JudgeTask(c.info, c.stopped, c.started);
        EXPECT_EQ(v.Outcome, c.outcome);
        EXPECT_EQ(OutcomeText(v.Outcome), QString::fromLatin1(c.text));
        // The Finished, Cancelled and NotStarted cases expect no reason at all, and the Failed and
        // Incomplete cases must give one.
        EXPECT_EQ(v.Reason.isEmpty(), c.reasonHas.empty()) << v.Reason.toStdString();
        // Matching ignores letter case, so only the wording of the reason is pinned, not its
        // capitals.
        for (const std::string& part : c.reasonHas)
            EXPECT_TRUE(v.Reason.contains(QString::fromStdString(part), Qt::CaseInsensitive))
                << v.Reason.toStdString() << " lacks " << part;
    }
}

}  // namespace
