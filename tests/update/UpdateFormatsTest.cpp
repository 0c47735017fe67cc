/*
 * Unit tests for the update helpers: reading values from a downloaded INI manifest, comparing
 * version strings, deriving a download file name and the manifest section name from paths,
 * formatting file sizes, reading a Content-Length header and hashing files. Each test gives fixed
 * inputs to one free function and checks its result, so these expectations pin down each
 * function's edge cases. The tests share no state, and only the digest test touches the disk,
 * through a temporary folder.
 */
#include "platform/Errors.h"
#include "support/TempFolder.h"
#include "update/UpdateFormats.h"

#include <QLocale>

#include <gtest/gtest.h>

namespace vk {
namespace {

// The manifest includes a decoy section before the wanted one, a section name in different case,
// blanks around the key and value, values in double and single quotes, an empty value and a lone
// byte E9 that is not valid UTF-8.
const QByteArray kManifest =
    "; het manifest van de server\r\n"
    "[AndereKoppeling]\r\nVersion=9.9.9.9\r\n"
    "[veloraKARVEXclient]\r\n"
    "  version  =   1.0.0.26  \r\n"
    "DownloadFileURL=\"http://update.example/VeloraKarvexClient.exe\"\r\n"
    "ReadmeFileURL='http://update.example/leesmij.txt'\r\n"
    "SHA1Hash=\r\n"
    "Opmerking=caf\xE9\r\n";

// Section and key names match without regard to case, and a missing section or key gives an empty
// string rather than an error.
TEST(Manifest, ReadAsThePlatformReadsIniFiles) {
    const QString section = QStringLiteral("VeloraKarvexClient");
    EXPECT_EQ(readIniValue(kManifest, section, QStringLiteral("Version")), QStringLiteral("1.0.0.26"));
    EXPECT_EQ(readIniValue(kManifest, section, QStringLiteral("DOWNLOADFILEURL")),
              QStringLiteral("http://update.example/VeloraKarvexClient.exe"));
    EXPECT_EQ(readIniValue(kManifest, section, QStringLiteral("ReadmeFileURL")),
              QStringLiteral("http://update.example/leesmij.txt"));
    EXPECT_EQ(readIniValue(kManifest, section, QStringLiteral("SHA1Hash")), QString());
    EXPECT_EQ(readIniValue(kManifest, section, QStringLiteral("MD5Hash")), QString());
    // Without a UTF-16 mark, the lone byte E9 must come back as U+00E9, so the bytes are not
    // decoded as UTF-8.
    EXPECT_EQ(readIniValue(kManifest, section, QStringLiteral("Opmerking")), QStringLiteral("caf\u00e9"));
    EXPECT_EQ(readIniValue(kManifest, QStringLiteral("Ontbreekt"), QStringLiteral("Version")), QString());
    // A server error page with no INI structure yields an empty value instead of failing.
    EXPECT_EQ(readIniValue(QByteArray("<html>401</html>"), section, QStringLiteral("Version")), QString());
    // A 3000-character value comes back cut to 2047 characters.
    EXPECT_EQ(
        readIniValue("[S]\nK=" + QByteArray(3000, 'x'), QStringLiteral("S"), QStringLiteral("K")).size(),
        2047);
    // UTF-16 with its mark
    const QString text = QStringLiteral("[S]\r\nVersion=2.0.0.1\r\n");
    QByteArray utf16("\xFF\xFE");
    // The raw code units of the string follow the FF FE mark, and the lower-case section and key
    // still match.
    utf16.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    EXPECT_EQ(readIniValue(utf16, QStringLiteral("s"), QStringLiteral("version")), QStringLiteral("2.0.0.1"));
}

// Dotted decimal versions compare part by part as numbers (a missing part is 0); anything else
// compares as text, code unit by code unit.
TEST(Manifest, VersionsCompareAsNumbersWhenTheyAreNumbers) {
    // Each case holds the running version, the offered version and whether the offered one counts
    // as newer.
    const struct {
        const char* running;
        const char* offered;
        bool newer;
    } cases[] = {
        {"1.0.0.25", "1.0.0.26", true},
        {"1.0.0.9", "1.0.0.10", true},
        {"1.0.0.25", "1.0.0.3", false},
        {"1.0.0.0", "1.0.0.0", false},
        {"1.0", "1.0.0.0", false},
        {"1.0.0.0", "1.0", false},
        {"1.0", "1.0.0.1", true},
        {"", "0", true},
        {"1.0.0.25", "1.0.0.26b", true},
        {"abc", "abd", true},
        {"2", "10", true},
        {"1.0.0.9", "1.0.0.9 ", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isOlderVersion(QString::fromLatin1(c.running), QString::fromLatin1(c.offered)), c.newer)
            << c.running << " / " << c.offered;
    }
}

TEST(DownloadFigures, TheDownloadsNameComesFromThePathAlone) {
    EXPECT_EQ(downloadFileName(QStringLiteral("http://u.example/a/VeloraKarvexClient.exe?x=1#y")),
              QStringLiteral("VeloraKarvexClient.exe"));
    EXPECT_EQ(downloadFileName(QStringLiteral("http://u.example/nieuwe%20versie.exe")),
              QStringLiteral("nieuwe versie.exe"));
    // Each name is rejected: an empty last segment, "." or "..", and decoded slashes, backslashes
    // or colons that could leave the download folder.
    for (const char* bad : {"http://u.example/", "http://u.example/a/..", "http://u.example/a/.",
                            "http://u.example/a/..%2F..%2Fetc%2Fpasswd", "http://u.example/a%5Cb.exe",
                            "http://u.example/c%3A.exe"}) {
        EXPECT_FALSE(downloadFileName(QString::fromLatin1(bad)).has_value()) << bad;
    }
}

// The section is the program's file name up to its first dot.
TEST(Manifest, TheSectionIsTheProgramsName) {
    EXPECT_EQ(appSectionName(QStringLiteral("/opt/link/VeloraKarvexClient"), {}),
              QStringLiteral("VeloraKarvexClient"));
    EXPECT_EQ(appSectionName(QStringLiteral("C:/Vindo/Velora.Karvex.Client.exe"), {}),
              QStringLiteral("Velora"));
    // When the program is rundll32.exe, the name comes from the DLL path in the second argument,
    // taken before the comma.
    EXPECT_EQ(appSectionName(QStringLiteral("C:/Windows/rundll32.exe"),
                             {QStringLiteral("rundll32.exe"), QStringLiteral("C:/x/Koppel.dll,Start")}),
              QStringLiteral("Koppel"));
    // A DLL argument without a comma gives no section at all.
    EXPECT_EQ(appSectionName(QStringLiteral("C:/Windows/rundll32.exe"),
                             {QStringLiteral("rundll32.exe"), QStringLiteral("Koppel.dll")}),
              QString());
}

struct SizeCase {
    qint64 bytes;
    FileSizeUnit unit;
    const char* dutch;
};

// Auto moves to a larger unit only once the size is past 1024 of the smaller one, so 1024 stays
// "1.024 B". A nonzero size never shows as 0: 1 byte reads "1 KB" and "1 GB".
TEST(DownloadFigures, FileSizesInEveryUnit) {
    const QLocale dutch(QLocale::Dutch, QLocale::Netherlands);
    const SizeCase cases[] = {
        {0, FileSizeUnit::Auto, "0 B"},
        {1, FileSizeUnit::Auto, "1 B"},
        {1024, FileSizeUnit::Auto, "1.024 B"},
        {1025, FileSizeUnit::Auto, "1 KB"},
        {1048576, FileSizeUnit::Auto, "1.024 KB"},
        {1048577, FileSizeUnit::Auto, "1 MB"},
        {1073741825, FileSizeUnit::Auto, "1 GB"},
        {0, FileSizeUnit::Bytes, "0 B"},
        {123456, FileSizeUnit::Bytes, "123.456 B"},
        {0, FileSizeUnit::KiloBytes, "0 KB"},
        {1, FileSizeUnit::KiloBytes, "1 KB"},
        {2048, FileSizeUnit::KiloBytes, "2 KB"},
        {1048575, FileSizeUnit::MegaBytes, "1 MB"},
        {0, FileSizeUnit::GigaBytes, "0 GB"},
        {1, FileSizeUnit::GigaBytes, "1 GB"},
        {3 * 1073741824LL, FileSizeUnit::GigaBytes, "3 GB"},
    };
    for (const SizeCase& c : cases) {
        EXPECT_EQ(FormatFileSize(c.bytes, c.unit, dutch), QString::fromUtf8(c.dutch)) << c.bytes;
    }
    // The locale sets the thousands separator: Dutch uses a dot, English a comma.
    EXPECT_EQ(FormatFileSize(1048576, FileSizeUnit::Auto, QLocale(QLocale::English)),
              QStringLiteral("1,024 KB"));
}

TEST(DownloadFigures, FileNameAndAnnouncedSize) {
    EXPECT_EQ(FileNameFromURL(QStringLiteral("http://u.example/a/b/VeloraKarvexClient.exe")),
              QStringLiteral("VeloraKarvexClient.exe"));
    EXPECT_EQ(FileNameFromURL(QStringLiteral("zonder-schuine-streep")),
              QStringLiteral("zonder-schuine-streep"));
    // The first Content-Length header wins, and the header name matches in any case.
    EXPECT_EQ(announcedSize({QStringLiteral("Server: x"), QStringLiteral("Content-Length: 5000"),
                             QStringLiteral("content-length: 7")}),
              5000);
    EXPECT_EQ(announcedSize({QStringLiteral("content-length:5000")}), 0) << "a blank must follow the colon";
    EXPECT_EQ(announcedSize({QStringLiteral("content-length:   12")}), 12);
    // This eleven-digit length yields 0, just like a non-numeric value or a missing header.
    EXPECT_EQ(announcedSize({QStringLiteral("content-length: 99999999999")}), 0);
    EXPECT_EQ(announcedSize({QStringLiteral("content-length: veel")}), 0);
    EXPECT_EQ(announcedSize({}), 0);
}

TEST(DownloadFigures, DigestsOfAFile) {
    test::TempFolder dir;
    const QString path = dir.write(QStringLiteral("f"), "The quick brown fox jumps over the lazy dog");
    // The expected digests are upper-case hex for the well-known pangram.
    EXPECT_EQ(fileDigest(path, HashType::CRC32), QStringLiteral("414FA339"));
    EXPECT_EQ(fileDigest(path, HashType::MD5), QStringLiteral("9E107D9D372BB6826BD81D3542A419D6"));
    EXPECT_EQ(fileDigest(path, HashType::SHA1), QStringLiteral("2FD4E1C67A2D28FCED849EE1BB76E7391B93EB12"));
    const QString gone = dir.file(QStringLiteral("weg"));
    // A missing file must throw a FileError whose Dutch message names the path and adds the
    // system's reason.
    try {
        fileDigest(gone, HashType::MD5);
        ADD_FAILURE() << "a missing file has a digest";
    } catch (const FileError& error) {
        EXPECT_EQ(
            error.message(),
            QStringLiteral("Het bestand \"%1\" kan niet geopend worden. het bestand of de map bestaat niet")
                .arg(gone));
    }
}

}  // namespace
}  // namespace vk
