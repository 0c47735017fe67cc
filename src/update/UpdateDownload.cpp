#include "update/UpdateDownload.h"

#include "platform/Errors.h"
#include "platform/Paths.h"
#include "update/UpdateNote.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <exception>

namespace vk {

QString updaterProgram(const QString& programFile) {
    // beside the program file, also when the run's data folder is another one (--folder)
    const QString folder = QDir::toNativeSeparators(QFileInfo(programFile).absolutePath());
#ifdef Q_OS_WIN
    return joinPath(folder, QStringLiteral("VeloraUpdater.exe"));
#else
    return joinPath(folder, QStringLiteral("VeloraUpdater"));
#endif
}

qint32 UpdateDownload::GetRemoteFileSize(HttpTransfer& client, const QString& url) {
    progress_.showStatus(QStringLiteral("Zoek naar bestandsinformatie"));
    try {
        client.Head(url);
    } catch (const std::exception&) {
        return 0;
    }
    return announcedSize(client.RcvdHeader);
}

void UpdateDownload::run(const UpdateManifest& manifest, HashType hashType) {
    HttpTransfer& http = progress_.transfer();
    bool success = true;
    const QString downloads = env_.programFolder + QStringLiteral("TempDownloads");
    // the local name comes from the URL's path alone: nothing is written outside TempDownloads
    const std::optional<QString> name = downloadFileName(manifest.DownloadFileURL);
    if (!name) {
        throw FileError(QStringLiteral("Het adres \"%1\" noemt geen bruikbare bestandsnaam voor de download")
                            .arg(manifest.DownloadFileURL));
    }
    const QString target = QDir::toNativeSeparators(downloads + u'/' + *name);
    http.Proxy = connection_.Proxy;
    http.ProxyPort = connection_.ProxyPort;
    http.CaFile = connection_.CaFile;
    // A fresh file of our own: whatever stands under the name (an earlier download, or a link that
    // would lead the program somewhere outside TempDownloads) goes first, and the new file is
    // created only where nothing is. Unbuffered, so that a write that fails (a full disk) fails
    // while the transfer runs, where it stops it, not unseen in a flush afterwards.
    QFile file(target);
    const bool folderThere = QFileInfo(downloads).isDir();
    if (folderThere) {
        QFile::remove(target);
    }
    if (!folderThere || !file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
        throw FileError(
            QStringLiteral("Cannot create file \"%1\". %2")
                .arg(target, folderThere ? file.errorString() : QStringLiteral("De map bestaat niet")));
    }
    progress_.showFile(*name);
    const qint32 size = GetRemoteFileSize(http, manifest.DownloadFileURL);
    progress_.showSize(size);
    progress_.showStatus(
        http.Proxy.isEmpty()
            ? QStringLiteral("Download bestand")
            : QStringLiteral("Download bestand via proxy server (%1:%2)").arg(http.Proxy, http.ProxyPort));
    if (size <= 0) {
        return;  // no usable size: the empty file stays, nothing is shown
    }
    progress_.showTransferBegins();

    // Whatever ends the transfer, the steps after it run; an error of another kind (a body that
    // cannot be written among them) then goes on to the general error handler.
    std::exception_ptr otherError;
    try {
        http.Get(manifest.DownloadFileURL, file);
        // Only a 2xx answer is the program: an error page (401, 407) must not replace it.
        if (http.StatusCode < 200 || http.StatusCode > 299) {
            throw HttpError(http.StatusCode, http.ReasonPhrase);
        }
        progress_.showReceived(file.size());
    } catch (const HttpError& failed) {
        progress_.showStatus(QStringLiteral("Mislukt: %1 %2").arg(failed.status()).arg(failed.reason()));
        success = false;
    } catch (...) {
        otherError = std::current_exception();
        success = false;
    }
    if (!progress_.endTransfer()) {
        success = false;  // cancelled
    }
    file.close();
    if (success && hashType != HashType::None) {
        const QString expected = hashType == HashType::CRC32 ? manifest.CRC32Hash
                                 : hashType == HashType::MD5 ? manifest.MD5Hash
                                                             : manifest.SHA1Hash;
        if (fileDigest(target, hashType) != expected) {
            success = false;
            env_.boxes.show({QStringLiteral("Vindo Velora\u00ae fout"),
                             QStringLiteral("De download is beschadigd."), MessageBoxRequest::Icon::Error,
                             MessageBoxRequest::Buttons::Ok});
        }
    }
    if (success) {
        handOver(target);
    } else {
        QFile::remove(target);
    }
    if (otherError) {
        std::rethrow_exception(otherError);
    }
}

void UpdateDownload::handOver(const QString& target) {
    // Ending the link without an updater that takes over would leave it down until someone
    // notices: without one, or without the note it needs to start the link again, the link stays.
    const QString updater = updaterProgram(env_.programFile);
    if (!QFileInfo(updater).isExecutable()) {
        QFile::remove(target);
        throw FileError(
            QStringLiteral("Het updateprogramma %1 ontbreekt; de update is niet ge\u00efnstalleerd en de "
                           "koppeling blijft draaien")
                .arg(updater));
    }
    try {
        writeUpdateNote(updateNotePath(QFileInfo(target).absolutePath()),
                        {env_.programFile, env_.programArguments, QDir::currentPath()});
    } catch (const FileError&) {
        QFile::remove(target);
        throw;
    }
    try {
        env_.boxes.show({QStringLiteral("Vindo Velora\u00ae informatie"),
                         QStringLiteral("Vindo Velora\u00ae LiveUpdate gaat nu starten"),
                         MessageBoxRequest::Icon::Information, MessageBoxRequest::Buttons::Ok});
        if (env_.requestTermination) {
            env_.requestTermination();
        }
        if (env_.startProgram) {
            env_.startProgram(updater, u'\'' + target + u'\'');
        }
    } catch (...) {
        // the program ends all the same; an updater that does not start is not reported
    }
}

}  // namespace vk
