/*
 * Converts between the link's state and the JSON of its status file, and reads and writes that
 * file in the data folder. of() copies a state into a StatusFile, with its text lines and one
 * cause per active hold. toJson() gives the bytes that both the live socket and writeStatusFile
 * use. fromJson() does the reverse for --status: it rejects a document without a valid written
 * time or a known condition word and reads every other field leniently. The Dutch keys in toJson
 * and fromJson must stay the same.
 */
#include "monitor/StatusFile.h"

#include "platform/FileReplace.h"
#include "platform/FolderHandle.h"
#include "platform/Paths.h"
#include "w2w/LinkStateText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace vk {

namespace {

QString timeText(const QDateTime& time) {
    // Converting to the time's own offset keeps the clock time while the ISO text carries that UTC
    // offset.
    return time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODate);
}

QJsonValue optionalTime(const std::optional<QDateTime>& time) {
    // An absent time becomes JSON null. timeOf reads null as an empty string and so gives nullopt
    // again, which keeps the round trip.
    return time ? QJsonValue(timeText(*time)) : QJsonValue();
}

QString statusPath(const QString& dataFolder) {
    const QString name = StatusFile::kFileName.toString();
    // A folder with a trailing '/' is appended to directly; any other goes through joinPath.
    return dataFolder.endsWith(u'/') ? dataFolder + name : joinPath(dataFolder, name);
}

std::optional<QDateTime> timeOf(const QJsonValue& value) {
    const QDateTime time = QDateTime::fromString(value.toString(), Qt::ISODate);
    // A missing or unparseable time gives nullopt rather than an invalid QDateTime.
    return time.isValid() ? std::optional<QDateTime>(time) : std::nullopt;
}

QStringList stringsOf(const QJsonValue& value) {
    QStringList strings;
    // A value that is not an array gives an empty list, and items that are not strings become
    // empty strings.
    for (const QJsonValue& item : value.toArray()) {
        strings << item.toString();
    }
    return strings;
}

}  // namespace

// Gives each hold the fixed word stored as a cause's kind; Unnamed, and any value not listed,
// falls through to "onbekend".
QString holdName(w2w::Hold hold) {
    switch (hold) {
        case w2w::Hold::Unnamed:
            break;
        case w2w::Hold::DatabaseUnreachable:
            return QStringLiteral("database-onbereikbaar");
        case w2w::Hold::DatabaseFull:
            return QStringLiteral("database-schijf-vol");
        case w2w::Hold::InboundMissing:
            return QStringLiteral("inkomende-map-ontbreekt");
        case w2w::Hold::OutboundMissing:
            return QStringLiteral("uitgaande-map-ontbreekt");
        case w2w::Hold::JournalFull:
            return QStringLiteral("journaal-vol");
        case w2w::Hold::AnswerSpace:
            return QStringLiteral("antwoorden-wachten-op-ruimte");
        case w2w::Hold::FileNotTaken:
            return QStringLiteral("bestanden-wachten");
    }
    return QStringLiteral("onbekend");
}

StatusFile StatusFile::of(const w2w::LinkState& state, const QDateTime& now) {
    StatusFile status;
    status.written = now;
    status.lastCycle = state.lastCycle;
    status.handled = state.counts.handled;
    status.refused = state.counts.refused;
    status.condition = w2w::conditionWord(state.condition);
    status.since = state.since;
    status.lines = w2w::stateLines(state, now);
    for (const w2w::ActiveHold& hold : state.holds) {
        // Each active hold becomes one cause, in the state's order, with its fields in the order
        // of Cause's members.
        status.causes.push_back({holdName(hold.found.hold), w2w::holdLine(hold, now), hold.since,
                                 hold.found.documents, hold.found.oldest, hold.found.detail,
                                 hold.found.refused});
    }
    status.refusedFiles = state.refusedFiles;
    status.refusedNew = state.refusedNew;
    status.refusedNames = state.refusedNames;
    return status;
}

QByteArray StatusFile::toJson() const {
    QJsonArray causesJson;
    for (const Cause& cause : causes) {
        causesJson.append(QJsonObject{{QStringLiteral("oorzaak"), cause.kind},
                                      {QStringLiteral("tekst"), cause.text},
                                      {QStringLiteral("sinds"), timeText(cause.since)},
                                      {QStringLiteral("documenten"), cause.documents},
                                      {QStringLiteral("oudste"), optionalTime(cause.oldest)},
                                      {QStringLiteral("detail"), cause.detail},
                                      {QStringLiteral("geweigerd"), cause.refused}});
    }
    const QJsonObject root{
        {QStringLiteral("versie"), version},
        {QStringLiteral("proces"), processId},
        {QStringLiteral("map"), folder},
        {QStringLiteral("geschreven"), timeText(written)},
        {QStringLiteral("interval"), intervalSeconds},
        {QStringLiteral("laatsteCyclus"), optionalTime(lastCycle)},
        {QStringLiteral("verwerkt"), handled},
        {QStringLiteral("geweigerd"), refused},
        {QStringLiteral("toestand"), condition},
        {QStringLiteral("sinds"), optionalTime(since)},
        {QStringLiteral("regels"), QJsonArray::fromStringList(lines)},
        {QStringLiteral("oorzaken"), causesJson},
        {QStringLiteral("geweigerdeBestanden"),
         QJsonObject{{QStringLiteral("aantal"), refusedFiles},
                     {QStringLiteral("nieuw"), refusedNew},
                     {QStringLiteral("namen"), QJsonArray::fromStringList(refusedNames)}}},
    };
    // Indented output; these bytes are both the file's content and the live answer's JSON.
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

std::optional<StatusFile> StatusFile::fromJson(const QByteArray& json, QString* problem) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    // `problem` must not be null: it is written without a check on each failure.
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        *problem =
            error.error != QJsonParseError::NoError
                ? QStringLiteral("geen JSON (%1 bij byte %2)").arg(error.errorString()).arg(error.offset)
                : QStringLiteral("geen JSON-object");
        return std::nullopt;
    }
    const QJsonObject root = document.object();
    StatusFile status;
    status.condition = root.value(QStringLiteral("toestand")).toString();
    const std::optional<QDateTime> written = timeOf(root.value(QStringLiteral("geschreven")));
    // Only the written time and the condition can reject a document, and the condition must be one
    // of five words. Any other absent field reads as 0, as empty text or as nullopt.
    if (!written || (status.condition != u"in orde" && status.condition != u"wacht" &&
                     status.condition != u"staat stil" && status.condition != u"weigert" &&
                     status.condition != u"gestopt")) {
        *problem = QStringLiteral("geen statusbestand van de koppeling");
        return std::nullopt;
    }
    status.written = *written;
    status.version = root.value(QStringLiteral("versie")).toString();
    // toInteger reads a 64-bit value, so a process id beyond int range is kept.
    status.processId = root.value(QStringLiteral("proces")).toInteger();
    status.folder = root.value(QStringLiteral("map")).toString();
    status.intervalSeconds = root.value(QStringLiteral("interval")).toInt();
    status.lastCycle = timeOf(root.value(QStringLiteral("laatsteCyclus")));
    status.handled = root.value(QStringLiteral("verwerkt")).toInt();
    status.refused = root.value(QStringLiteral("geweigerd")).toInt();
    status.since = timeOf(root.value(QStringLiteral("sinds")));
    status.lines = stringsOf(root.value(QStringLiteral("regels")));
    for (const QJsonValue& item : root.value(QStringLiteral("oorzaken")).toArray()) {
        const QJsonObject cause = item.toObject();
        status.causes.push_back({cause.value(QStringLiteral("oorzaak")).toString(),
                                 cause.value(QStringLiteral("tekst")).toString(),
                                 timeOf(cause.value(QStringLiteral("sinds"))).value_or(QDateTime()),
                                 cause.value(QStringLiteral("documenten")).toInt(),
                                 timeOf(cause.value(QStringLiteral("oudste"))),
                                 cause.value(QStringLiteral("detail")).toString(),
                                 cause.value(QStringLiteral("geweigerd")).toInt()});
    }
    const QJsonObject refusedJson = root.value(QStringLiteral("geweigerdeBestanden")).toObject();
    status.refusedFiles = refusedJson.value(QStringLiteral("aantal")).toInt();
    status.refusedNew = refusedJson.value(QStringLiteral("nieuw")).toInt();
    status.refusedNames = stringsOf(refusedJson.value(QStringLiteral("namen")));
    return status;
}

// Failures pass on to the caller; LinkMonitor::write catches them and tries again at its next
// look.
void writeStatusFile(const QString& dataFolder, const StatusFile& status) {
    // flushed: a power cut leaves the old file or the new one whole, never an empty one under its name
    writeFileReplacing(statusPath(dataFolder), status.toJson(), Durability::Flushed);
}

std::optional<StatusFile> readStatusFile(const QString& dataFolder, QString* problem) {
    QByteArray json;
    try {
        // Reading stops at kMaxBytes. Only an Error thrown while opening or reading becomes
        // problem text.
        json =
            FolderHandle::open(dataFolder).readAll(StatusFile::kFileName.toString(), StatusFile::kMaxBytes);
    } catch (const Error& error) {
        *problem = error.message();
        return std::nullopt;
    }
    return StatusFile::fromJson(json, problem);
}

}  // namespace vk
