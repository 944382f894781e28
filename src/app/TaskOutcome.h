#pragma once
// How a conversion task of a batch ended, as the job list and kelto-cli show it: converted,
// converted from damaged input or clearly short ("Incomplete"), failed, cancelled while it
// ran, or never started because the batch was stopped first.

#include <QString>

#include <cstdint>

struct TTerminateInfo;

enum class TTaskOutcome { Finished, Incomplete, Failed, Cancelled, NotStarted };

struct TTaskVerdict {
    TTaskOutcome Outcome = TTaskOutcome::Finished;
    // Why the task failed or is incomplete, in a sentence; empty otherwise.
    QString Reason;
};

// An output clearly shorter than expected: more than 1 s and more than 5% short. Unknown
// lengths (negative expected) are never short; an output that wrote nothing (negative)
// counts as 0 when the expected length is known.
bool OutputClearlyShort(int64_t expectedUs, int64_t outputUs);

// The verdict on one ended task. stopRequested: the user stopped the batch; started: the
// task was seen converting (a progress report, or output written).
TTaskVerdict JudgeTask(const TTerminateInfo& info, bool stopRequested, bool started);

// What the "Progress" column shows for an ended task: "100%", "Incomplete", "Failed",
// "Cancelled"; empty for a task that never started (the row keeps what it had).
QString OutcomeText(TTaskOutcome outcome);
