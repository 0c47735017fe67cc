#pragma once

// What a kill or a power cut in the middle of a program's run leaves on disk, worked out from the
// record that vk_crashsim (CrashSimPreload.cpp, which also describes the record's format) made of
// its file calls under one folder, the root.
//
// Use: take a Snapshot of the root, run the program under the library (LD_PRELOAD) with
// VK_CRASHSIM_ROOT set to the root and VK_CRASHSIM_TRACE to a file outside it, read the Trace, and
// lay out a Cut: any step k under any Model. The snapshot must be taken just before the run, on the
// same files: the record names files by their inode, and the snapshot ties inodes to paths.
//
// The model works on inodes: a namespace (folder object -> name -> object) and objects, each with
// its current content and its durable content, and each folder with its current and its durable
// entries. Writes and truncations change an object (a descriptor keeps its object after a rename
// or unlink); renames, unlinks and links change names. A creation starts a new object, with empty
// durable content, even where an inode number comes back after an unlink. A step that failed
// changes nothing. A file's permission bits (chmod) are durable as of its last flush, like its
// content; a chmod alone is never a KeptAlone candidate. Memory-mapped writes are not in the record (SQLite's
// -shm).

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <vector>

namespace vk::crashsim {

// The tree under root before the run: every file's bytes and every folder, all durable.
class Snapshot {
public:
    enum class Kind { File, Folder, Link };
    struct Entry {
        Kind kind = Kind::File;
        QByteArray bytes;  // a file's content, or a link's target
        quint32 mode = 0644;
        quint64 dev = 0;
        quint64 ino = 0;
    };

    // Raises std::runtime_error when root cannot be read.
    static Snapshot take(const QString& root);
    // By path relative to the root ("a/b"); a folder's path comes before those inside it.
    const QMap<QString, Entry>& entries() const { return entries_; }
    // The folder it was taken of, absolute.
    const QString& root() const { return root_; }

private:
    QString root_;
    QMap<QString, Entry> entries_;
};

// The record of one run, parsed.
class Trace {
public:
    enum class Op {
        Open,
        Write,
        Clone,
        Trunc,
        Falloc,
        Rename,
        Unlink,
        Mkdir,
        Link,
        Symlink,
        Fsync,
        Syncfs,
        Sync,
        Chmod
    };
    // One line of the record. Paths are relative to the root; outside it they are empty with
    // outside set.
    struct Event {
        int step = -1;  // -1: an informational line, no step
        QByteArray function;
        qint64 result = 0;
        int error = 0;
        Op op = Op::Open;
        QString
            path;  // open, write, clone, trunc, falloc, unlink, mkdir, symlink, fsync; rename and link: from
        bool pathOutside = false;
        QString to;  // rename, link
        bool toOutside = false;
        QByteArray how;  // open: C created, T truncated, U unnamed (O_TMPFILE), A append
        quint64 dev = 0;
        quint64 ino = 0;
        qint64 offset = 0;  // write, falloc
        qint64 length = 0;  // trunc, falloc
        qint64 number = 0;  // open, mkdir, chmod: mode; rename: flags; falloc: mode; unlink: 1 for a
                            // folder; fsync: 1 for fdatasync
        QByteArray data;    // write, clone: the bytes; rename: the content of a file from outside;
                            // symlink: the target

        bool failed() const { return result < 0; }
    };

    // Raises std::runtime_error when the file cannot be read or a line cannot be understood.
    static Trace read(const QString& traceFile);

    int steps() const { return static_cast<int>(stepEvents_.size()); }
    // "12 rename W2W/C2S/.vk-tmp-Ab12Cd -> W2W/C2S/4711.c2s", with the function and its error when
    // it failed.
    QString describe(int step) const;
    const Event& step(int step) const { return events_.at(stepEvents_.at(step)); }
    // Every line, steps and informational ones, in the order of the record.
    const std::vector<Event>& events() const { return events_; }
    // The position in events() of step k (events().size() for k == steps()).
    int eventIndexOfStep(int k) const;

private:
    std::vector<Event> events_;
    std::vector<int> stepEvents_;
};

enum class Model {
    ProcessKill,  // a kill -9: every step before k happened (the page cache survives)
    Strict,       // a power cut: each file's content as of its last fsync/fdatasync (or syncfs/sync) — a
                  // file never flushed is empty (its name may survive); each folder's entries as of its
                  // last fsync of that folder or syncfs/sync
    Ordered,      // as Strict, but any flush (fsync/fdatasync/syncfs of anything) also makes every earlier
                  // namespace step (create, rename, unlink, link, mkdir, rmdir) on the whole file system
                  // durable
    KeptAlone,    // as Strict, plus one step that was not yet durable at the cut (keptStep) made durable
                  // alone, the rest lost: a later step surviving an earlier one is what a missing flush
                  // allows
};

// A cut before step k (0 <= k <= steps(): k == steps() is the end of the run).
struct Cut {
    int k = 0;
    Model model = Model::Strict;
    int keptStep = -1;  // KeptAlone: a step before k that was not durable at k
};

struct LayoutOptions {
    // File names (wildcards, matched on the file name) that are laid out as ProcessKill whatever the
    // model: the embedded database (planning.db, planning.db-wal, planning.db-journal) keeps what its
    // own commits left. Names matching shmNames (planning.db-shm) are left out altogether.
    QStringList databaseNames, shmNames;
    // The partner's end of an outbound folder (relative to the root, or absolute inside the root laid
    // out or the snapshot's): when set,
    // the partner took every answer (*.c2s, a regular file) visible in that folder in the ProcessKill
    // view at the cut, and then flushed that folder (an fsync of the folder: every earlier entry
    // change in it durable, the content of other files not; under Ordered, like any flush, it makes
    // every earlier namespace step durable). The taken answers are returned (name -> bytes) and are
    // absent from the layout.
    QString partnerFolder;
};

struct Layout {
    QMap<QString, QByteArray> taken;
    // Of the laid-out tree (names, kinds, bytes, link targets) and the taken answers: equal digests,
    // equal states.
    QByteArray digest;
};

// Replaces the contents of root (everything under it is removed first) with what the cut leaves.
// Files get the mode they were created with; links are laid out as links. Raises
// std::invalid_argument for a cut outside the trace (or a KeptAlone cut whose keptStep is not
// before k) and std::runtime_error when root cannot be written.
Layout layOut(const Snapshot& initial, const Trace& trace, const Cut& cut, const QString& root,
              const LayoutOptions& options);

// The same without touching the disk: the digest and the taken answers of what the cut leaves.
Layout lookAt(const Snapshot& initial, const Trace& trace, const Cut& cut, const LayoutOptions& options);

// The steps before k that were not durable at k (under Strict) and whose keeping alone gives a
// different layout than Strict at k: the candidates for KeptAlone, in step order.
std::vector<int> notDurableAt(const Snapshot& initial, const Trace& trace, int k,
                              const LayoutOptions& options);

}  // namespace vk::crashsim
