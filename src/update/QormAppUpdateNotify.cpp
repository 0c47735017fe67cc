#include "update/QormAppUpdateNotify.h"

#include "platform/WindowPlacement.h"
#include "update/QormAppUpdateDownload.h"
#include "update/UpdateArt.h"
#include "update/UpdateDownload.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QWindow>

namespace vk {

void TQormAppUpdateNotifyBox::Pump::processPendingMessages() {
    QCoreApplication::processEvents();
}

TQormAppUpdateNotifyBox::TQormAppUpdateNotifyBox(UpdateEnvironment& environment)
    : HttpCli1(pump_), env_(environment) {
    HttpCli1.terminationRequested = env_.terminationRequested;
    setWindowTitle(QStringLiteral("Nieuwe versie is beschikbaar"));
    setFixedSize(690, 313);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    // Waited for in exec() as a modal window is, and marked modal for the window manager, which
    // places it as it places any modal dialog; but modal to its parent window only, and it has none:
    // it blocks no other window. The tray icon and its menu ("Update" brings this window or its
    // download window to the front, "Details", "Sluiten") and the main window stay in reach.
    setWindowModality(Qt::WindowModal);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setAutoFillBackground(true);
    QFont design(QStringLiteral("Arial"));
    design.setPixelSize(13);
    setFont(design);

    Image1 = decorativeStrip(this, 216);
    ReadmeMemo = new QPlainTextEdit(this);
    ReadmeMemo->setGeometry(8, 8, 461, 257);
    ReadmeMemo->setReadOnly(true);
    // long lines of the read-me wrap at the box's width: it has no horizontal scroll bar
    ReadmeMemo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    ReadmeMemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ReadmeMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QPalette cream = ReadmeMemo->palette();
    cream.setColor(QPalette::Base, QColor(0xff, 0xfb, 0xf0));
    ReadmeMemo->setPalette(cream);
    DownloadButton = new QPushButton(QStringLiteral("Download en installeer"), this);
    DownloadButton->setGeometry(7, 278, 229, 25);
    OpenWebPageButton = new QPushButton(QStringLiteral("Open webpagina"), this);
    OpenWebPageButton->setGeometry(249, 278, 131, 25);
    OKButton = new QPushButton(QStringLiteral("OK"), this);
    OKButton->setGeometry(395, 278, 74, 25);
    OKButton->setDefault(true);  // Enter; Esc closes a dialog as well
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
    const auto guarded = [this](void (TQormAppUpdateNotifyBox::*handler)()) {
        return [this, handler] {
            try {
                (this->*handler)();
            } catch (const std::exception& error) {
                env_.errors.handleException(error);
            }
        };
    };
    connect(DownloadButton, &QPushButton::clicked, this,
            guarded(&TQormAppUpdateNotifyBox::DownloadButtonClick));
    connect(OpenWebPageButton, &QPushButton::clicked, this,
            guarded(&TQormAppUpdateNotifyBox::OpenWebPageButtonClick));
}

TQormAppUpdateNotifyBox::~TQormAppUpdateNotifyBox() = default;

QString TQormAppUpdateNotifyBox::FormatFileSize(qint64 bytes) const {
    return vk::FormatFileSize(bytes, fileSizeUnit);
}

QString TQormAppUpdateNotifyBox::FileNameFromURL(const QString& url) {
    return vk::FileNameFromURL(url);
}

void TQormAppUpdateNotifyBox::OpenWebPageButtonClick() {
    if (env_.openUrl) {
        env_.openUrl(manifest.UpdatePageURL);
    }
}

void TQormAppUpdateNotifyBox::bringToFront() {
    QWidget* front =
        download_ != nullptr && download_->isVisible() ? static_cast<QWidget*>(download_.get()) : this;
    if (front->isVisible()) {
        front->raise();
        front->activateWindow();
    }
}

// The whole window, frame included, stands in the middle of the screen, as the main window does.
// The frame is the window manager's, known only once it has framed the window, a moment after it is
// shown; until then the frame of another framed window of the program (the main window) stands in
// for it, and the window is centred again when its own frame is first known. The window is placed
// by its client area, which the window manager puts where it is asked to (static gravity): no
// guess of Qt's about the frame (QDialog's own placement takes a title bar of 40 pixels when it
// knows none, which left the window 29 pixels above the middle) comes into it.
void TQormAppUpdateNotifyBox::centreOnScreen() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return;
    }
    QMargins frame = windowHandle() != nullptr ? windowHandle()->frameMargins() : QMargins();
    awaitingFrame_ = frame.isNull();
    if (awaitingFrame_) {
        for (const QWindow* other : QGuiApplication::topLevelWindows()) {
            if (other != windowHandle() && other->isVisible() && !other->frameMargins().isNull()) {
                frame = other->frameMargins();
                break;
            }
        }
    }
    const QPoint frameCorner = centredFramePosition(screen->availableGeometry(), size(), frame);
    setGeometry(QRect(frameCorner + QPoint(frame.left(), frame.top()), size()));
}

void TQormAppUpdateNotifyBox::setVisible(bool visible) {
    // placed before QDialog shows it: a window that was moved keeps its place
    if (visible && !isVisible()) {
        centreOnScreen();
    }
    QDialog::setVisible(visible);
}

void TQormAppUpdateNotifyBox::moveEvent(QMoveEvent* event) {
    QDialog::moveEvent(event);
    if (awaitingFrame_ && windowHandle() != nullptr && !windowHandle()->frameMargins().isNull()) {
        centreOnScreen();
    }
}

void TQormAppUpdateNotifyBox::reject() {
    // an application that ends closes its windows first, and ends only when they have closed
    if (!downloadBegun_ || env_.ending()) {
        QDialog::reject();
    }
}

void TQormAppUpdateNotifyBox::DownloadButtonClick() {
    // The running download's transfer waits further down the stack: a second one would pull its
    // window away from under it.
    if (downloadBegun_) {
        bringToFront();
        return;
    }
    downloadBegun_ = true;
    // They stay off: after the download the window closes.
    for (QPushButton* button : {DownloadButton, OpenWebPageButton, OKButton}) {
        button->setEnabled(false);
    }
    download_ = std::make_unique<TQormAppUpdateDownloadBox>(
        env_, pump_, [this](qint64 n) { return FormatFileSize(n); }, this);
    download_->setFont(font());
    // The notification window closes once this handler has returned, whatever happens below.
    const auto closeAfterwards = qScopeGuard([this] {
        download_.reset();
        QMetaObject::invokeMethod(this, &QDialog::accept, Qt::QueuedConnection);
    });
    UpdateDownload(env_, *download_, HttpCli1).run(manifest, hashType);
}

}  // namespace vk
