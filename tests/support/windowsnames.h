#pragma once

#include <QString>
#include <QVector>

// Names Windows cannot store, or stores where its programs cannot open or delete them, with the
// words of the rule that refuses each (platform/filesystemnames.json); and names like them that
// it stores. One table for the file-system facility on every system and for the payload packer,
// which refuse the same names by that one rule.
namespace WindowsNames {

struct Name {
    const char *row;
    QString name;
    QString problem; // empty for a name that is stored
    // One of the installer's own names, which it makes itself as the last level of a path.
    bool installersOwn = false;
};

inline QString forbidding(QChar c)
{
    return QStringLiteral("contains '%1'").arg(c);
}

inline QVector<Name> refused()
{
    const QString device = QStringLiteral("is a reserved device name on Windows");
    const QString lastCharacter = QStringLiteral("ends with a dot or a space");
    const QString control = QStringLiteral("contains a control character");
    // 255 units, less room for the installer's ".~varnok-new9" beside each name.
    const QString tooLong = QStringLiteral("is longer than 242 UTF-16 units");
    const QString installers = QStringLiteral("contains \".~varnok-\", which marks the installer's own temporary names");
    QString outsideTheBasicPlane;
    for (int i = 0; i < 128; ++i)
        outsideTheBasicPlane += QStringLiteral("\U0001F600");
    return {
        {"device", QStringLiteral("NUL"), device},
        {"device in lower case", QStringLiteral("nul"), device},
        {"device with an extension", QStringLiteral("COM1.txt"), device},
        {"device with two extensions", QStringLiteral("Aux.tar.gz"), device},
        {"device with a space before its extension", QStringLiteral("CON .txt"), device},
        {"printer", QStringLiteral("PRN"), device},
        {"port zero", QStringLiteral("LPT0"), device},
        {"port nine", QStringLiteral("com9.log"), device},
        {"port with a superscript digit", QStringLiteral("COM\u00B9"), device},
        {"port with a superscript digit and an extension", QStringLiteral("lpt\u00B3.dll"), device},
        {"console input", QStringLiteral("CONIN$"), device},
        {"trailing dot", QStringLiteral("a."), lastCharacter},
        {"trailing space", QStringLiteral("b "), lastCharacter},
        {"dots only", QStringLiteral("..."), lastCharacter},
        {"less-than", QStringLiteral("a<b"), forbidding(QLatin1Char('<'))},
        {"greater-than", QStringLiteral("a>b"), forbidding(QLatin1Char('>'))},
        {"colon, a stream name", QStringLiteral("a:b"), forbidding(QLatin1Char(':'))},
        {"double quote", QStringLiteral("a\"b"), forbidding(QLatin1Char('"'))},
        {"backslash", QStringLiteral("a\\b"), forbidding(QLatin1Char('\\'))},
        {"vertical bar", QStringLiteral("a|b"), forbidding(QLatin1Char('|'))},
        {"question mark", QStringLiteral("a?b"), forbidding(QLatin1Char('?'))},
        {"asterisk", QStringLiteral("a*b"), forbidding(QLatin1Char('*'))},
        {"tab", QStringLiteral("a\tb"), control},
        {"unit separator", QStringLiteral("a\x1F" "b"), control},
        {"243 UTF-16 units", QString(243, QLatin1Char('x')), tooLong},
        {"256 UTF-16 units", QString(256, QLatin1Char('x')), tooLong},
        {"the installer's temporary name", QStringLiteral("app.exe.~varnok-new"), installers, true},
        {"the installer's set-aside name in capitals", QStringLiteral("app.exe.~VARNOK-OLD"), installers, true},
        {"the installer's journal", QStringLiteral(".~varnok-journal"), installers, true},
        {"the installer's marker inside a name", QStringLiteral("a.~varnok-b.txt"), installers},
        {"128 characters outside the basic plane, 256 units", outsideTheBasicPlane, tooLong},
        {"32,768 units, which a counted name wraps to none", QString(32768, QLatin1Char('x')), tooLong},
    };
}

inline QVector<Name> stored()
{
    return {
        {"242 UTF-16 units", QString(242, QLatin1Char('x')), QString()},
        {"a tilde after a dot", QStringLiteral("backup.~1~"), QString()},
        {"a device name inside a longer word", QStringLiteral("NULL"), QString()},
        {"port ten", QStringLiteral("COM10"), QString()},
        {"a device name after the first dot", QStringLiteral("setup.con"), QString()},
        {"a device name with more before the dot", QStringLiteral("CONSOLE.txt"), QString()},
        {"a leading dot", QStringLiteral(".config"), QString()},
        {"a dot and a space inside", QStringLiteral("a. b.txt"), QString()},
        {"Chinese", QStringLiteral("瓦诺加速器.txt"), QString()},
    };
}

} // namespace WindowsNames
