#include "filesystem.h"
#include "filesystemdetail.h"
#include "filesystemnames.h"

namespace FileSystem {

std::optional<Entry> lookUp(const QString &baseDir, const QString &relativePath, QString *error)
{
    if (!FileSystemNames::levelsOf(relativePath, error, FileSystemNames::Accepting::InstallersOwnNames))
        return std::nullopt;
    bool entered = false;
    const std::optional<Entry> entry = Detail::entryBelowEnteredLevels(baseDir, relativePath, &entered, error);
    if (entered)
        return entry;
    // A level that is not there holds nothing; any other failure to enter one is no answer.
    const int slash = relativePath.lastIndexOf(QLatin1Char('/'));
    QString unreported;
    const std::optional<Entry> above = slash > 0 ? lookUp(baseDir, relativePath.left(slash), &unreported) : std::nullopt;
    return above && above->kind == Kind::Absent ? above : std::nullopt;
}

} // namespace FileSystem
