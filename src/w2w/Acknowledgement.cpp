/*
 * Builds an acknowledgement's lines for a document kind and id, joins them with CR LF, encodes
 * them in the ANSI code page and writes them into the outbound folder under the acknowledgement
 * name of the inbound file. writeAcknowledgementFile puts the file in place atomically in one
 * call. writeAcknowledgementTemporary leaves a temporary file beside that place and returns its
 * path for the caller to rename. Both clear and refill the caller's lines first, so the list holds
 * only this answer afterwards.
 */
#include "w2w/Acknowledgement.h"

#include "platform/AnsiCodePage.h"
#include "platform/FileReplace.h"
#include "platform/Paths.h"
#include "w2w/W2WFormat.h"

namespace vk::w2w {

QString joinLines(const QStringList& lines) {
    QString text;
    for (const QString& line : lines) {
        text += line;
        // Every line ends in CR LF, the last one too: {"a","b"} gives "a\r\nb\r\n", and an empty
        // list gives an empty text.
        text += u"\r\n";
    }
    return text;
}

QString acknowledgementPath(const QString& outboundFolder, const QString& inboundName) {
    return joinPath(outboundFolder, acknowledgementFileName(inboundName));
}

void writeAcknowledgementFile(QStringList& lines, const QString& outboundFolder, const QString& inboundName,
                              const QString& kind, const QString& id,
                              const std::function<void(const QString& temporaryPath)>& beforeRename) {
    lines.clear();
    lines << acknowledgementLines(kind, id);
    // Atomic, so that the partner never reads half an answer; not flushed, since the order it
    // answers is already safe in the database or refused.
    writeFileReplacing(acknowledgementPath(outboundFolder, inboundName), ansi::encode(joinLines(lines)),
                       Durability::Atomic, FileAccess::Default, beforeRename);
}

}  // namespace vk::w2w

namespace vk::w2w {

QString writeAcknowledgementTemporary(QStringList& lines, const QString& outboundFolder,
                                      const QString& inboundName, const QString& kind, const QString& id) {
    lines.clear();
    lines << acknowledgementLines(kind, id);
    return writeTemporaryBeside(acknowledgementPath(outboundFolder, inboundName),
                                ansi::encode(joinLines(lines)));
}

}  // namespace vk::w2w
