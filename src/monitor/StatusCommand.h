#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <chrono>

namespace vk {

// VeloraKarvexClient --status [--folder DIR]: whether a link holds the data folder now (asked of
// the system's table of locks, never by taking the lock) and its state in Dutch: asked of the
// running link itself (see LiveStatus), or read from the folder's status file when it cannot be
// asked (no link, a link of another account), with the file's age. For a monitor the exit code
// says it all.
struct StatusCommand {
    static constexpr int kInOrder = 0;         // a link runs on the folder, and it is in order
    static constexpr int kNeedsAttention = 1;  // it waits or stands still, or its state is unknown
    static constexpr int kNoLink = 6;          // no link holds the folder (no other run ends so)

    // A file older than this many intervals (and than kStaleAfter) while it says "in orde" is
    // taken for a link that stands still: a running link writes it after every cycle.
    static constexpr int kStaleIntervals = 3;
    static constexpr qint64 kStaleAfterSeconds = 180;
    // A link that takes the question and gives no answer in this time stands still.
    static constexpr std::chrono::milliseconds kAnswerWait{3000};

    // The report for the program folder (with its trailing separator) at that moment; the lines
    // to print and the exit code.
    static int report(const QString& programFolder, const QDateTime& now, QStringList& lines);
};

}  // namespace vk
