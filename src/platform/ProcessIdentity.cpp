#include "platform/ProcessIdentity.h"

#include <QByteArray>
#include <QFile>
#include <QList>

namespace vk {

namespace {

// The fields of /proc/<pid>/stat after the name; the name is in parentheses and may hold blanks
// and parentheses itself, so the last ')' ends it. Field 3 (the state) comes first.
QList<QByteArray> statFields(pid_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray text = stat.read(4096);
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0) {
        return {};
    }
    return text.mid(close + 2).split(' ');
}

}  // namespace

std::optional<quint64> processStartTicks(pid_t pid) {
    const QList<QByteArray> fields = statFields(pid);
    // starttime is field 22 of the table, the 20th after the name
    constexpr int kStartTime = 22 - 3;
    if (fields.size() <= kStartTime || fields[0] == "Z" || fields[0] == "X") {
        return std::nullopt;  // gone, or ended and only waiting to be collected
    }
    bool ok = false;
    const quint64 ticks = fields[kStartTime].toULongLong(&ok);
    return ok ? std::optional<quint64>(ticks) : std::nullopt;
}

bool isSameProcess(pid_t pid, quint64 startTicks) {
    const std::optional<quint64> ticks = processStartTicks(pid);
    return ticks && *ticks == startTicks;
}

QString processName(pid_t pid) {
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (pid <= 0 || !comm.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromLocal8Bit(comm.read(256)).trimmed();
}

pid_t parentOf(pid_t pid) {
    const QList<QByteArray> fields = statFields(pid);
    return fields.size() > 1 ? static_cast<pid_t>(fields[1].toLongLong()) : 0;
}

}  // namespace vk
