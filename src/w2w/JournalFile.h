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
    const QString& reason() const { return reason_; }

private:
    QString reason_;
};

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
    qint64 size_ = 0;     // the file's size
    qint64 roomEnd_ = 0;  // up to here the bytes are the file's own (at least its size)
};

}  // namespace vk::w2w
