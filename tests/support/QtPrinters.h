#pragma once

// How the tests print Qt's strings: googletest would show a QString as a row of two-byte objects
// and a QByteArray as a row of numbers, so a failing comparison told nothing. Every test source
// gets this header first (see tests/CMakeLists.txt); the printers sit in Qt's namespace, where
// googletest's lookup finds them.

#include <QByteArray>
#include <QString>

#include <ostream>

QT_BEGIN_NAMESPACE

inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QByteArray& bytes, std::ostream* os) {
    *os << '"';
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            *os << '\\' << c;
        } else if (c == '\n') {
            *os << "\\n";
        } else if (c == '\r') {
            *os << "\\r";
        } else if (c == '\t') {
            *os << "\\t";
        } else if (u < 0x20 || u == 0x7f) {
            static constexpr char kHex[] = "0123456789abcdef";
            *os << "\\x" << kHex[u >> 4] << kHex[u & 0xf];
        } else {
            *os << c;  // UTF-8 passes as it is
        }
    }
    *os << '"';
}

QT_END_NAMESPACE
