#include "support/ExchangeFolders.h"

#include <QFile>

#include <gtest/gtest.h>

namespace vk::test {

ExchangeFixture::ExchangeFixture(const QString& inboundBelow, const QString& outboundBelow)
    : inbound(root.mkdir(inboundBelow)),
      backups(root.mkdir(inboundBelow + QStringLiteral("/Backups"))),
      outbound(root.mkdir(outboundBelow)) {
    settings.setText(Setting::w2wInkomende, inbound);
    settings.setText(Setting::w2wUitgaande, outbound);
}

QString ExchangeFixture::drop(const QString& name, const QByteArray& bytes) const {
    const QString path = inbound + u'/' + name;
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    EXPECT_EQ(f.write(bytes), bytes.size()) << path.toStdString();
    return path;
}

QByteArray ExchangeFixture::answer(const QString& name) const {
    QFile f(outbound + u'/' + name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(geen)");
}

void makeExchangeFolders(const TempFolder& root) {
    for (const char* folder : {"W2W/S2C", "W2W/S2C/Backups", "W2W/C2S"}) {
        root.mkdir(QString::fromLatin1(folder));
    }
}

void deliver(const TempFolder& root, const QString& name, const QByteArray& bytes) {
    const QString temp = root.write(QStringLiteral("W2W/S2C/.bezig-") + name + QStringLiteral(".tmp"), bytes);
    EXPECT_TRUE(QFile::rename(temp, root.file(QStringLiteral("W2W/S2C/") + name))) << name.toStdString();
}

bool answeredBob(const TempFolder& root, const QString& answerName) {
    const QString answer = root.file(QStringLiteral("W2W/C2S/") + answerName);
    return exists(answer) && readAll(answer).contains("<kind>BOB</kind>");
}

}  // namespace vk::test
