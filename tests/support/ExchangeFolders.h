#pragma once

#include "settings/Settings.h"
#include "support/TempFolder.h"

#include <QByteArray>
#include <QString>

namespace vk::test {

// A program folder of a test's own with its settings and its exchange folders as the link makes
// them (W2W/S2C with its Backups, W2W/C2S), named in the settings: what most fixtures of the link
// start from, as a base class so that the fixture's members can be made from it.
class ExchangeFixture {
public:
    // outboundBelow: the outbound folder below the program folder
    explicit ExchangeFixture(const QString& inboundBelow = QStringLiteral("W2W/S2C"),
                             const QString& outboundBelow = QStringLiteral("W2W/C2S"));

    // A partner's document in the inbound folder, written whole; its path.
    QString drop(const QString& name, const QByteArray& bytes) const;
    // An answer in the outbound folder; "(geen)" when there is none.
    QByteArray answer(const QString& name) const;

    TempFolder root;
    MemorySettings settings;
    QString inbound;
    QString backups;
    QString outbound;
};

// Makes the exchange folders in a program folder that a link of its own (a process) will use.
void makeExchangeFolders(const TempFolder& root);

// A partner's document delivered whole into a program folder's inbound folder, as a partner does:
// written under a name the link does not take, then renamed.
void deliver(const TempFolder& root, const QString& name, const QByteArray& bytes);
// Whether the link has answered the document with "BOB" in the program folder's outbound folder.
bool answeredBob(const TempFolder& root, const QString& answerName);

}  // namespace vk::test
