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
    QString marker;
    QString temporaryKind;
    QString setAsideKind;
    QString journalKind;
    QString recordKind;
    int generations = 1;
    QJsonObject problems;

    // Requested names leave room for the longest suffix the installer adds to them.
    int longestRequestedName() const
    {
        return longestName - marker.size() - qMax(temporaryKind.size(), setAsideKind.size())
               - QString::number(generations).size();
    }

    // The kind as written in a name: a later generation carries its number.
    QString suffix(const QString &kind, int generation) const
    {
        return marker + kind + (generation > 1 ? QString::number(generation) : QString());
    }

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
        const QJsonObject installer = json.value(QLatin1String("installerNames")).toObject();
        read.marker = installer.value(QLatin1String("marker")).toString();
        read.temporaryKind = installer.value(QLatin1String("temporary")).toString();
        read.setAsideKind = installer.value(QLatin1String("setAside")).toString();
        read.journalKind = installer.value(QLatin1String("journal")).toString();
        read.recordKind = installer.value(QLatin1String("record")).toString();
        read.generations = installer.value(QLatin1String("generations")).toInt();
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
    // Windows compares names without regard to case.
    if (name.contains(names.marker, Qt::CaseInsensitive))
        return names.problem("installerName").arg(names.marker);
    if (name.size() > names.longestRequestedName())
        return names.problem("tooLong").arg(names.longestRequestedName());
    return std::nullopt;
}

bool isInstallersOwn(const QString &level)
{
    const std::optional<FileSystemNames::OwnName> own = FileSystemNames::parseInstallerName(level);
    if (!own)
        return false;
    if (own->generation == 0)
        return false;
    return !own->kind || !problemWith(own->requestedName);
}

} // namespace

namespace FileSystemNames {

std::optional<QStringList> levelsOf(const QString &relativePath, QString *error, Accepting accepting)
{
    const QStringList levels = relativePath.split(QLatin1Char('/'));
    for (int depth = 0; depth < levels.size(); ++depth) {
        const QString &level = levels.at(depth);
        if (level.isEmpty() || level == QLatin1String(".") || level == QLatin1String("..")) {
            *error = QStringLiteral("\"%1\" has an empty, \".\" or \"..\" level").arg(relativePath);
            return std::nullopt;
        }
        if (accepting == Accepting::InstallersOwnNames && depth == levels.size() - 1 && isInstallersOwn(level))
            continue;
        if (const std::optional<QString> problem = problemWith(level)) {
            *error = QStringLiteral("the name \"%1\" %2").arg(level, *problem);
            return std::nullopt;
        }
    }
    return levels;
}

int generations()
{
    return rule().generations;
}

QString installerName(const QString &relativePath, InstallerName kind, int generation)
{
    const Rule &names = rule();
    return relativePath + names.suffix(kind == InstallerName::Temporary ? names.temporaryKind : names.setAsideKind, generation);
}

QString journalName(int generation)
{
    return rule().suffix(rule().journalKind, generation);
}

QString recordName(int generation)
{
    return rule().suffix(rule().recordKind, generation);
}

std::optional<OwnName> parseInstallerName(const QString &level)
{
    const Rule &names = rule();
    const int at = level.lastIndexOf(names.marker, -1, Qt::CaseInsensitive);
    if (at < 0)
        return std::nullopt;
    OwnName own{level.left(at), std::nullopt, 0};
    QString kind = level.mid(at + names.marker.size());
    int generation = 1;
    if (!kind.isEmpty() && kind.back() >= QLatin1Char('2') && kind.back() <= QLatin1Char('9')) {
        generation = kind.back().digitValue();
        kind.chop(1);
    }
    if (generation > names.generations)
        return own;
    if (kind.compare(names.temporaryKind, Qt::CaseInsensitive) == 0)
        own.kind = InstallerName::Temporary;
    else if (kind.compare(names.setAsideKind, Qt::CaseInsensitive) == 0)
        own.kind = InstallerName::SetAside;
    else if ((kind.compare(names.journalKind, Qt::CaseInsensitive) != 0
              && kind.compare(names.recordKind, Qt::CaseInsensitive) != 0)
             || !own.requestedName.isEmpty())
        return own;
    own.generation = generation;
    return own;
}

} // namespace FileSystemNames
