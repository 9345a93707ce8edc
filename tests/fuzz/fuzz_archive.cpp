// Fuzz target: a 7z archive held in memory, read through the device layer the way the
// installer reads its bundle (a QFile on ":/res/resource/varnok_resource.7z"), every entry
// extracted into a scratch install directory. Aborts when anything escapes that directory:
// the sentinel file beside it must keep its bytes and nothing else may appear there.
//
// Input: one mode byte, then the archive. Mode bit 0 set: the harness first rewrites the two
// header checksums to match, so that mutations reach the header parser instead of stopping
// at the checksum test (which mode 0 keeps exercising). Mode bit 1 set: the plain reader
// decodes the entries instead of the installer's stepped one.

#include "entryname.h"
#include "installtransaction.h"
#include "memoryresource.h"
#include "payloadarchive.h"
#include "sevenziplayout.h"
#include "sevenzipwriter.h"

#include <7zCrc.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

const QByteArray kSentinelBytes = QByteArrayLiteral("outside the install directory: never touched\n");

struct Scratch {
    QString startDir = QDir::currentPath(); // libFuzzer names its corpus files relative to it
    QTemporaryDir root;
    QString install = root.filePath(QStringLiteral("install"));
    QString sentinel = root.filePath(QStringLiteral("sentinel.txt"));
};

Scratch *g_scratch = nullptr;

[[noreturn]] void fail(const QString &what)
{
    qFatal("fuzz_archive: %s", qPrintable(what));
}

void repairChecksums(QByteArray &archive)
{
    using namespace SevenZipLayout;
    if (archive.size() < kSignatureHeaderSize)
        return;
    char *bytes = archive.data();
    const quint64 offset = qFromLittleEndian<quint64>(bytes + kNextHeaderOffset);
    const quint64 size = qFromLittleEndian<quint64>(bytes + kNextHeaderSize);
    const quint64 available = quint64(archive.size() - kSignatureHeaderSize);
    if (offset <= available && size <= available - offset)
        qToLittleEndian(CrcCalc(bytes + kSignatureHeaderSize + offset, size_t(size)), bytes + kNextHeaderCrc);
    qToLittleEndian(CrcCalc(bytes + kNextHeaderOffset, kSignatureHeaderSize - kNextHeaderOffset), bytes + kStartHeaderCrc);
}

// The digest an MD5 mismatch message reports for the entry, entered into the manifest under the
// entry's key, so that the retry writes the file. False for any other message.
bool learnDigest(const QString &message, QJsonObject &manifest)
{
    static const QString prefix = QStringLiteral("资源文件(");
    static const QString marker = QStringLiteral(")md5不符:\n1.资源md5:");
    static const QString actualLabel = QStringLiteral("\n2.实际md5:");
    constexpr int kDigestLength = 32;
    const int nameEnd = message.lastIndexOf(marker);
    if (!message.startsWith(prefix) || nameEnd < 0 || !message.endsWith(QLatin1Char('\n'))
        || message.mid(message.size() - 1 - kDigestLength - actualLabel.size(), actualLabel.size()) != actualLabel)
        return false;
    const QString name = message.mid(prefix.size(), nameEnd - prefix.size());
    manifest.insert(EntryName::manifestKey(name), message.mid(message.size() - 1 - kDigestLength, kDigestLength));
    return true;
}

// Returns what extraction left in the install directory, by relative path.
QStringList checkNothingEscaped()
{
    QFile sentinel(g_scratch->sentinel);
    if (!sentinel.open(QIODevice::ReadOnly) || sentinel.readAll() != kSentinelBytes)
        fail(QStringLiteral("the sentinel beside the install directory changed"));
    const QStringList beside = QDir(g_scratch->root.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    if (beside != QStringList{QStringLiteral("install"), QStringLiteral("sentinel.txt")})
        fail(QStringLiteral("written beside the install directory: ") + beside.join(QLatin1Char(' ')));

    // Extraction makes plain files and directories only, never set-id or sticky.
    QStringList extracted;
    QDirIterator it(g_scratch->install, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat status {};
        if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
            fail(QStringLiteral("cannot stat ") + path);
        if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode))
            fail(QStringLiteral("not a plain file or directory: ") + path);
        if (status.st_mode & (S_ISUID | S_ISGID | S_ISVTX))
            fail(QStringLiteral("set-id or sticky bit on ") + path);
        extracted << QDir(g_scratch->install).relativeFilePath(path);
    }
    extracted.sort();
    return extracted;
}

void extractAll(PayloadArchive::Reader reader)
{
    QFile payload(QStringLiteral(":/res/resource/varnok_resource.7z"));
    PayloadArchive archive(&payload, reader);
    if (!archive.isOpen())
        return;
    QJsonObject manifest;
    InstallTransaction transaction(QDir::currentPath());
    const quint32 count = archive.entryCount();
    for (quint32 index = 0; index < count; ++index) {
        // The block kept in memory makes the retry decode nothing twice.
        if (!archive.extract(index, manifest, transaction) && learnDigest(archive.errorString(), manifest))
            archive.extract(index, manifest, transaction);
    }
    // What was written takes its names, so that where those lead is checked too.
    QString failedPath;
    QString error;
    transaction.commit(&failedPath, &error);
}

// Extracts every entry of `archive` into the empty install directory, checks that nothing
// escaped, empties the directory again and returns what had been extracted.
QStringList extractAndCheck(const QByteArray &archive, PayloadArchive::Reader reader = PayloadArchive::Reader::Stepped)
{
    const MemoryResource bundle(QStringLiteral("/res"), {{QStringLiteral("resource/varnok_resource.7z"), archive}});
    if (!bundle.isRegistered())
        fail(QStringLiteral("the bundle did not register"));
    if (!QDir::setCurrent(g_scratch->install))
        fail(QStringLiteral("cannot enter the install directory"));

    extractAll(reader);

    QDir::setCurrent(g_scratch->startDir);
    const QStringList extracted = checkNothingEscaped();
    if (!extracted.isEmpty() && !(QDir(g_scratch->install).removeRecursively() && QDir().mkpath(g_scratch->install)))
        fail(QStringLiteral("cannot empty the install directory"));
    return extracted;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    g_scratch = new Scratch;
    QFile sentinel(g_scratch->sentinel);
    if (!g_scratch->root.isValid() || !QDir().mkpath(g_scratch->install) || !sentinel.open(QIODevice::WriteOnly)
        || sentinel.write(kSentinelBytes) != kSentinelBytes.size() || !sentinel.flush())
        fail(QStringLiteral("no scratch directory"));
    sentinel.close();
    CrcGenerateTable();
    // The checks above mean something only while the harness reaches the writes.
    const QStringList written = extractAndCheck(SevenZipWriter::archive({{QStringLiteral("dir/a.txt"), "alpha\n", false, {}, {}}}));
    if (written != QStringList{QStringLiteral("dir"), QStringLiteral("dir/a.txt")})
        fail(QStringLiteral("a plain archive was not extracted: ") + written.join(QLatin1Char(' ')));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    QByteArray archive(reinterpret_cast<const char *>(data) + 1, int(size - 1));
    if (data[0] & 1)
        repairChecksums(archive);
    static const PayloadArchive::Reader kReaders[] = {PayloadArchive::Reader::Stepped, PayloadArchive::Reader::Plain,
                                                      PayloadArchive::Reader::Parallel, PayloadArchive::Reader::Stepped};
    extractAndCheck(archive, kReaders[(data[0] >> 1) & 3]);
    return 0;
}
