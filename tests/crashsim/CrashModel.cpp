/*
 * Models what a crash at a chosen point of a recorded run leaves on disk, for crash tests. A Trace
 * is read from a text record with one event a line, numbered steps among them; a Snapshot is the
 * folder tree as it was before the run. FileSystem replays the events onto objects that keep both
 * a live and a durable state, and records for each step the effect not yet durable and the objects
 * whose flush would make it so. A Cut picks a step count and a model: cutTree replays up to it,
 * view applies the database, shm and partner rules, lookAt digests the resulting Tree, and layOut
 * also writes it into a folder. notDurableAt finds the steps whose durability on its own would
 * change that digest.
 */
#include "crashsim/CrashModel.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>
#include <utility>

namespace vk::crashsim {

namespace {

using Kind = Snapshot::Kind;
using Op = Trace::Op;
using Event = Trace::Event;

std::runtime_error failure(const QString& text) {
    return std::runtime_error(text.toStdString());
}

QByteArray encoded(const QString& path) {
    return QFile::encodeName(path);
}

// ---- reading the record

QByteArray fromField(const QByteArray& field) {
    // A lone "-" stands for empty bytes; any other field is base64, so bytes with spaces or
    // newlines fit in one space-separated field.
    return field == "-" ? QByteArray() : QByteArray::fromBase64(field);
}

// A path field: relative to the root, or outside it ("!").
QString pathField(const QByteArray& field, bool* outside) {
    *outside = field == "!";
    // "!" marks a path outside the root; the returned path is then empty and only the flag counts.
    return *outside ? QString() : QFile::decodeName(fromField(field));
}

qint64 numberField(const QByteArray& field, const QString& line) {
    // A field that is not a whole number aborts the reading, with the line quoted.
    bool ok = false;
    const qint64 value = field.toLongLong(&ok);
    if (!ok) {
        throw failure(QStringLiteral("Not a number in the record: %1").arg(line));
    }
    return value;
}

const std::map<QByteArray, std::pair<Op, int>>& operations() {
    // the operation's name, with the number of its arguments
    static const std::map<QByteArray, std::pair<Op, int>> ops = {
        {"open", {Op::Open, 5}},       {"write", {Op::Write, 5}},   {"clone", {Op::Clone, 4}},
        {"trunc", {Op::Trunc, 4}},     {"falloc", {Op::Falloc, 6}}, {"rename", {Op::Rename, 6}},
        {"unlink", {Op::Unlink, 2}},   {"mkdir", {Op::Mkdir, 4}},   {"link", {Op::Link, 4}},
        {"symlink", {Op::Symlink, 4}}, {"fsync", {Op::Fsync, 4}},   {"syncfs", {Op::Syncfs, 0}},
        {"sync", {Op::Sync, 0}},       {"chmod", {Op::Chmod, 4}},
    };
    // parseLine requires exactly 5 fields plus this count: a write line, for instance, has 10.
    return ops;
}

QString opName(Op op) {
    // A reverse lookup by scanning the map; an operation not in it shows as "?".
    for (const auto& [name, what] : operations()) {
        if (what.first == op) {
            return QString::fromLatin1(name);
        }
    }
    return QStringLiteral("?");
}

Event parseLine(const QByteArray& line) {
    // Only the first 200 bytes are quoted in errors.
    const QString shown = QString::fromLatin1(line.left(200));
    // The fields are step ("-" for an event outside the numbered steps), function, result, error
    // number and operation, then the operation's arguments.
    const QList<QByteArray> f = line.split(' ');
    if (f.size() < 5) {
        throw failure(QStringLiteral("A short line in the record: %1").arg(shown));
    }
    Event e;
    e.step = f[0] == "-" ? -1 : static_cast<int>(numberField(f[0], shown));
    e.function = f[1];
    e.result = numberField(f[2], shown);
    e.error = static_cast<int>(numberField(f[3], shown));
    const auto it = operations().find(f[4]);
    // An unknown operation or a wrong argument count rejects the line.
    if (it == operations().end() || f.size() != 5 + it->second.second) {
        throw failure(QStringLiteral("A line of the record not understood: %1").arg(shown));
    }
    e.op = it->second.first;
    const auto number = [&](int i) { return numberField(f[i], shown); };
    switch (e.op) {
        case Op::Open:
            e.path = pathField(f[5], &e.pathOutside);
            // Kept as given, "-" meaning none; open() looks for the letters U, C and T in it.
            e.how = f[6] == "-" ? QByteArray() : f[6];
            e.dev = static_cast<quint64>(number(7));
            e.ino = static_cast<quint64>(number(8));
            e.number = number(9);
            break;
        case Op::Write:
            e.path = pathField(f[5], &e.pathOutside);
            e.dev = static_cast<quint64>(number(6));
            e.ino = static_cast<quint64>(number(7));
            e.offset = number(8);
            e.data = fromField(f[9]);
            break;
        case Op::Clone:
            e.path = pathField(f[5], &e.pathOutside);
            e.dev = static_cast<quint64>(number(6));
            e.ino = static_cast<quint64>(number(7));
            e.data = fromField(f[8]);
            break;
        case Op::Trunc:
            e.path = pathField(f[5], &e.pathOutside);
            e.dev = static_cast<quint64>(number(6));
            e.ino = static_cast<quint64>(number(7));
            e.length = number(8);
            break;
        case Op::Falloc:
            e.path = pathField(f[5], &e.pathOutside);
            e.dev = static_cast<quint64>(number(6));
            e.ino = static_cast<quint64>(number(7));
            e.number = number(8);
            e.offset = number(9);
            e.length = number(10);
            break;
        case Op::Rename:
            e.path = pathField(f[5], &e.pathOutside);
            e.to = pathField(f[6], &e.toOutside);
            e.number = number(7);
            e.dev = static_cast<quint64>(number(8));
            e.ino = static_cast<quint64>(number(9));
            e.data = fromField(f[10]);
            break;
        case Op::Unlink:
            e.path = pathField(f[5], &e.pathOutside);
            e.number = number(6);
            break;
        case Op::Mkdir:
            e.path = pathField(f[5], &e.pathOutside);
            e.dev = static_cast<quint64>(number(6));
            e.ino = static_cast<quint64>(number(7));
            e.number = number(8);
            break;
        case Op::Link:
            e.path = pathField(f[5], &e.pathOutside);
            e.to = pathField(f[6], &e.toOutside);
            e.dev = static_cast<quint64>(number(7));
            e.ino = static_cast<quint64>(number(8));
            break;
        case Op::Symlink:
            e.path = pathField(f[5], &e.pathOutside);
            e.data = fromField(f[6]);
            e.dev = static_cast<quint64>(number(7));
            e.ino = static_cast<quint64>(number(8));
            break;
        case Op::Fsync:
        // Fsync and Chmod share one layout: path, device, inode and a number.
        case Op::Chmod:
            e.path = pathField(f[5], &e.pathOutside);
            e.dev = static_cast<quint64>(number(6));
            e.ino = static_cast<quint64>(number(7));
            e.number = number(8);
            break;
        case Op::Syncfs:
        case Op::Sync:
            break;
    }
    return e;
}

QString shownPath(const QString& path, bool outside) {
    return outside ? QStringLiteral("(outside)") : path;
}

// ---- the file system model

struct Object {
    // Each object has a live state (content, entries, mode) and a durable copy of each; the
    // durable copy is what the strict models lay out.
    Kind kind = Kind::File;
    QByteArray content;  // a file's bytes, a link's target
    // A file's bytes as they last became durable.
    QByteArray durable;
    QMap<QString, int> entries;  // a folder's names
    QMap<QString, int> durableEntries;
    quint32 mode = 0644;
    quint32 durableMode = 0644;
};

// One name set (object >= 0) or removed (object < 0) in a folder.
struct NameChange {
    // folder is an index into the objects; object -1 means the name is removed.
    int folder = -1;
    QString name;
    int object = -1;
};

// A step's change as it was resolved when the step ran, kept to be made durable on its own.
struct Effect {
    bool names = false;  // name changes, else a change of one object's content
    QList<NameChange> changes;
    // The file whose content changed; used only when names is false.
    int object = -1;
    Event event;         // the content change
    QSet<int> awaiting;  // the objects whose flush makes it durable: the file, or the folders
};

void zeroExtend(QByteArray& bytes, qint64 size) {
    // Pads with zero bytes up to size and never shortens.
    if (bytes.size() < size) {
        bytes.append(QByteArray(static_cast<qsizetype>(size - bytes.size()), '\0'));
    }
}

// A content change applied to bytes.
void applyContent(QByteArray& bytes, const Event& e) {
    // Ops without an effect on content leave the bytes alone.
    switch (e.op) {
        case Op::Open:  // opened with O_TRUNC
            bytes.clear();
            break;
        case Op::Write:
            // A write past the end first pads the gap with zeros. replace then overwrites up to
            // the old end and appends the rest: 4 bytes with 3 written at offset 2 gives 5 bytes.
            zeroExtend(bytes, e.offset);
            bytes.replace(static_cast<qsizetype>(e.offset),
                          std::min<qsizetype>(e.data.size(), bytes.size() - static_cast<qsizetype>(e.offset)),
                          e.data);
            break;
        case Op::Clone:
            bytes = e.data;
            break;
        case Op::Trunc:
            // The result is exactly length bytes, shortened or zero-extended.
            if (bytes.size() > e.length) {
                bytes.truncate(static_cast<qsizetype>(e.length));
            }
            zeroExtend(bytes, e.length);
            break;
        case Op::Falloc: {
            const qint64 mode = e.number;
            const qint64 end = e.offset + e.length;
            // Collapse removes the range only when it lies wholly within the file; otherwise
            // nothing changes.
            if ((mode & FALLOC_FL_COLLAPSE_RANGE) != 0) {
                if (end <= bytes.size()) {
                    bytes.remove(static_cast<qsizetype>(e.offset), static_cast<qsizetype>(e.length));
                }
            } else if ((mode & FALLOC_FL_INSERT_RANGE) != 0) {
                // Insert shifts the tail right by length zero bytes, and only from an offset
                // inside the file or at its end.
                if (e.offset <= bytes.size()) {
                    bytes.insert(static_cast<qsizetype>(e.offset),
                                 QByteArray(static_cast<qsizetype>(e.length), '\0'));
                }
            } else {
                // Punching or zeroing clears bytes up to the current end only. Without KEEP_SIZE
                // the file then grows to offset plus length: 10 bytes with offset 8 and length 4
                // gives 12 bytes.
                if ((mode & (FALLOC_FL_PUNCH_HOLE | FALLOC_FL_ZERO_RANGE)) != 0) {
                    const qint64 to = std::min<qint64>(end, bytes.size());
                    for (qint64 i = e.offset; i < to; ++i) {
                        bytes[static_cast<qsizetype>(i)] = '\0';
                    }
                }
                if ((mode & FALLOC_FL_KEEP_SIZE) == 0) {
                    zeroExtend(bytes, end);
                }
            }
            break;
        }
        default:
            break;
    }
}

class FileSystem {
public:
    explicit FileSystem(const Snapshot& initial) {
        // Object 0 is the root folder. The snapshot's entries come in path order, so a parent
        // folder is always built before its contents.
        objects_.push_back(Object{Kind::Folder, {}, {}, {}, {}, 0755, 0755});
        for (auto it = initial.entries().begin(); it != initial.entries().end(); ++it) {
            const Snapshot::Entry& entry = it.value();
            const auto [folder, name] = parentOf(it.key());
            if (folder < 0) {
                throw failure(QStringLiteral("The snapshot has no folder for %1").arg(it.key()));
            }
            // Files that share a device and inode are hard links, so a second name reuses the
            // first's object. Folders and links always get new objects.
            int id = entry.kind == Kind::File ? inodes_.value({entry.dev, entry.ino}, -1) : -1;
            if (id < 0) {
                id = newObject(entry.kind, entry.mode);
                // The initial state counts as durable.
                objects_[id].content = objects_[id].durable = entry.bytes;
                bind(entry.dev, entry.ino, id);
            }
            objects_[folder].entries.insert(name, id);
            objects_[folder].durableEntries.insert(name, id);
        }
    }

    // Replays one line of the record (a step that failed changes nothing).
    void run(const Event& e, Model model) {
        if (e.failed()) {
            return;
        }
        switch (e.op) {
            case Op::Open:
                open(e);
                break;
            case Op::Write:
            case Op::Clone:
            case Op::Trunc:
            case Op::Falloc:
                // The file is found by its inode first, falling back to its path.
                changeContent(e, objectOf(e));
                break;
            case Op::Rename:
                rename(e);
                break;
            case Op::Unlink: {
                const auto [folder, name] = parentOf(e.path);
                // A removal from an unknown folder is ignored.
                if (folder >= 0) {
                    objects_[folder].entries.remove(name);
                    changeNames(e, {{folder, name, -1}});
                }
                break;
            }
            case Op::Mkdir:
            case Op::Symlink: {
                const int id = newObject(e.op == Op::Mkdir ? Kind::Folder : Kind::Link,
                                         e.op == Op::Mkdir ? static_cast<quint32>(e.number) : 0777);
                objects_[id].content = objects_[id].durable = e.data;  // a link's target
                bind(e.dev, e.ino, id);
                addName(e, e.path, id);
                break;
            }
            case Op::Link: {
                // The link's source is found by its recorded inode, else by its path when that
                // lies inside the root.
                int id = inodes_.value({e.dev, e.ino}, -1);
                if (id < 0 && !e.pathOutside) {
                    id = resolve(e.path);
                }
                if (id >= 0) {
                    addName(e, e.to, id);
                }
                break;
            }
            case Op::Fsync:
                // Only the named object is flushed; the model decides whether name changes are
                // flushed with it.
                flush(objectOf(e), model);
                break;
            case Op::Syncfs:
            case Op::Sync:
                flushEverything();
                break;
            case Op::Chmod:
                if (const int id = objectOf(e); id >= 0) {
                    objects_[id].mode = static_cast<quint32>(e.number);
                }
                break;
        }
    }

    // The change of a step not yet durable made durable on its own.
    void keepAlone(const Effect& effect) {
        // Only this effect is written into the durable state: each name set or removed, or the
        // content change replayed onto the durable bytes. Every other pending effect stays as it
        // was.
        if (effect.names) {
            for (const NameChange& c : effect.changes) {
                if (c.object < 0) {
                    objects_[c.folder].durableEntries.remove(c.name);
                } else {
                    objects_[c.folder].durableEntries.insert(c.name, c.object);
                }
            }
        } else {
            applyContent(objects_[effect.object].durable, effect.event);
        }
    }

    // The partner took the answers visible in its folder and flushed that folder.
    QMap<QString, QByteArray> partnerTakes(const QString& folderPath, Model model) {
        // Every regular file matching *.c2s leaves the folder's live names, and its live content
        // is returned under its name. Under ProcessKill nothing is flushed; under Ordered the
        // folder flush flushes every name change as well; any other model gets a strict flush.
        QMap<QString, QByteArray> taken;
        const int folder = resolve(folderPath);
        if (folder < 0 || objects_[folder].kind != Kind::Folder) {
            return taken;
        }
        static const QRegularExpression answer(
            QRegularExpression::wildcardToRegularExpression(QStringLiteral("*.c2s")));
        // A copy, so removing entries from the folder does not disturb the loop.
        const QMap<QString, int> entries = objects_[folder].entries;
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            if (objects_[it.value()].kind == Kind::File && answer.match(it.key()).hasMatch()) {
                taken.insert(it.key(), objects_[it.value()].content);
                objects_[folder].entries.remove(it.key());
            }
        }
        if (model != Model::ProcessKill) {
            flush(folder, model == Model::Ordered ? Model::Ordered : Model::Strict);
        }
        return taken;
    }

    const std::vector<Object>& objects() const { return objects_; }
    const std::map<int, Effect>& effects() const { return effects_; }
    // Moves the effects out, leaving none behind.
    std::map<int, Effect> takeEffects() { return std::exchange(effects_, {}); }

    // Walks the live names from the root. "." or an empty path is the root itself; a missing name,
    // or a non-folder on the way, gives -1. Empty parts are skipped, so "a//b" resolves like
    // "a/b".
    int resolve(const QString& path) const {
        int at = 0;
        if (path == QLatin1String(".") || path.isEmpty()) {
            return at;
        }
        for (const QString& part : path.split(u'/', Qt::SkipEmptyParts)) {
            if (objects_[at].kind != Kind::Folder) {
                return -1;
            }
            at = objects_[at].entries.value(part, -1);
            if (at < 0) {
                return -1;
            }
        }
        return at;
    }

private:
    int newObject(Kind kind, quint32 mode) {
        // Objects are never removed, so an index stays valid for the model's whole life.
        objects_.push_back(Object{kind, {}, {}, {}, {}, mode, mode});
        return static_cast<int>(objects_.size()) - 1;
    }

    void bind(quint64 dev, quint64 ino, int id) {
        // A pair of zeros is not bound, so events recorded without an inode never alias one
        // another.
        if (dev != 0 || ino != 0) {
            inodes_.insert({dev, ino}, id);
        }
    }

    // The folder that holds path, with the name in it.
    std::pair<int, QString> parentOf(const QString& path) const {
        const qsizetype slash = path.lastIndexOf(u'/');
        // A name without a slash lies in the root; otherwise the parent is resolved, giving -1 if
        // it does not exist.
        if (slash < 0) {
            return {0, path};
        }
        return {resolve(path.left(slash)), path.mid(slash + 1)};
    }

    int objectOf(const Event& e) const {
        const int id = inodes_.value({e.dev, e.ino}, -1);
        // A bound inode wins. An outside path with no known inode gives -1 rather than resolving
        // its empty path, which would be the root.
        return id >= 0 || e.pathOutside ? id : resolve(e.path);
    }

    void open(const Event& e) {
        int id = -1;
        // U gives a file with no name, C creates and names it, and otherwise the path must exist.
        // U is tested first, so a line with both gets no name. T then empties the file through
        // changeContent.
        if (e.how.contains('U')) {
            id = newObject(Kind::File, static_cast<quint32>(e.number));
        } else if (e.how.contains('C')) {
            id = newObject(Kind::File, static_cast<quint32>(e.number));
            addName(e, e.path, id);
        } else {
            id = resolve(e.path);
            if (id < 0) {
                // A file the model does not know (made by something the record does not show): it
                // is taken as it is found, empty.
                const auto [folder, name] = parentOf(e.path);
                if (folder < 0) {
                    return;
                }
                id = newObject(Kind::File, static_cast<quint32>(e.number));
                objects_[folder].entries.insert(name, id);
                objects_[folder].durableEntries.insert(name, id);
            }
        }
        bind(e.dev, e.ino, id);
        if (e.how.contains('T')) {
            changeContent(e, id);
        }
    }

    void changeContent(const Event& e, int id) {
        // Only files change content; a missing object, a folder or a link is ignored.
        if (id < 0 || objects_[id].kind != Kind::File) {
            return;
        }
        applyContent(objects_[id].content, e);
        // An event outside the numbered steps changes the live content but leaves no effect to
        // track. Each step keys its own effect.
        if (e.step >= 0) {
            Effect effect;
            effect.object = id;
            effect.event = e;
            effect.awaiting = {id};
            effects_[e.step] = std::move(effect);
        }
    }

    void addName(const Event& e, const QString& path, int id) {
        const auto [folder, name] = parentOf(path);
        // A name in a missing folder or in a non-folder is dropped.
        if (folder < 0 || objects_[folder].kind != Kind::Folder) {
            return;
        }
        objects_[folder].entries.insert(name, id);
        changeNames(e, {{folder, name, id}});
    }

    void changeNames(const Event& e, const QList<NameChange>& changes) {
        if (e.step < 0) {
            return;
        }
        Effect effect;
        effect.names = true;
        effect.changes = changes;
        // Every folder touched must be flushed before the change counts as durable, so a rename
        // across two folders awaits both.
        for (const NameChange& c : changes) {
            effect.awaiting.insert(c.folder);
        }
        effects_[e.step] = std::move(effect);
    }

    void rename(const Event& e) {
        // A move between two outside paths does not touch the root.
        if (e.pathOutside && e.toOutside) {
            return;
        }
        if (e.pathOutside) {  // in from outside: a file with the content it had there, on disk
            const int id = newObject(Kind::File, 0644);
            objects_[id].content = objects_[id].durable = e.data;
            bind(e.dev, e.ino, id);
            addName(e, e.to, id);
            return;
        }
        const auto [from, fromName] = parentOf(e.path);
        const int id = from >= 0 ? objects_[from].entries.value(fromName, -1) : -1;
        if (id < 0) {
            return;
        }
        if (e.toOutside) {  // out of the root: gone from it
            objects_[from].entries.remove(fromName);
            changeNames(e, {{from, fromName, -1}});
            return;
        }
        const auto [to, toName] = parentOf(e.to);
        // A rename onto itself changes nothing.
        if (to < 0 || (from == to && fromName == toName)) {
            return;
        }
        // RENAME_EXCHANGE swaps the objects of the two names and needs both to exist.
        if ((e.number & RENAME_EXCHANGE) != 0) {
            const int other = objects_[to].entries.value(toName, -1);
            if (other < 0) {
                return;
            }
            objects_[from].entries.insert(fromName, other);
            objects_[to].entries.insert(toName, id);
            changeNames(e, {{from, fromName, other}, {to, toName, id}});
            return;
        }
        // A plain rename replaces any object already at the target name.
        objects_[from].entries.remove(fromName);
        objects_[to].entries.insert(toName, id);
        changeNames(e, {{from, fromName, -1}, {to, toName, id}});
    }

    // An fsync or fdatasync of one object (under Ordered, any flush also makes every name change
    // durable).
    void flush(int id, Model model) {
        if (id < 0) {
            return;
        }
        Object& object = objects_[id];
        // A folder makes its names durable and a file its bytes; either way the mode too. The
        // object then no longer holds up any effect.
        if (object.kind == Kind::Folder) {
            object.durableEntries = object.entries;
        } else {
            object.durable = object.content;
        }
        object.durableMode = object.mode;
        for (auto& [step, effect] : effects_) {
            effect.awaiting.remove(id);
        }
        if (model == Model::Ordered) {
            for (Object& o : objects_) {
                o.durableEntries = o.entries;
            }
            // Name effects are then wholly durable; content effects still wait for their own file.
            for (auto& [step, effect] : effects_) {
                if (effect.names) {
                    effect.awaiting.clear();
                }
            }
        }
    }

    void flushEverything() {
        // Everything live becomes durable and no effect awaits anything.
        for (Object& o : objects_) {
            o.durable = o.content;
            o.durableEntries = o.entries;
            o.durableMode = o.mode;
        }
        for (auto& [step, effect] : effects_) {
            effect.awaiting.clear();
        }
    }

    std::vector<Object> objects_;
    // A recorded device and inode pair, mapped to the object it names.
    QHash<QPair<quint64, quint64>, int> inodes_;
    std::map<int, Effect> effects_;  // by step
};

// ---- the laid-out tree

struct Node {
    Kind kind = Kind::File;
    // Folders carry no bytes.
    QByteArray bytes;  // a file's content, a link's target
    quint32 mode = 0644;
};
using Tree = QMap<QString, Node>;

void collect(const std::vector<Object>& objects, int folder, const QString& prefix, bool durable, Tree& tree,
             QSet<int>& visiting) {
    // Lays out a folder's names depth first under prefix, with durable or live names, bytes and
    // modes. A link's bytes come from content either way; content and durable are set together
    // when a link is made.
    if (visiting.contains(folder)) {
        return;  // a folder inside itself, by names that were never durable together
    }
    visiting.insert(folder);
    const QMap<QString, int>& entries = durable ? objects[folder].durableEntries : objects[folder].entries;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        const QString path = prefix.isEmpty() ? it.key() : prefix + u'/' + it.key();
        const Object& o = objects[it.value()];
        Node node{
            o.kind,
            o.kind == Kind::Folder ? QByteArray() : (durable && o.kind == Kind::File ? o.durable : o.content),
            durable ? o.durableMode : o.mode};
        tree.insert(path, node);
        if (o.kind == Kind::Folder) {
            collect(objects, it.value(), path, durable, tree, visiting);
        }
    }
    // Removed on the way out, so a folder reached by two names is laid out under both.
    visiting.remove(folder);
}

Tree treeOf(const FileSystem& fs, bool durable) {
    Tree tree;
    QSet<int> visiting;
    collect(fs.objects(), 0, QString(), durable, tree, visiting);
    return tree;
}

QString fileNameOf(const QString& path) {
    // The last path component; for a path without a slash lastIndexOf gives -1, so the whole path
    // is the name.
    return path.mid(path.lastIndexOf(u'/') + 1);
}

bool matchesAny(const QString& name, const QList<QRegularExpression>& patterns) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const QRegularExpression& p) { return p.match(name).hasMatch(); });
}

QList<QRegularExpression> patternsOf(const QStringList& wildcards) {
    QList<QRegularExpression> patterns;
    for (const QString& w : wildcards) {
        // Each wildcard becomes a pattern that must match the whole name.
        patterns << QRegularExpression(QRegularExpression::wildcardToRegularExpression(w));
    }
    return patterns;
}

// The partner's folder relative to the root: given so, or absolute inside the root laid out or
// inside the one of the snapshot.
QString relativePartner(const QString& partnerFolder, const QString& root, const Snapshot& initial) {
    // An empty or relative folder is relative to the root already and is only cleaned: "out/./a"
    // becomes "out/a".
    if (partnerFolder.isEmpty() || QDir::isRelativePath(partnerFolder)) {
        return QDir::cleanPath(partnerFolder);
    }
    const QString folder = QDir::cleanPath(partnerFolder);
    // The laid-out root is tried before the snapshot's; lookAt passes an empty root, so only the
    // snapshot's is tried there.
    for (const QString& r : {QDir::cleanPath(root), initial.root()}) {
        if (!r.isEmpty() && (folder == r || folder.startsWith(r + u'/'))) {
            return QDir(r).relativeFilePath(folder);
        }
    }
    throw std::invalid_argument("the partner's folder lies outside the root");
}

QByteArray digestOf(const Tree& tree, const QMap<QString, QByteArray>& taken) {
    // Each piece goes in with its length and a colon in front, so different splits of the same
    // bytes hash differently; "taken" separates the tree from the partner's answers. Modes do not
    // enter the digest.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const auto add = [&](const QByteArray& bytes) {
        hash.addData(QByteArray::number(bytes.size()) + ':');
        hash.addData(bytes);
    };
    for (auto it = tree.begin(); it != tree.end(); ++it) {
        add(it.key().toUtf8());
        // One letter per kind, indexed by the kind's enum value.
        add(QByteArray(1, "FDL"[static_cast<int>(it->kind)]));
        add(it->bytes);
    }
    hash.addData("taken");
    for (auto it = taken.begin(); it != taken.end(); ++it) {
        add(it.key().toUtf8());
        add(it.value());
    }
    return hash.result();
}

void checkCut(const Trace& trace, const Cut& cut) {
    // k may equal the number of steps, meaning the whole record replayed.
    if (cut.k < 0 || cut.k > trace.steps()) {
        throw std::invalid_argument("a cut outside the record");
    }
    if (cut.model == Model::KeptAlone && (cut.keptStep < 0 || cut.keptStep >= cut.k)) {
        throw std::invalid_argument("a kept step that is not before the cut");
    }
}

// The model's state at a cut: the record replayed up to step k.
FileSystem replay(const Snapshot& initial, const Trace& trace, int k, Model model) {
    FileSystem fs(initial);
    // Replays up to, not including, the event of step k: unnumbered events before it count and
    // step k does not, so k = 0 replays only what precedes the first step.
    const int end = trace.eventIndexOfStep(k);
    for (int i = 0; i < end; ++i) {
        fs.run(trace.events()[static_cast<std::size_t>(i)], model);
    }
    return fs;
}

// What fs leaves under a model, with the options' database, shm and partner rules.
Tree view(FileSystem fs, Model model, const LayoutOptions& options, const QString& partner,
          QMap<QString, QByteArray>* taken) {
    *taken = options.partnerFolder.isEmpty() ? QMap<QString, QByteArray>() : fs.partnerTakes(partner, model);
    // With no partner folder nothing is taken. ProcessKill lays out the live state, every other
    // model the durable state.
    Tree tree = treeOf(fs, model != Model::ProcessKill);
    const QList<QRegularExpression> database = patternsOf(options.databaseNames);
    const QList<QRegularExpression> shm = patternsOf(options.shmNames);
    // Database files are shown as they are live, also inside folders laid out durable: their
    // durable copies are dropped, then the live ones are placed where their folder exists in the
    // durable tree.
    if (model != Model::ProcessKill && !database.isEmpty()) {
        const Tree current = treeOf(fs, false);
        for (auto it = tree.begin(); it != tree.end();) {
            it = it->kind == Kind::File && matchesAny(fileNameOf(it.key()), database) ? tree.erase(it)
                                                                                      : std::next(it);
        }
        for (auto it = current.begin(); it != current.end(); ++it) {
            const qsizetype slash = it.key().lastIndexOf(u'/');
            // A missing parent gives a default Node of kind File, so the file counts as not
            // placed.
            const bool placed = slash < 0 || tree.value(it.key().left(slash)).kind == Kind::Folder;
            if (it->kind == Kind::File && matchesAny(fileNameOf(it.key()), database) && placed &&
                !tree.contains(it.key())) {
                tree.insert(it.key(), *it);
            }
        }
    }
    // Shm files are dropped under every model.
    for (auto it = tree.begin(); it != tree.end();) {
        it = matchesAny(fileNameOf(it.key()), shm) ? tree.erase(it) : std::next(it);
    }
    return tree;
}

Tree cutTree(const Snapshot& initial, const Trace& trace, const Cut& cut, const LayoutOptions& options,
             const QString& root, QMap<QString, QByteArray>* taken) {
    checkCut(trace, cut);
    FileSystem fs = replay(initial, trace, cut.k, cut.model);
    // Under KeptAlone the chosen step's effect, if it still awaits a flush, is made durable on its
    // own; the result is then laid out as under Strict.
    if (cut.model == Model::KeptAlone) {
        const auto it = fs.effects().find(cut.keptStep);
        if (it != fs.effects().end() && !it->second.awaiting.isEmpty()) {
            fs.keepAlone(it->second);
        }
    }
    const Model seen = cut.model == Model::KeptAlone ? Model::Strict : cut.model;
    return view(std::move(fs), seen, options, relativePartner(options.partnerFolder, root, initial), taken);
}

void clearFolder(const QString& root) {
    // Removes everything in root, hidden entries included; a symbolic link to a folder is removed
    // as a link and not followed.
    const QFileInfoList entries =
        QDir(root).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        const bool removed = entry.isDir() && !entry.isSymLink() ? QDir(entry.filePath()).removeRecursively()
                                                                 : QFile::remove(entry.filePath());
        if (!removed) {
            throw failure(QStringLiteral("Cannot remove %1").arg(entry.filePath()));
        }
    }
}

void writeTree(const Tree& tree, const QString& root) {
    if (!QFileInfo(root).isDir()) {
        throw failure(QStringLiteral("No folder: %1").arg(root));
    }
    clearFolder(root);
    // The tree is in path order, so each folder is made before its contents.
    for (auto it = tree.begin(); it != tree.end(); ++it) {
        const QByteArray path = encoded(root + u'/' + it.key());
        switch (it->kind) {
            case Kind::Folder:
                // Owner read, write and search are added to a folder's mode so its contents can be
                // made.
                if (::mkdir(path.constData(), static_cast<mode_t>(it->mode | 0700)) != 0) {
                    throw failure(QStringLiteral("Cannot make folder %1").arg(it.key()));
                }
                break;
            case Kind::Link:
                if (::symlink(it->bytes.constData(), path.constData()) != 0) {
                    throw failure(QStringLiteral("Cannot make link %1").arg(it.key()));
                }
                break;
            case Kind::File: {
                QFile file(QFile::decodeName(path));
                // The mode is applied after the bytes are written, so a read-only mode does not
                // stop the write.
                if (!file.open(QIODevice::WriteOnly) || file.write(it->bytes) != it->bytes.size()) {
                    throw failure(QStringLiteral("Cannot write %1").arg(it.key()));
                }
                file.close();
                ::chmod(path.constData(), static_cast<mode_t>(it->mode & 07777));
                break;
            }
        }
    }
}

void takeFolder(const QString& root, const QString& prefix, QMap<QString, Snapshot::Entry>& entries) {
    // Records every entry below root by relative path, with its mode bits, device and inode; lstat
    // keeps symbolic links as links. A folder's own entry comes before its contents.
    const QDir folder(prefix.isEmpty() ? root : root + u'/' + prefix);
    const QStringList names =
        folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        const QString relative = prefix.isEmpty() ? name : prefix + u'/' + name;
        const QString path = root + u'/' + relative;
        struct stat st {};
        if (::lstat(encoded(path).constData(), &st) != 0) {
            throw failure(QStringLiteral("Cannot look at %1").arg(path));
        }
        Snapshot::Entry entry;
        entry.mode = st.st_mode & 07777;
        entry.dev = st.st_dev;
        entry.ino = st.st_ino;
        if (S_ISDIR(st.st_mode)) {
            entry.kind = Kind::Folder;
        } else if (S_ISLNK(st.st_mode)) {
            entry.kind = Kind::Link;
            char target[4096];
            // readlink's count bounds the target, with no terminator; on failure the bytes stay
            // empty.
            const ssize_t n = ::readlink(encoded(path).constData(), target, sizeof target);
            if (n >= 0) {
                entry.bytes = QByteArray(target, n);
            }
        } else if (S_ISREG(st.st_mode)) {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) {
                throw failure(QStringLiteral("Cannot read %1").arg(path));
            }
            entry.bytes = file.readAll();
        } else {
            continue;  // sockets and pipes hold nothing that survives
        }
        entries.insert(relative, entry);
        if (entry.kind == Kind::Folder) {
            takeFolder(root, relative, entries);
        }
    }
}

}  // namespace

Snapshot Snapshot::take(const QString& root) {
    if (!QFileInfo(root).isDir()) {
        throw failure(QStringLiteral("No folder: %1").arg(root));
    }
    Snapshot s;
    // Kept absolute and cleaned; relativePartner compares absolute partner folders against it.
    s.root_ = QDir::cleanPath(QFileInfo(root).absoluteFilePath());
    takeFolder(s.root_, QString(), s.entries_);
    return s;
}

Trace Trace::read(const QString& traceFile) {
    QFile file(traceFile);
    if (!file.open(QIODevice::ReadOnly)) {
        throw failure(QStringLiteral("Cannot read the record %1").arg(traceFile));
    }
    const QByteArray all = file.readAll();
    Trace trace;
    qsizetype at = 0;
    while (at < all.size()) {
        const qsizetype end = all.indexOf('\n', at);
        if (end < 0) {
            break;  // a line the kill cut short
        }
        const QByteArray line = all.mid(at, end - at);
        at = end + 1;
        // Empty lines and lines starting with "#" are skipped.
        if (line.isEmpty() || line.startsWith('#')) {
            continue;
        }
        Event e = parseLine(line);
        // Steps must run 0, 1, 2 and so on without gaps. stepEvents_ keeps each step's index among
        // all events, unnumbered ones included.
        if (e.step >= 0) {
            if (e.step != trace.steps()) {
                throw failure(QStringLiteral("Step %1 where step %2 was due in %3")
                                  .arg(e.step)
                                  .arg(trace.steps())
                                  .arg(traceFile));
            }
            trace.stepEvents_.push_back(static_cast<int>(trace.events_.size()));
        }
        trace.events_.push_back(std::move(e));
    }
    return trace;
}

int Trace::eventIndexOfStep(int k) const {
    // Any k at or past the step count maps to the end of the events, so unnumbered events after
    // the last step are replayed too.
    return k >= steps() ? static_cast<int>(events_.size()) : stepEvents_.at(static_cast<std::size_t>(k));
}

QString Trace::describe(int k) const {
    const Event& e = step(k);
    QString what;
    // A nonzero number shows an unlink as rmdir and an fsync as fdatasync. A chmod mode is shown
    // as four octal digits: 420 shows as 0644.
    switch (e.op) {
        case Op::Open:
            what = QStringLiteral("open %1 [%2]").arg(e.path, QString::fromLatin1(e.how));
            break;
        case Op::Write:
            what = QStringLiteral("write %1 @%2 +%3").arg(e.path).arg(e.offset).arg(e.data.size());
            break;
        case Op::Clone:
            what = QStringLiteral("clone %1 =%2").arg(e.path).arg(e.data.size());
            break;
        case Op::Trunc:
            what = QStringLiteral("truncate %1 to %2").arg(e.path).arg(e.length);
            break;
        case Op::Falloc:
            what = QStringLiteral("fallocate %1 mode %2 @%3 +%4")
                       .arg(e.path)
                       .arg(e.number)
                       .arg(e.offset)
                       .arg(e.length);
            break;
        case Op::Rename:
            what = QStringLiteral("rename %1 -> %2")
                       .arg(shownPath(e.path, e.pathOutside), shownPath(e.to, e.toOutside));
            break;
        case Op::Unlink:
            what = QStringLiteral("%1 %2").arg(
                e.number != 0 ? QStringLiteral("rmdir") : QStringLiteral("unlink"), e.path);
            break;
        case Op::Mkdir:
            what = QStringLiteral("mkdir %1").arg(e.path);
            break;
        case Op::Link:
            what = QStringLiteral("link %1 -> %2").arg(shownPath(e.path, e.pathOutside), e.to);
            break;
        case Op::Symlink:
            what = QStringLiteral("symlink %1 -> %2").arg(e.path, QFile::decodeName(e.data));
            break;
        case Op::Fsync:
            what = QStringLiteral("%1 %2").arg(
                e.number != 0 ? QStringLiteral("fdatasync") : QStringLiteral("fsync"), e.path);
            break;
        case Op::Syncfs:
        case Op::Sync:
            what = opName(e.op);
            break;
        case Op::Chmod:
            what = QStringLiteral("chmod %1 %2").arg(e.path).arg(e.number, 4, 8, QChar(u'0'));
            break;
    }
    QString text = QStringLiteral("%1 %2: %3").arg(k).arg(QString::fromLatin1(e.function), what);
    // A failed step gets the system's text for its error number.
    if (e.failed()) {
        text += QStringLiteral(" (failed: %1)").arg(QString::fromLocal8Bit(std::strerror(e.error)));
    }
    return text;
}

Layout lookAt(const Snapshot& initial, const Trace& trace, const Cut& cut, const LayoutOptions& options) {
    Layout layout;
    // Nothing touches the disk; the partner folder must then be relative or inside the snapshot's
    // root.
    const Tree tree = cutTree(initial, trace, cut, options, QString(), &layout.taken);
    layout.digest = digestOf(tree, layout.taken);
    return layout;
}

Layout layOut(const Snapshot& initial, const Trace& trace, const Cut& cut, const QString& root,
              const LayoutOptions& options) {
    Layout layout;
    // The same digest as lookAt for the same cut, and the tree is written into root, replacing
    // what was there.
    const Tree tree = cutTree(initial, trace, cut, options, root, &layout.taken);
    layout.digest = digestOf(tree, layout.taken);
    writeTree(tree, root);
    return layout;
}

std::vector<int> notDurableAt(const Snapshot& initial, const Trace& trace, int k,
                              const LayoutOptions& options) {
    // Replays once under Strict. For each step whose effect still awaits a flush, a copy of the
    // model keeps that effect alone and its digest is compared with the plain strict one; the
    // steps whose digests differ are returned in step order.
    checkCut(trace, {k, Model::Strict, -1});
    FileSystem fs = replay(initial, trace, k, Model::Strict);
    const std::map<int, Effect> effects = fs.takeEffects();  // not copied with each trial below
    const QString partner = relativePartner(options.partnerFolder, QString(), initial);
    QMap<QString, QByteArray> taken;
    // view takes the model by value, so the partner's taking leaves fs as it was for the trials
    // below.
    const QByteArray strict = digestOf(view(fs, Model::Strict, options, partner, &taken), taken);
    std::vector<int> candidates;
    for (const auto& [step, effect] : effects) {
        if (effect.awaiting.isEmpty()) {
            continue;
        }
        FileSystem kept = fs;
        kept.keepAlone(effect);
        // taken is overwritten by each view before it is digested.
        if (digestOf(view(std::move(kept), Model::Strict, options, partner, &taken), taken) != strict) {
            candidates.push_back(step);
        }
    }
    return candidates;
}

}  // namespace vk::crashsim
