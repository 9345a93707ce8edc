// Writes the seed corpus of fuzz_archive: archives 7zz makes of a small tree with each coder
// the installer must read, archives written byte by byte (names 7zz will not store, attribute
// and time words, declared sizes and counts far beyond the data), and damaged copies of them:
// truncated at several offsets, with flipped bits in the header and in the packed data.
//
// usage: makefuzzseeds <corpus dir> <scratch dir>

#include "engineworkspace.h"
#include "hostileentrynames.h"
#include "sevenzip.h"
#include "sevenziplayout.h"
#include "sevenzipwriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QtEndian>

#include <cstdio>

namespace {

// First byte of every seed: bit 0 asks fuzz_archive to make the header checksums match; bits
// 1 and 2 pick the reader, 0 the stepped one, 4 the parallel one.
constexpr char kAsIs = 0;
constexpr char kRepairChecksums = 1;
constexpr char kParallelReader = 4;

bool makeTree(const QString &tree)
{
    // A piece of this program's own executable gives the tree real binary content, so no such file
    // has to be supplied. applicationFilePath() needs the QCoreApplication that main() creates
    // first.
    QFile self(QCoreApplication::applicationFilePath());
    if (!self.open(QIODevice::ReadOnly))
        return false;
    const QByteArray machineCode = self.read(3 * 1024);
    // The four files differ in what they ask of a coder: random bytes that hardly shrink,
    // executable bytes, no bytes at all, and a long run under a non-ASCII path. The empty
    // directory adds an entry without data. The chain stops at the first failure.
    return writeFile(tree + QStringLiteral("/data/random.bin"), randomBytes(1500, 7))
        && writeFile(tree + QStringLiteral("/code/prog.exe"), machineCode)
        && writeFile(tree + QStringLiteral("/empty.txt"), QByteArray())
        && writeFile(tree + QStringLiteral("/深/文本.txt"), QByteArray(400, 'x') + "瓦诺") && QDir().mkpath(tree + QStringLiteral("/nothing"));
}

// An undamaged archive from which writeSeeds() derives a family of seeds. The name becomes the
// prefix of their file names, so it must be unique and usable as one; reader holds just the reader
// bits of the mode byte.
struct Base {
    QString name;
    QByteArray archive;
    char reader = kAsIs;
};

// Overwrites *ok with the result of makeTree() and afterwards only lowers it. A row that 7zz
// cannot make is reported and left out, and the remaining archives are still returned.
QList<Base> sevenZipArchives(const QString &scratch, bool *ok)
{
    const QString tree = scratch + QStringLiteral("/tree");
    *ok = makeTree(tree);
    // No automatic filter and no compressed header: the row's own coder works alone, and a flipped
    // header bit hits a header field directly instead of a compressed stream.
    const QStringList plain{QStringLiteral("-mf=off"), QStringLiteral("-mhc=off")};
    const struct {
        const char *name;
        QStringList options;
    } rows[] = {
        {"copy", plain + QStringList{"-m0=Copy"}},
        {"lzma", plain + QStringList{"-m0=LZMA"}},
        {"lzma2-encoded-header", {"-mf=off", "-m0=LZMA2", "-mhc=on"}},
        {"delta", plain + QStringList{"-m0=Delta:4", "-m1=LZMA2"}},
        {"bcj", {"-mhc=off", "-m0=BCJ", "-m1=LZMA2"}},
        {"bcj2", {"-mhc=off", "-m0=BCJ2", "-m1=LZMA2", "-m2=LZMA", "-m3=LZMA", "-mb0s0:1", "-mb0s1:2", "-mb0s2:3"}},
        {"ppc", {"-mhc=off", "-m0=PPC", "-m1=LZMA2"}},
        {"ia64", {"-mhc=off", "-m0=IA64", "-m1=LZMA2"}},
        {"arm", {"-mhc=off", "-m0=ARM", "-m1=LZMA2"}},
        {"armt", {"-mhc=off", "-m0=ARMT", "-m1=LZMA2"}},
        {"sparc", {"-mhc=off", "-m0=SPARC", "-m1=LZMA2"}},
        {"arm64", {"-mhc=off", "-m0=ARM64", "-m1=LZMA2"}},
        {"several-blocks", plain + QStringList{"-m0=LZMA2", "-ms=1f"}},
        {"release-options", {"-mx=9", "-ms=on"}},
        {"lzma2-units", plain + QStringList{"-m0=LZMA2:c=1k"}},
        {"release-options-units", {"-mx=9", "-ms=on", "-m0=LZMA2:c=1k"}},
    };
    QList<Base> bases;
    for (const auto &row : rows) {
        const QString archive = scratch + QStringLiteral("/") + QLatin1String(row.name) + QStringLiteral(".7z");
        QFile file(archive);
        if (!SevenZip::create(tree, archive, row.options) || !file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "makefuzzseeds: 7zz failed for %s\n", row.name);
            *ok = false;
            continue;
        }
        // The last option of a row picks the reader, so ":c=1k" must stay last: "lzma2-units" gets
        // kParallelReader, while "several-blocks", ending in "-ms=1f", gets the stepped one.
        bases << Base{QLatin1String(row.name), file.readAll(),
                      row.options.last().endsWith(QLatin1String(":c=1k")) ? kParallelReader : kAsIs};
    }
    return bases;
}

QList<Base> writtenArchives()
{
    using SevenZipWriter::Declared;
    using SevenZipWriter::Entry;
    // The entries mix present and absent attributes and times, a directory, an empty file and two
    // files with data, so both optional properties are written with gaps. The last time is the
    // largest 64-bit value.
    const QList<Entry> files{
        {QStringLiteral("dir"), {}, true, quint32(0x10), std::nullopt},
        {QStringLiteral("dir/a.txt"), "alpha\n", false, quint32(0x81A48020), quint64(132000000000000000ULL)},
        {QStringLiteral("dir/empty"), {}, false, quint32(0x01), std::nullopt},
        {QStringLiteral("b.bin"), randomBytes(300, 3), false, std::nullopt, quint64(0xFFFFFFFFFFFFFFFFULL)},
    };
    QList<Base> bases{{QStringLiteral("written-files"), SevenZipWriter::archive(files)}};

    // Seeds are numbered because the hostile names contain separators, or are empty, and could not
    // serve as file names. The file and the directory made from one name share its number.
    int row = 0;
    // Aimed at the sentinel that fuzz_archive keeps beside its install directory.
    for (const auto &hostile : HostileEntryNames::aimedAt(QStringLiteral("sentinel.txt"), QStringLiteral("/tmp/sentinel.txt"))) {
        const QString &name = hostile.second;
        ++row;
        bases << Base{QStringLiteral("written-hostile-file-%1").arg(row), SevenZipWriter::archive({{name, "x\n", false, {}, {}}})};
        bases << Base{QStringLiteral("written-hostile-dir-%1").arg(row), SevenZipWriter::archive({{name, {}, true, {}, {}}})};
    }

    // Each row falsifies one value and leaves the other three true, so a failure points to a
    // single field. 300 << 20 is 300 MiB, just above the 256 MiB at which the fuzz targets'
    // allocator refuses a request.
    const struct {
        const char *name;
        Declared declared;
    } declaredRows[] = {
        {"huge-file-count", {quint64(0xFFFFFFFFU), {}, {}, {}}},
        {"large-file-count", {quint64(0x7FFFFFFFU), {}, {}, {}}},
        {"huge-unpack-size", {{}, quint64(1) << 40, {}, {}}},
        {"unpack-size-past-the-cap", {{}, quint64(300) << 20, {}, {}}},
        {"huge-pack-size", {{}, {}, quint64(1) << 62, {}}},
        {"huge-block-count", {{}, {}, {}, quint64(1) << 30}},
    };
    for (const auto &row : declaredRows)
        bases << Base{QStringLiteral("written-") + QLatin1String(row.name), SevenZipWriter::archive(files, row.declared)};
    return bases;
}

// Flips one bit in a copy, so the caller's archive stays intact for the next seed. An offset
// outside the archive returns it unchanged, which spares writeSeeds() a range check.
QByteArray flipped(QByteArray archive, int offset)
{
    if (offset >= 0 && offset < archive.size())
        archive[offset] = char(archive[offset] ^ 0x10);
    return archive;
}

// A seed is the mode byte followed by the archive, so archive offset n lies at n + 1 in the file.
// Repair together with the parallel reader gives the mode byte 5.
bool writeSeed(const QString &corpus, const QString &name, char mode, const QByteArray &archive)
{
    return writeFile(corpus + QLatin1Char('/') + name, QByteArray(1, mode) + archive);
}

// The base itself, and damaged copies of it.
bool writeSeeds(const QString &corpus, const Base &base)
{
    const QByteArray &archive = base.archive;
    const int size = archive.size();
    using namespace SevenZipLayout;
    // The stored offset counts from the end of the signature header. In "written-files" 6 + 300
    // packed bytes follow those 32 bytes, so the header starts at 338.
    const int headerStart = archive.size() < kSignatureHeaderSize
                                ? size
                                : kSignatureHeaderSize + int(qFromLittleEndian<quint64>(archive.constData() + kNextHeaderOffset));
    // The intact archive carries the repair bit, so inputs mutated from it can still get past the
    // header checksums.
    bool ok = writeSeed(corpus, base.name, char(kRepairChecksums | base.reader), archive);
    // The cuts fall inside and on both sides of the signature header, then at the start, middle
    // and last byte of the header. Without packed data headerStart equals kSignatureHeaderSize,
    // and the same seed is written twice under one name.
    for (const int length : {1, kStartHeaderCrc, kSignatureHeaderSize - 1, kSignatureHeaderSize, kSignatureHeaderSize + 1,
                             headerStart, (headerStart + size) / 2, size - 1})
        ok = writeSeed(corpus, base.name + QStringLiteral("-truncated-%1").arg(length), base.reader, archive.left(length)) && ok;
    // Each flip is stored twice: as it is, for the checksum test, and with the repair bit, so the
    // changed value reaches the parser. In a written archive the flip at headerStart turns the id
    // 0x01 into 0x11.
    for (const int offset : {headerStart, headerStart + 1, headerStart + 5, (headerStart + size) / 2, size - 2}) {
        ok = writeSeed(corpus, base.name + QStringLiteral("-header-flip-%1").arg(offset), base.reader, flipped(archive, offset)) && ok;
        ok = writeSeed(corpus, base.name + QStringLiteral("-header-flip-%1-checksummed").arg(offset), char(kRepairChecksums | base.reader),
                       flipped(archive, offset)) && ok;
    }
    // Damage to packed bytes has no repaired twin, because the repair bit concerns the header
    // checksums. With the header at 338 the offsets are 33, 185 and 337.
    for (const int offset : {kSignatureHeaderSize + 1, (kSignatureHeaderSize + headerStart) / 2, headerStart - 1})
        ok = writeSeed(corpus, base.name + QStringLiteral("-data-flip-%1").arg(offset), base.reader, flipped(archive, offset)) && ok;
    return ok;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 3) {
        std::fprintf(stderr, "usage: makefuzzseeds <corpus dir> <scratch dir>\n");
        return 2;
    }
    const QString corpus = arguments[1];
    const QString scratch = arguments[2];
    // Both directories are emptied first, so no seed of an earlier run survives under a name no
    // longer written. Whatever else they hold is deleted too.
    QDir(scratch).removeRecursively();
    QDir(corpus).removeRecursively();
    if (!QDir().mkpath(corpus) || !QDir().mkpath(scratch))
        return 1;

    bool ok = true;
    const QList<Base> bases = sevenZipArchives(scratch, &ok) + writtenArchives();
    // The call stands before "&& ok", so one failure does not keep the other bases from being
    // written; it still makes the exit code 1.
    for (const Base &base : bases)
        ok = writeSeeds(corpus, base) && ok;
    return ok ? 0 : 1;
}
