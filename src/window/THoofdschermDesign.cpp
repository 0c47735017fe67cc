// The window as designed: its page control, views, fonts, texts, folder fields, tray icon and menu.
#include "window/THoofdscherm.h"

#include "process/LinkApplication.h"
#include "ui_Hoofdscherm.h"
#include "window/AppIcon.h"
#include "window/DesignStyle.h"

#include <QAction>
#include <QLabel>
#include <QStyle>
#include <QTabBar>

namespace vk {

namespace {

constexpr Setting kLoginFields[] = {Setting::xLoginServer, Setting::xLoginDatabase, Setting::xLoginSQL,
                                    Setting::xPaswoordSQL};

}  // namespace

void THoofdscherm::designPageControl() {
    // the style belongs to the page control and goes with it
    auto* tabStyle = new DesignTabStyle;
    tabStyle->setParent(ui_->RzPageControl1);
    ui_->RzPageControl1->setStyle(tabStyle);
    ui_->RzPageControl1->tabBar()->setStyle(tabStyle);
    ui_->RzPageControl1->setCurrentIndex(0);
    // the page control is not reached with the Tab key
    ui_->RzPageControl1->tabBar()->setFocusPolicy(Qt::NoFocus);
    ui_->RzPageControl1->setFocusPolicy(Qt::NoFocus);
}

void THoofdscherm::designViews() {
    // Logboek wraps and shows no scroll bars. It keeps the run's last lines only: a window that
    // runs for months would otherwise grow by its every line (the day's files keep them all). It
    // has no undo history, which would otherwise keep a second copy of its text.
    ui_->Logboek->setMaximumBlockCount(kLogboekLines);
    ui_->Logboek->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    ui_->Logboek->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ui_->Logboek->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ui_->Logboek->setUndoRedoEnabled(false);
    // LP: both scroll bars, long lines do not wrap, Enter alone inserts nothing.
    ui_->LP->setLineWrapMode(QPlainTextEdit::NoWrap);
    ui_->LP->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    ui_->LP->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    ui_->LP->installEventFilter(&enterFilter_);
    // in both views the Tab key moves on to the next control, as in the platform's text fields
    ui_->Logboek->setTabChangesFocus(true);
    ui_->LP->setTabChangesFocus(true);
}

// The icon goes into the notification area as soon as it is made; where the platform has none,
// the program goes on without it.
void THoofdscherm::designTrayIcon() {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        return;
    }
    tray_ = std::make_unique<QSystemTrayIcon>(applicationIcon());
    tray_->setContextMenu(&menu_);
    connect(tray_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        runGuarded([this, reason] { trayActivated(reason); });
    });
    tray_->show();
    trayNotices_ = std::make_unique<TrayNoticeGate>(
        [this] { return tray_->geometry(); },
        [this](const AttentionNotice& notice) {
            tray_->showMessage(notice.title, notice.body,
                               notice.warning ? QSystemTrayIcon::Warning : QSystemTrayIcon::Information);
        });
}

void THoofdscherm::designFonts() {
    setFont(designFont(QStringLiteral("Tahoma"), 11));
    ui_->RzPageControl1->setFont(designFont(QStringLiteral("Arial"), 13));
    for (const Setting id : kLoginFields) {
        const QString name = settingInfo(id).name.toString() + QStringLiteral("Label");
        findChild<QLabel*>(name)->setFont(designFont(QStringLiteral("Tahoma"), 13, true));
    }
}

// The captions and hints of the setting fields come from the settings table.
void THoofdscherm::designTexts() {
    for (const SettingInfo& s : settingTable()) {
        if (s.isTickBox()) {
            settings_->tickBox(s.id)->setText(s.label.toString());
            continue;
        }
        QLineEdit* field = settings_->field(s.id);
        if (auto* label = findChild<QLabel*>(s.name.toString() + QStringLiteral("Label"))) {
            label->setText(s.label.toString());
            label->setBuddy(field);
        }
        // The design keeps hints on some fields but does not display them.
        field->setStatusTip(s.hint.toString());
        if (s.kind == SettingKind::Password) {
            field->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));
        }
    }
}

// A folder field: the text field with a small button at its right end for the folder picker.
void THoofdscherm::designFolderField(Setting id) {
    QLineEdit* field = settings_->field(id);
    QAction* pick =
        field->addAction(style()->standardIcon(QStyle::SP_DirOpenIcon), QLineEdit::TrailingPosition);
    pick->setObjectName(settingInfo(id).name.toString() + QStringLiteral("Kiezen"));
    pick->setToolTip(QStringLiteral("Map kiezen"));
    connect(pick, &QAction::triggered, this, [this, field] {
        runGuarded([&] {
            if (const std::optional<QString> chosen = env_.folders.pickFolder(this, field->text())) {
                field->setText(*chosen);
            }
        });
    });
}

void THoofdscherm::designTrayMenu() {
    menu_.setObjectName(QStringLiteral("PopupMenu1"));
    const auto item = [this](const char* name, const QString& caption, void (THoofdscherm::*handler)()) {
        QAction* action = menu_.addAction(caption);
        action->setObjectName(QString::fromLatin1(name));
        connect(action, &QAction::triggered, this,
                [this, handler] { runGuarded([&] { (this->*handler)(); }); });
    };
    item("Update1", QStringLiteral("Update"), &THoofdscherm::Update1Click);
    item("Details1", QStringLiteral("Details"), &THoofdscherm::Details1Click);
    menu_.addSeparator()->setObjectName(QStringLiteral("N1"));
    item("Sluirten1", QStringLiteral("Sluiten"), &THoofdscherm::Sluirten1Click);
}

}  // namespace vk
