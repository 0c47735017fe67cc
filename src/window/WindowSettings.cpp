/*
 * Binds each setting in the settings table to the form's widget with the same object name: a
 * QCheckBox for tick-box settings and a QLineEdit for the rest, kept in two arrays indexed by the
 * setting's id. Reads and writes go straight to the widget. An accessor of the wrong kind finds a
 * null slot: reading gives an empty text or false, and writing does nothing.
 */
#include "window/WindowSettings.h"

#include "platform/Errors.h"

#include <QCheckBox>
#include <QLineEdit>

namespace vk {

WindowSettings::WindowSettings(QWidget& form) {
    for (const SettingInfo& s : settingTable()) {
        const auto i = static_cast<std::size_t>(s.id);
        const QString name = s.name.toString();
        if (s.isTickBox()) {
            boxes_[i] = form.findChild<QCheckBox*>(name);
        } else {
            fields_[i] = form.findChild<QLineEdit*>(name);
        }
        // Both slots null means the form has no widget of that name and type.
        if (boxes_[i] == nullptr && fields_[i] == nullptr) {
            throw Error(QStringLiteral("Het venster heeft geen veld %1").arg(name));
        }
    }
}

QString WindowSettings::text(Setting id) const {
    const QLineEdit* f = field(id);
    return f != nullptr ? f->text() : QString();
}

void WindowSettings::setText(Setting id, const QString& value) {
    if (QLineEdit* f = field(id)) {
        f->setText(value);
    }
}

bool WindowSettings::checked(Setting id) const {
    const QCheckBox* box = tickBox(id);
    return box != nullptr && box->isChecked();
}

void WindowSettings::setChecked(Setting id, bool value) {
    if (QCheckBox* box = tickBox(id)) {
        box->setChecked(value);
    }
}

void WindowSettings::resetToDefaults() {
    for (const SettingInfo& s : settingTable()) {
        if (s.isTickBox()) {
            setChecked(s.id, s.defaultChecked());
        } else {
            setText(s.id, s.defaultText.toString());
        }
    }
}

}  // namespace vk
