#pragma once

#include "platform/Errors.h"

#include <QByteArray>
#include <QString>

namespace vk::w2w {

// The journal's file cannot be written (a full disk, a quota, a failing device): the message says
// it as every file error does; the reason is the system's word for it alone.
class JournalWriteError : public FileError {
public:
    JournalWriteError(const QString& path, int error);
    // reason: in words for a log (what stands under the journal's name instead of a plain file)
    JournalWriteError(const QString& path, const QString& reason);
    const QString& reason() const { return reason_; }

private:
    QString reason_;
};

// No journal comes near this: records are small, and the file is written anew with the open ones
// only once it passes DocumentJournal::kCompactAbove.
inline constexpr qint64 kMaxJournalBytes = 1024LL * 1024 * 1024;

// The journal's file as it stands, for reading its entries; empty when there is none. Read as every
// file of the data folder is: never through a symbolic link, never from a pipe or another entry that
// is no plain file. Such an entry reads as empty too: nothing of it is the journal's, and the
// writes (JournalFile) refuse the same name, so no document is taken while it stands there, and
// the first refusal says why. A FileError when a plain file there cannot be read or is larger than
// kMaxJournalBytes: read as empty, its records would be written over.
QByteArray readJournalFile(const QString& path);

// The journal's file as a place to write: its entries end at end(), and the room after the end
// that is already the file's (blocks allocated beyond its size, or blanks written as padding) is
// kept there for what the documents in flight still have to note. Writes into that room need no
// new space on the disk; a full disk cannot stop them.
//
// Room is allocated beyond the file's size (fallocate, keeping the size) where the file system
// allows; where it does not (EOPNOTSUPP), blanks are written after the entries instead, which the
// reader passes over.
class JournalFile {
public:
    enum class Room {
        Allocated,  // blocks allocated beyond the file's size where the file system allows it
        Padding,    // blanks written after the entries
    };

    explicit JournalFile(QString path, Room room = Room::Allocated);
    ~JournalFile();
    JournalFile(const JournalFile&) = delete;
    JournalFile& operator=(const JournalFile&) = delete;

    // The file as it was read: its entries end at end (what follows is room kept).
    void readAs(qint64 end);
    qint64 end() const { return end_; }

    // Makes sure that the next bytes after the end are the file's own. Raises a FileError when the
    // disk has no room for them (or the file cannot be written).
    void keepRoom(qint64 bytes);
    // Writes the bytes at the end (flushed when durable). Raises a JournalWriteError; what was written of
    // them before the failure stays, as a line cut short.
    void write(const QByteArray& bytes, bool durable);
    // Overwrites one byte where it stands, when it is `expected`; needs no new space. False when
    // the byte is another or cannot be written.
    bool overwrite(qint64 at, char expected, char replacement);
    // Makes what was written durable. False when that fails.
    bool flush();
    // Empties the file: its room goes back to the disk.
    void empty();
    // The file was written anew by another hand (compacted): it is opened again at the next write,
    // its entries ending at end and the room after them up to size.
    void replaced(qint64 end, qint64 size);

private:
    void open();

    QString path_;
    Room room_;
    int fd_ = -1;
    qint64 end_ = 0;
    qint64 size_ = 0;           // the file's size
    qint64 roomEnd_ = 0;        // up to here the bytes are the file's own (at least its size)
    bool nameDurable_ = false;  // its folder flushed once it was opened (and perhaps made)
};

}  // namespace vk::w2w
