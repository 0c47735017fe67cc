#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>

namespace vk {

enum class Durability {
    Atomic,   // whole or not at all
    Flushed,  // whole or not at all, and on disk (its content and its name) when the call returns
};

enum class FileAccess {
    Default,    // as the platform creates files
    OwnerOnly,  // readable and writable by the owner only (files that hold a password)
};

// Writes bytes as the file at path, replacing a file of that name. The bytes go to a temporary
// file in the same folder, which is renamed into place when complete, so a reader never sees
// half a file. With Durability::Flushed the file is on disk before the rename, and the folder's
// entry after it, so that no power cut leaves the name with half a file or the old file back
// after what follows relied on the new one. A failure raises a FileError
// "Cannot create file "<path>". <reason>". beforeRename, when given, is called with the temporary
// file's path once it is complete, just before the rename; an error it raises stops the write
// (the temporary file is removed). Once beforeRename has been called, a rename that fails leaves
// the temporary file where it is, for the caller to finish.
void writeFileReplacing(const QString& path, const QByteArray& bytes, Durability durability,
                        FileAccess access = FileAccess::Default,
                        const std::function<void(const QString& temporaryPath)>& beforeRename = {});

// Writes bytes to a new temporary file beside path (hidden, ".vk-tmp-XXXXXX"), not flushed and not
// renamed: the caller makes it durable and puts it in place with renameIntoPlace. Returns its path.
// A failure raises a FileError "Cannot create file "<path>". <reason>" and leaves nothing behind.
QString writeTemporaryBeside(const QString& path, const QByteArray& bytes);

// Renames temporaryPath to path, replacing a file of that name. False with errno set when that
// fails (the temporary file then stays where it is).
bool renameIntoPlace(const QString& temporaryPath, const QString& path);

// Removes the temporary files that writeFileReplacing left in folder when a run was killed in the
// middle of a write: those last changed before `before` (the start of this run). Returns how many
// were removed.
int removeLeftoverTemporaryFiles(const QString& folder, const QDateTime& before);

// Makes everything written to every file system that holds one of the folders durable (one call
// for any number of files written before it), each file system flushed once. False when one of
// them fails (the others are flushed all the same).
bool flushFileSystemsOf(const QStringList& folders);

// Makes the folder's entries (names made, renamed or removed in it) durable. False when that fails.
bool flushFolder(const QString& folder);

// Keeps a second name for the file at path: a hard link where the file system allows it, else a
// copy. The file itself stays where it is. Raises a FileError when neither works.
void keepAlsoAs(const QString& path, const QString& otherPath);

}  // namespace vk
