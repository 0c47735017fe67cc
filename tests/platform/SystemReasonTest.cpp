#include "platform/Errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace vk {
namespace {

// The system's reasons are said in Dutch, as a person reads them beside the link's own words; a
// reason the table lacks keeps its number.
TEST(SystemReason, IsSaidInDutch) {
    struct Case {
        int number;
        const char* dutch;
    };
    const Case cases[] = {
        {ENOSPC, "geen ruimte meer op de schijf"},
        {ENOENT, "het bestand of de map bestaat niet"},
        {EACCES, "geen toegang"},
        {EISDIR, "is een map"},
        {EROFS, "de schijf is alleen te lezen"},
        {ELOOP, "een symbolische koppeling (of te veel koppelingen na elkaar)"},
        {EDQUOT, "het schijfquotum is op"},
        {ENOTRECOVERABLE, "systeemfout 131"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(systemErrorText(c.number), QString::fromUtf8(c.dutch)) << c.number;
    }
}

// Where a library gives the system's English text (Qt's file errors, an exception's what()), the
// reason is put in Dutch where it stands on its own; the rest of the text stays as it is.
TEST(SystemReason, InALibrarysTextIsPutInDutch) {
    const auto english = [](int number) { return QString::fromLocal8Bit(std::strerror(number)); };
    struct Case {
        QString text;
        const char* expected;
    };
    const Case cases[] = {
        {QStringLiteral("Cannot create file \"/uit/a.c2s\". ") + english(ENOSPC),
         "Cannot create file \"/uit/a.c2s\". geen ruimte meer op de schijf"},
        {QStringLiteral("kan niet geschreven worden (") + english(EISDIR) + QStringLiteral("); verder"),
         "kan niet geschreven worden (is een map); verder"},
        {english(EACCES) + QStringLiteral("\n") + english(ENOENT),
         "geen toegang\nhet bestand of de map bestaat niet"},
        // a text of the program's own that merely starts like a reason
        {QStringLiteral("Invalid argument to date encode"), "Invalid argument to date encode"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(withDutchSystemReason(c.text), QString::fromUtf8(c.expected)) << c.text.toStdString();
    }
    // an exception of the link's own carries it in Dutch from the start
    EXPECT_EQ(FileError(QStringLiteral("(") + english(EROFS) + u')').message(),
              QStringLiteral("(de schijf is alleen te lezen)"));
}

}  // namespace
}  // namespace vk
