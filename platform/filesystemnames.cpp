#include "filesystemnames.h"

#include "filesystemnamerule.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

namespace {

struct Rule {
    QSet<QString> reservedDeviceNames;
    QString forbiddenCharacters;
    QString forbiddenLastCharacters;
    int longestName = 0;
    QJsonObject problems;

    QString problem(const char *key) const { return problems.value(QLatin1String(key)).toString(); }
};

const Rule &rule()
{
    static const Rule parsed = [] {
        const QJsonObject json = QJsonDocument::fromJson(QByteArray(kFileSystemNameRule)).object();
        Rule read;
        for (const QJsonValue &name : json.value(QLatin1String("reservedDeviceNames")).toArray())
            read.reservedDeviceNames.insert(name.toString());
        read.forbiddenCharacters = json.value(QLatin1String("forbiddenCharacters")).toString();
        read.forbiddenLastCharacters = json.value(QLatin1String("forbiddenLastCharacters")).toString();
        read.longestName = json.value(QLatin1String("longestName")).toInt();
        read.problems = json.value(QLatin1String("problems")).toObject();
        return read;
    }();
    return parsed;
}

// Windows takes a name for a device when what comes before its first dot, without trailing
// spaces, is a device name in any letter case: "nul.txt" and "COM1 .log" are devices too.
QString deviceStem(const QString &name)
{
    QString stem = name.left(name.indexOf(QLatin1Char('.')));
    while (stem.endsWith(QLatin1Char(' ')))
        stem.chop(1);
    for (QChar &c : stem) {
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - 'a' + 'A');
    }
    return stem;
}

std::optional<QString> problemWith(const QString &name)
{
    const Rule &names = rule();
    for (const QChar c : name) {
        if (c.unicode() < 0x20)
            return names.problem("controlCharacter");
        if (names.forbiddenCharacters.contains(c))
            return names.problem("forbiddenCharacter").arg(c);
    }
    if (!name.isEmpty() && names.forbiddenLastCharacters.contains(name.back()))
        return names.problem("forbiddenLastCharacter");
    if (names.reservedDeviceNames.contains(deviceStem(name)))
        return names.problem("reservedDeviceName");
    if (name.size() > names.longestName)
        return names.problem("tooLong").arg(names.longestName);
    return std::nullopt;
}

} // namespace

namespace FileSystemNames {

std::optional<QStringList> levelsOf(const QString &relativePath, QString *error)
{
    const QStringList levels = relativePath.split(QLatin1Char('/'));
    for (const QString &level : levels) {
        if (level.isEmpty() || level == QLatin1String(".") || level == QLatin1String("..")) {
            *error = QStringLiteral("\"%1\" has an empty, \".\" or \"..\" level").arg(relativePath);
            return std::nullopt;
        }
        if (const std::optional<QString> problem = problemWith(level)) {
            *error = QStringLiteral("the name \"%1\" %2").arg(level, *problem);
            return std::nullopt;
        }
    }
    return levels;
}

} // namespace FileSystemNames
