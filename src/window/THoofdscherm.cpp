#include "window/THoofdscherm.h"

#include "monitor/Liveness.h"
#include "planning/ConnectionTest.h"
#include "platform/Errors.h"
#include "platform/FileDescriptor.h"
#include "platform/FolderHandle.h"
#include "platform/WindowPlacement.h"
#include "process/LinkApplication.h"
#include "ui_Hoofdscherm.h"
#include "w2w/LinkStateText.h"
#include "window/AppIcon.h"
#include "window/StateMark.h"

#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QWindow>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <limits>

namespace vk {

namespace {

// The longest beginning of the text, cut after a whole word, that fits the width.
QString fittedAtWord(const QFontMetrics& metrics, const QString& text, int width) {
    for (qsizetype limit = text.size(); limit > 0;) {
        const QString fitted = cutAtWord(text, limit);
        if (metrics.horizontalAdvance(fitted) <= width) {
            return fitted;
        }
        limit = std::min(limit, fitted.size()) - 1;
    }
    return {};
}

std::unique_ptr<Ui::Hoofdscherm> buildForm(QWidget* window) {
    auto ui = std::make_unique<Ui::Hoofdscherm>();
    ui->setupUi(window);
    return ui;
}

// A copy of the program file as name in folder, with the program's permissions; whatever stood
// under that name goes first (a link as the link, never what it points at).
void copyProgramInto(const FolderHandle& folder, const QString& name, const QString& programFile) {
    const FileDescriptor program(::open(QFile::encodeName(programFile).constData(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!program.isOpen() || ::fstat(program.get(), &st) != 0) {
        const int error = errno;
        throw FolderFileError(QStringLiteral("Het bestand kan niet geopend worden: %1: %2")
                                  .arg(programFile, systemErrorText(error)),
                              systemErrorText(error), error);
    }
    folder.remove(name);
    const FileDescriptor copy = folder.createNew(name);
    static_cast<void>(::fchmod(copy.get(), st.st_mode & 0777));
    try {
        readInChunks(
            program.get(), std::numeric_limits<qint64>::max(), programFile, [&](QByteArrayView piece) {
                if (!writeAll(copy.get(), piece.data(), static_cast<std::size_t>(piece.size()))) {
                    const int error = errno;
                    throw FolderFileError(QStringLiteral("Het bestand kan niet geschreven worden: %1: %2")
                                              .arg(folder.pathOf(name), systemErrorText(error)),
                                          systemErrorText(error), error);
                }
            });
    } catch (const FolderFileError&) {
        folder.remove(name);  // half a copy is no copy
        throw;
    }
}

}  // namespace

THoofdscherm::THoofdscherm(WindowEnvironment environment)
    : createdAt_(QDateTime::currentDateTime()),
      env_(std::move(environment)),
      ui_(buildForm(this)),
      settings_(std::make_unique<WindowSettings>(*this)),
      storage_(env_.programFolder + SettingsStorage::kFileName.toString(), env_.clock),
      log_(std::make_unique<PlainTextLog>(*ui_->Logboek)),
      packet_(std::make_unique<PlainTextPacket>(*ui_->LP)),
      assembly_(std::make_unique<LinkAssembly>(
          LinkAssembly::Ports{env_.programFolder, *settings_, *log_, *packet_, &errors_, pump_, env_.clock},
          [this] { runCycle(); })),
      updateEnv_{env_.programFolder,
                 env_.programFile,
                 env_.boxes,
                 errors_,
                 [this](const QString& url) { openWebPage(url); },
                 env_.startProgram,
                 [this] { Q_EMIT endRequested(); },
                 &LinkApplication::quitRequested,
                 QCoreApplication::arguments().mid(1)},
      update_(std::make_unique<TQormAppUpdate>(updateEnv_)) {
    update_->UpdateFileURL = defaultUpdateFileURL();
    update_->UpdatePageURL = defaultUpdatePageURL();
    updateAction = [this] { runUpdateAction(); };
    LinkApplication::setExceptionHandler(
        [this](const std::exception& error) { ApplicationEvents1Exception(error); });
    // A dialog frame with a title bar and a close box; neither minimise nor maximise, fixed size.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(801, 459);
    setWindowIcon(applicationIcon());
    caption_ = kTitle.toString();
    setWindowTitle(caption_);
    designFonts();
    designTexts();
    settings_->resetToDefaults();
    designFolderField(Setting::w2wInkomende);
    designFolderField(Setting::w2wUitgaande);
    designPageControl();
    designViews();
    designTrayMenu();
    designTrayIcon();
    wireHandlers();

    loadProblem_ = storage_.LoadSettingsFile();
    runGuarded([this] { FormCreate(); });
    if (loadProblem_) {
        assembly_->say(*loadProblem_);
    }
    assembly_->watch(update_->Version, [this] { return settings_->checked(Setting::Automatisch); });
    assembly_->monitor().shown = [this](const w2w::LinkState& state, const QString& line) {
        showState(state, line);
    };
    assembly_->monitor().notice = [this](const AttentionNotice& notice) { showNotice(notice); };
}

THoofdscherm::~THoofdscherm() {
    endProgram();
}

void THoofdscherm::wireHandlers() {
    const auto onClick = [this](QAbstractButton* button, void (THoofdscherm::*handler)()) {
        connect(button, &QAbstractButton::clicked, this,
                [this, handler] { runGuarded([&] { (this->*handler)(); }); });
    };
    onClick(ui_->Button1, &THoofdscherm::Button1Click);
    onClick(ui_->Button3, &THoofdscherm::Button3Click);
    onClick(ui_->Button4, &THoofdscherm::Button4Click);
    onClick(ui_->Button5, &THoofdscherm::Button5Click);
    onClick(ui_->SpeedButton4, &THoofdscherm::SpeedButton4Click);
}

void THoofdscherm::start() {
    centreOnScreen();
    show();
    centreOnScreen();
    runGuarded([this] { FormShow(); });
    runGuarded([this] { assembly_->removeLeftoversOfEarlierRuns(createdAt_); });
    runGuarded([this] { assembly_->monitor().start(); });
}

void THoofdscherm::FormCreate() {
    storage_.RestoreSettings(*settings_);
    const QString version = env_.readVersion(env_.programFile);
    caption_ = kTitle.toString() + QStringLiteral(" - v") + version;
    setWindowTitle(caption_);
    update_->Version = env_.readVersion(env_.programFile);
    setTrayHint(caption_);
}

void THoofdscherm::FormShow() {
    ++formShowCount_;
    assembly_->prepareExchangeFolders();
    assembly_->timer.arm();
}

void THoofdscherm::Button1Click() {}

void THoofdscherm::Button3Click() {
    vk::Button3Click(assembly_->link.ado, env_.boxes, assembly_->log, errors_);
}

void THoofdscherm::Button4Click() {
    storage_.SaveSettings(*settings_);
    hide();
}

void THoofdscherm::Button5Click() {
    if (assembly_->link.ado.isOpen()) {
        assembly_->link.ado.Close();
    }
    close();
}

void THoofdscherm::SpeedButton4Click() {
    if (updateAction) {
        updateAction();
    }
}

void THoofdscherm::runUpdateAction() {
    // while a check runs (its requests, its window, its download) the click only brings its window
    // to the front: the folders and the copy stay as that check found them
    if (update_->isChecking()) {
        update_->showRunningCheck();
        return;
    }
    for (const char* folder : {"Backups", "TempDownloads"}) {
        const QString path = env_.programFolder + QString::fromLatin1(folder);
        if (!QFileInfo(path).isDir()) {
            QDir().mkdir(path);  // a failure is not reported
        }
    }
    // Below the data folder only: a link planted there as Backups (or as the copy) is not followed.
    try {
        copyProgramInto(FolderHandle::open(env_.programFolder).folder(QStringLiteral("Backups")),
                        QFileInfo(env_.programFile).fileName(), env_.programFile);
    } catch (const FolderFileError& error) {
        assembly_->log.appendLine(stampedLogLine(
            env_.clock, QStringLiteral("De kopie van het programma in Backups kan niet gemaakt worden (%1)")
                            .arg(error.reason())));
    }
    update_->CheckForUpdate(false);
}

void THoofdscherm::Details1Click() {
    if (!isVisible()) {
        setWindowState(windowState() & ~Qt::WindowMinimized);
        show();
        FormShow();
    }
    raise();
    activateWindow();
}

void THoofdscherm::Sluirten1Click() {
    ui_->Button5->click();
}

void THoofdscherm::Update1Click() {
    ui_->SpeedButton4->click();
}

// The frame is the window manager's: its size is known once the window is on the screen, and
// on X11 only when the manager has framed it, a moment after show(). Until then the window is
// centred as if it had no frame, and centred again when the frame is first known.
void THoofdscherm::centreOnScreen() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return;
    }
    const QMargins frame = windowHandle() != nullptr ? windowHandle()->frameMargins() : QMargins();
    awaitingFrame_ = frame.isNull();
    move(centredFramePosition(screen->availableGeometry(), size(), frame));
}

void THoofdscherm::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    if (awaitingFrame_ && windowHandle() != nullptr && !windowHandle()->frameMargins().isNull()) {
        centreOnScreen();
    }
}

// What the tray icon's gestures do. The platform's tray opens the menu itself; on the menu's
// gesture the window is brought to the front when it is on the screen, and a hidden window stays
// hidden. Single clicks and the other buttons do nothing.
void THoofdscherm::trayActivated(QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::DoubleClick) {
        restoreFromTray();
    } else if (reason == QSystemTrayIcon::Context && isVisible()) {
        raise();
        activateWindow();
    }
}

void THoofdscherm::restoreFromTray() {
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void THoofdscherm::ApplicationEvents1Exception(const std::exception& error) {
    if (dynamic_cast<const SilentAbort*>(&error) != nullptr) {
        return;
    }
    assembly_->log.replaceText(errorMessage(error));
}

void THoofdscherm::openWebPage(const QString& url) {
    if (env_.openUrl && !env_.openUrl(url)) {
        assembly_->log.appendLine(stampedLogLine(
            env_.clock, QStringLiteral("De webpagina \"%1\" kan niet geopend worden").arg(url)));
    }
}

void THoofdscherm::closeEvent(QCloseEvent* event) {
    runGuarded([this] { storage_.SaveSettings(*settings_); });
    event->accept();
    Q_EMIT endRequested();
}

// Minimising (the window has no button for it, the platform may still do it) hides the window;
// the tray icon's double click brings it back.
void THoofdscherm::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && isMinimized()) {
        QMetaObject::invokeMethod(this, &QWidget::hide, Qt::QueuedConnection);
    }
}

void THoofdscherm::runCycle() {
    // A tick handled while a cycle pumps messages does nothing: cycles never nest.
    if (assembly_->link.engine.cycleRunning()) {
        return;
    }
    Q_EMIT cycleStarting();
    assembly_->link.engine.CheckXMLfiles();
    log_->flush();
    packet_->flush();
    assembly_->monitor().cycleEnded();
}

// The bottom line and the tray icon's hint say the state in one line (the bottom line's tooltip
// every cause); the tray icon carries the warning mark while the link needs a person.
void THoofdscherm::showState(const w2w::LinkState& state, const QString& line) {
    const QDateTime now = env_.clock.now();
    // the state with its mark on the first row, the last look and this run's counts on the second
    // (they stay in view beside a cause), each cut after a word; all of it in the tooltips
    const QString tip = w2w::stateLines(state, now).join(u'\n');
    QLabel* headline = ui_->Levensteken;
    const QFontMetrics metrics(headline->font());
    QString head = w2w::stateHeadline(state, now);
    if (metrics.horizontalAdvance(head) > headline->width()) {
        head = w2w::stateHeadline(state, now, false);  // the second row has the count
    }
    headline->setText(fittedAtWord(metrics, head, headline->width()));
    headline->setToolTip(tip);
    if (state.condition != shownCondition_) {
        shownCondition_ = state.condition;
        ui_->Staatmerk->setPixmap(stateMark(state.condition, ui_->Staatmerk->width()));
        QPalette palette = headline->palette();
        palette.setColor(
            QPalette::WindowText,
            stateTextColour(state.condition, ui_->Telling->palette().color(QPalette::WindowText)));
        headline->setPalette(palette);
    }
    ui_->Staatmerk->setToolTip(tip);
    QString counts = w2w::lastLookText(state);
    if (const QString folder = w2w::refusedFolderText(state); !folder.isEmpty()) {
        counts += QStringLiteral(" \u00b7 ") + folder;
    }
    QLabel* countsLine = ui_->Telling;
    countsLine->setText(fittedAtWord(QFontMetrics(countsLine->font()), counts, countsLine->width()));
    countsLine->setToolTip(tip);
    setTrayHint(trayHintText(caption_, line));
    const bool warning = state.needsAttention(now);
    if (warning != trayWarning_) {
        trayWarning_ = warning;
        if (tray_) {
            tray_->setIcon(warning ? applicationWarningIcon() : applicationIcon());
        }
    }
}

void THoofdscherm::showNotice(const AttentionNotice& notice) {
    notices_.push_back(notice);
    if (trayNotices_ && QSystemTrayIcon::supportsMessages()) {
        trayNotices_->post(notice);
    }
}

void THoofdscherm::setTrayHint(const QString& hint) {
    trayHint_ = hint.left(kTrayHintLength);
    if (tray_) {
        tray_->setToolTip(trayHint_);
    }
}

void THoofdscherm::endProgram() {
    if (ended_) {
        return;
    }
    ended_ = true;
    LinkApplication::setExceptionHandler({});
    if (!storage_.savedSinceRestore()) {
        runGuarded([this] { storage_.SaveSettings(*settings_); });
    }
    assembly_->timer.stop();
    runGuarded([this] { assembly_->monitor().stopped(); });
    if (const std::optional<QString> problem = storage_.WriteSettingsFile()) {
        std::fprintf(stderr, "Instellingen niet bewaard: %s\n", qPrintable(*problem));
    }
    assembly_->link.ado.Close();
    trayNotices_.reset();  // what still waits for the icon's place goes with it
    if (tray_) {
        tray_->hide();
        tray_.reset();
    }
}

}  // namespace vk
