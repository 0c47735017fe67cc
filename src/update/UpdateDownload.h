#pragma once

#include "update/HttpTransfer.h"
#include "update/UpdateEnvironment.h"
#include "update/UpdateFormats.h"

#include <QString>

namespace vk {

// What a download shows on its way, and whether it was cancelled: the download window answers it.
class DownloadProgress {
public:
    virtual ~DownloadProgress() = default;
    // The transfer that fetches the file; its data moves the progress as it comes.
    virtual HttpTransfer& transfer() = 0;
    virtual void showFile(const QString& name) = 0;
    virtual void showStatus(const QString& text) = 0;
    // The size is known (0: none the server announced); the transfer can be cancelled from now on.
    virtual void showSize(qint32 size) = 0;
    // The transfer begins: its clock starts and the window comes up.
    virtual void showTransferBegins() = 0;
    virtual void showReceived(qint64 bytes) = 0;
    // The transfer has ended, however: false when it was cancelled meanwhile.
    virtual bool endTransfer() = 0;
};

// One download of a new version into <program folder>/TempDownloads, checked, and handed over to the
// updater beside the program, which installs it once the link has ended. No window of its own: the
// notification window drives it, the download window shows it.
class UpdateDownload {
public:
    // connection: the proxy and certificates of the check, which the download uses too
    UpdateDownload(UpdateEnvironment& environment, DownloadProgress& progress, const HttpTransfer& connection)
        : env_(environment), progress_(progress), connection_(connection) {}

    // Fetches the manifest's file and hands it over. A FileError when no file can be made for it or
    // it cannot be handed over; an HTTP failure is shown and ends the download; a cancelled, failed
    // or damaged download is removed. Errors of other kinds come through once the file is removed.
    void run(const UpdateManifest& manifest, HashType hashType);

private:
    // The size the server announces for the client's url; 0 when none.
    qint32 GetRemoteFileSize(HttpTransfer& client, const QString& url);
    // The download goes to the updater, with a note for it; the link then ends.
    void handOver(const QString& target);

    UpdateEnvironment& env_;
    DownloadProgress& progress_;
    const HttpTransfer& connection_;
};

}  // namespace vk
