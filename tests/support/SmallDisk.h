#pragma once

#include <QString>

namespace vk::test {

// Makes the mounts of this process its own: a mount made afterwards is seen by this process and
// its children only, and goes when they end. Fails loudly (prints why and ends the process with
// exit code 2) when the process may not do that: a test of a small file system never passes by
// not running.
void makeMountsPrivate();

// A small file system of its own (tmpfs), mounted on a folder for the life of the object, and a
// filler file that takes up whatever room it has left, as a disk does that another program fills.
// Needs makeMountsPrivate first.
class SmallDisk {
public:
    SmallDisk(QString folder, int kibibytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    const QString& folder() const { return folder_; }
    // Bytes still free.
    qint64 freeBytes() const;
    // The filler takes what is free, but keeps `leave` bytes free (in whole pages).
    void fill(qint64 leave = 0);
    // The filler goes: its room is free again.
    void empty();

private:
    QString folder_;
    QString filler_;
    bool mounted_ = false;
};

// A folder made read-only for the life of the object, for root too: bound onto itself and that
// binding remounted read-only. Needs makeMountsPrivate first.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(QString folder);
    ~ReadOnlyFolder();
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    bool mounted() const { return mounted_; }

private:
    QString folder_;
    bool mounted_ = false;
};

}  // namespace vk::test
