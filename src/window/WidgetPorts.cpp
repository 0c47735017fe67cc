/*
 * Connects the working code's log view, packet view, message boxes, browser opener and folder
 * picker to Qt widgets. PlainTextLog and PlainTextPacket keep what they are given in a pending
 * member and hand the widget update to a RefreshThrottle. The throttle's apply callback writes the
 * pending content into the widget and empties it, and the throttle decides whether that runs at
 * once or when its single-shot timer fires. A caller that needs the widget current calls flush.
 * EnterNeedsControl is an event filter installed on a text view; the remaining functions each wrap
 * one modal dialog or shell action.
 */
#include "window/WidgetPorts.h"

#include "process/QtMessageRouting.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrl>

namespace vk {

// Single-shot, so each waiting interval ends in one flush; flush stops the timer again when it is
// called early.
RefreshThrottle::RefreshThrottle(std::function<void()> apply) : apply_(std::move(apply)) {
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, [this] { flush(); });
}

void RefreshThrottle::changed() {
    pending_ = true;
    // A timer already waiting covers this change as well; setting pending_ is enough.
    if (timer_.isActive()) {
        return;
    }
    // With nothing applied yet, or the last apply at least kRefreshMs ago, the change goes out
    // now. Otherwise the timer waits out the rest of the interval: applied 30 ms ago gives a 70 ms
    // wait, after which every change made meanwhile goes out in one call.
    if (!sinceApplied_.isValid() || sinceApplied_.elapsed() >= kRefreshMs) {
        flush();
    } else {
        timer_.start(static_cast<int>(kRefreshMs - sinceApplied_.elapsed()));
    }
}

void RefreshThrottle::flush() {
    // Stopped first, so a flush forced from outside is not followed by a second, empty timeout.
    // With nothing pending the interval's start is left as it was.
    timer_.stop();
    if (!pending_) {
        return;
    }
    pending_ = false;
    // The next interval is measured from this apply, so a change within kRefreshMs of it waits for
    // the timer.
    sinceApplied_.start();
    apply_();
}

PlainTextLog::PlainTextLog(QPlainTextEdit& edit)
    : edit_(edit), throttle_([this] {
          // one paragraph a line; appended together they are laid out and scrolled to once
          edit_.appendPlainText(pending_.join(u'\n'));
          pending_.clear();
      }) {}

void PlainTextLog::appendLine(const QString& line) {
    pending_.append(line);
    throttle_.changed();
}

// Lines still waiting are dropped and the throttle is settled before the whole text is set, so no
// timer-driven append of older lines can land after the new text.
void PlainTextLog::replaceText(const QString& text) {
    pending_.clear();
    throttle_.flush();
    edit_.setPlainText(text);
}

PlainTextPacket::PlainTextPacket(QPlainTextEdit& edit)
    : edit_(edit), throttle_([this] {
          edit_.setPlainText(*pending_);
          pending_.reset();
      }) {}

// Only the latest text is kept: within one interval each call overwrites the pending one, and only
// the last is shown.
void PlainTextPacket::setText(const QString& text) {
    pending_ = text;
    throttle_.changed();
}

// Returning true for every Return or Enter press swallows it, so the edit never inserts its own
// line break. With Ctrl held the filter inserts the break itself, but only into a writable
// QPlainTextEdit. Every other event passes on.
bool EnterNeedsControl::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) {
        return false;
    }
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) {
        return false;
    }
    if (key->modifiers().testFlag(Qt::ControlModifier)) {
        if (auto* edit = qobject_cast<QPlainTextEdit*>(watched); edit != nullptr && !edit->isReadOnly()) {
            edit->textCursor().insertBlock();
            edit->ensureCursorVisible();
        }
    }
    return true;
}

MessageBoxAnswer WidgetMessageBoxes::show(const MessageBoxRequest& request) {
    using Icon = MessageBoxRequest::Icon;
    // Any icon other than the first three becomes Critical.
    const QMessageBox::Icon icon = request.icon == Icon::Information ? QMessageBox::Information
                                   : request.icon == Icon::Question  ? QMessageBox::Question
                                   : request.icon == Icon::Warning   ? QMessageBox::Warning
                                                                     : QMessageBox::Critical;
    QMessageBox box(icon, request.title, request.text);
    // Stays null in an OK box; that is how the answer is told apart after exec.
    QPushButton* yes = nullptr;
    if (request.buttons == MessageBoxRequest::Buttons::YesNo) {
        yes = box.addButton(QStringLiteral("&Ja"), QMessageBox::YesRole);
        QPushButton* no = box.addButton(QStringLiteral("&Nee"), QMessageBox::NoRole);
        box.setDefaultButton(request.noIsDefault ? no : yes);
        // Escape, or closing the box, answers with No.
        box.setEscapeButton(no);
    } else {
        box.setDefaultButton(box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole));
    }
    box.exec();
    if (yes == nullptr) {
        return MessageBoxAnswer::Ok;
    }
    // Any button other than yes, an escape close included, counts as No.
    return box.clickedButton() == yes ? MessageBoxAnswer::Yes : MessageBoxAnswer::No;
}

bool openInDefaultBrowser(const QString& url) {
    // Scoped to the call: Qt's messages are diverted only while openUrl runs.
    const QtMessageRouting::Aside qtAside;
    return QDesktopServices::openUrl(QUrl(url));
}

std::unique_ptr<QFileDialog> DialogFolderPicker::dialog(QWidget* parent, const QString& current) {
    auto picker = std::make_unique<QFileDialog>(parent, QStringLiteral("Map kiezen"), current);
    // Directory mode makes a folder the accepted selection; ShowDirsOnly hides the files.
    picker->setFileMode(QFileDialog::Directory);
    picker->setOption(QFileDialog::ShowDirsOnly);
    return picker;
}

std::optional<QString> DialogFolderPicker::pickFolder(QWidget* parent, const QString& current) {
    const std::unique_ptr<QFileDialog> picker = dialog(parent, current);
    // A cancelled dialog or an empty selection gives nullopt; otherwise the first selected path,
    // with the platform's separators.
    if (picker->exec() != QDialog::Accepted || picker->selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return QDir::toNativeSeparators(picker->selectedFiles().constFirst());
}

}  // namespace vk
