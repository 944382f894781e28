/*
 * Turns the end report of one conversion into a verdict and into the text of its progress column.
 * JudgeTask first checks whether the task finished. It then checks whether the input was damaged
 * or the output clearly short by OutputClearlyShort, and words the reason.
 */
#include "app/TaskOutcome.h"

#include "engine/MediaEngine.h"

namespace {

constexpr int64_t kSecond = 1000000;

QString Seconds(int64_t us) { return QString::number(double(us) / kSecond, 'f', 1); }

}  // namespace

bool OutputClearlyShort(int64_t expectedUs, int64_t outputUs) {
    if (expectedUs <= 0) return false;
    const int64_t written = outputUs < 0 ? 0 : outputUs;
    const int64_t missing = expectedUs - written;
    // Example: with 60 s expected, 58.5 s written misses 1.5 s, but 1.5 × 20 = 30 is under 60, so
    // it is not short; 50 s written misses 10 s, and 200 exceeds 60, so it is short.
    return missing > kSecond && missing * 20 > expectedUs;
}

TTaskVerdict JudgeTask(const TTerminateInfo& info, bool stopRequested, bool started) {
    TTaskVerdict v;
    // An unfinished task counts as cancelled or not started only when a stop was asked; otherwise
    // it failed.
    if (!info.Finished) {
        if (stopRequested) {
            v.Outcome = started ? TTaskOutcome::Cancelled : TTaskOutcome::NotStarted;
            return v;
        }
        v.Outcome = TTaskOutcome::Failed;
        v.Reason = info.ExceptionMsg.empty() ? QStringLiteral("The conversion ended before the end of the file.")
                                             : QString::fromStdString(info.ExceptionMsg);
        return v;
    }
    const bool damaged = !info.DamageMsg.empty();
    const bool shortOutput = OutputClearlyShort(info.ExpectedDuration, info.OutputDuration);
    if (!damaged && !shortOutput) return v;
    v.Outcome = TTaskOutcome::Incomplete;
    QString what = damaged ? QStringLiteral("The input is damaged") : QStringLiteral("The output is short");
    // Example: 60,000,000 µs expected and 42,500,000 µs written give "The output is short: 42.5 s
    // of 60.0 s converted."
    if (info.ExpectedDuration > 0 && info.OutputDuration < info.ExpectedDuration)
        what += QStringLiteral(": %1 s of %2 s converted")
                    .arg(Seconds(info.OutputDuration < 0 ? 0 : info.OutputDuration), Seconds(info.ExpectedDuration));
    else if (info.OutputDuration >= 0)
        what += QStringLiteral(": %1 s converted").arg(Seconds(info.OutputDuration));
    what += '.';
    if (damaged) what += QStringLiteral(" First library message: ") + QString::fromStdString(info.DamageMsg).trimmed();
    v.Reason = what;
    return v;
}

QString OutcomeText(TTaskOutcome outcome) {
    switch (outcome) {
    case TTaskOutcome::Finished: return QStringLiteral("100%");
    case TTaskOutcome::Incomplete: return QStringLiteral("Incomplete");
    case TTaskOutcome::Failed: return QStringLiteral("Failed");
    case TTaskOutcome::Cancelled: return QStringLiteral("Cancelled");
    case TTaskOutcome::NotStarted: break;
    }
    return QString();
}
