// Extraction of the payload archive: QInstlThread's open, extract and close steps over the
// process-wide archive state.

#include "qinstlthread.h"

#include "blockdecoder.h"
#include "devicefile.h"
#include "entryname.h"
#include "filesystem.h"
#include "filetime.h"

#include <7z.h>
#include <7zCrc.h>
#include <Md5.h>

#include <QCryptographicHash>
#include <QFile>

#include <cstdlib>
#include <memory>

namespace {

constexpr size_t kLookAheadSize = 0x40000;

void *allocate(ISzAllocPtr, size_t size)
{
    return size == 0 ? nullptr : std::malloc(size);
}

void release(ISzAllocPtr, void *address)
{
    std::free(address);
}

// One archive open at a time per process, touched only by the running worker.
struct ArchiveState {
    ISzAlloc allocMain{allocate, release};
    ISzAlloc allocTemp{allocate, release};
    DeviceInStream inStream;
    CLookToRead2 lookStream{};
    CSzArEx db{};
    std::unique_ptr<BlockDecoder> blocks;
};

ArchiveState g_archive;

// The SDK's MD5 hashes memory faster than QCryptographicHash, and takes any size at once.
QByteArray md5InPlace(const Byte *data, size_t size)
{
    CMd5 md5;
    Md5_Init(&md5);
    Md5_Update(&md5, data, size);
    QByteArray digest(MD5_DIGEST_SIZE, Qt::Uninitialized);
    Md5_Final(&md5, reinterpret_cast<Byte *>(digest.data()));
    return digest;
}

// The worker makes the install directory current before extracting into it.
const QString kInstallDir = QStringLiteral(".");

// True when a file held by another program already has these bytes; read in pieces, never whole.
bool holdsDigest(const QString &name, const QByteArray &digest)
{
    QFile file;
    if (!FileSystem::openRegularFile(file, kInstallDir, name))
        return false;
    QCryptographicHash hash(QCryptographicHash::Md5);
    const bool read = hash.addData(&file);
    file.close();
    return read && hash.result() == digest;
}

void applyTime(QFile &file, const CSzBitUi64s &times, UInt32 index, QFileDevice::FileTime which)
{
    if (!SzBitWithVals_Check(&times, index))
        return;
    const CNtfsFileTime &stored = times.Vals[index];
    if (const std::optional<QDateTime> utc = FileTime::toUtcSeconds((quint64(stored.High) << 32) | stored.Low))
        file.setFileTime(utc->toTimeSpec(Qt::LocalTime), which);
}

} // namespace

bool QInstlThread::openArchive(QIODevice *device)
{
    ArchiveState &archive = g_archive;
    if (archive.inStream.file.openForReading(device) != 0) {
        emit errorInstlNotify(QStringLiteral("资源文件无法打开"));
        return false;
    }

    archive.inStream.lastError = 0;
    archive.inStream.findInPlaceBytes();
    LookToRead2_CreateVTable(&archive.lookStream, False);
    archive.lookStream.buf = static_cast<Byte *>(ISzAlloc_Alloc(&archive.allocMain, kLookAheadSize));
    if (!archive.lookStream.buf) {
        archive.inStream.file.close();
        emit errorInstlNotify(QStringLiteral("内存不足1"));
        return false;
    }
    archive.lookStream.bufSize = kLookAheadSize;
    archive.lookStream.realStream = &archive.inStream.vt;
    LookToRead2_INIT(&archive.lookStream);

    CrcGenerateTable();
    SzArEx_Init(&archive.db);
    if (SzArEx_Open(&archive.db, &archive.lookStream.vt, &archive.allocMain, &archive.allocTemp) != SZ_OK) {
        ISzAlloc_Free(&archive.allocMain, archive.lookStream.buf);
        archive.lookStream.buf = nullptr;
        archive.inStream.file.close();
        emit errorInstlNotify(QStringLiteral("文件档案库无法打开"));
        return false;
    }
    archive.blocks = std::make_unique<BlockDecoder>(&archive.db, &archive.lookStream, &archive.allocTemp);
    return true;
}

quint32 QInstlThread::archiveEntryCount() const
{
    return g_archive.db.NumFiles;
}

bool QInstlThread::extractFile(quint32 index, quint64 *installedBytes)
{
    ArchiveState &archive = g_archive;
    const bool isDirectory = SzArEx_IsDir(&archive.db, index);

    const size_t nameLength = SzArEx_GetFileNameUtf16(&archive.db, index, nullptr);
    auto *nameBuffer = static_cast<UInt16 *>(ISzAlloc_Alloc(&archive.allocMain, nameLength * sizeof(UInt16)));
    if (!nameBuffer) {
        emit errorInstlNotify(QStringLiteral("内存不足2"));
        return false;
    }
    SzArEx_GetFileNameUtf16(&archive.db, index, nameBuffer);
    const QString name = QString::fromUtf16(reinterpret_cast<const ushort *>(nameBuffer), int(nameLength) - 1);
    ISzAlloc_Free(&archive.allocMain, nameBuffer);

    const QString releaseFailed = QStringLiteral("资源文件(%1)释放失败").arg(name);
    if (!EntryName::staysInside(name)) {
        emit errorInstlNotify(releaseFailed);
        return false;
    }

    const Byte *bytes = nullptr;
    size_t size = 0;
    if (!isDirectory && archive.blocks->fileBytes(index, &bytes, &size) != SZ_OK) {
        emit errorInstlNotify(releaseFailed);
        return false;
    }

    const int lastSeparator = name.lastIndexOf(QLatin1Char('/'));
    const QString directory = isDirectory ? name : name.left(qMax(lastSeparator, 0));
    QString error;
    if (!directory.isEmpty() && !FileSystem::makeDirectories(kInstallDir, directory, &error)) {
        emit errorInstlNotify(releaseFailed);
        return false;
    }
    if (isDirectory)
        return true;

    const QByteArray digest = md5InPlace(bytes, size);
    const QString expected = m_manifest.value(EntryName::manifestKey(name)).toString();
    const QString actual = QString::fromLatin1(digest.toHex());
    if (actual != expected) {
        emit errorInstlNotify(QStringLiteral("资源文件(%1)md5不符:\n1.资源md5:%2\n2.实际md5:%3\n")
                                  .arg(name, expected, actual));
        return false;
    }

    QFile file;
    if (!FileSystem::createFreshFile(file, kInstallDir, name, &error)) {
        if (holdsDigest(name, digest))
            return true;
        emit errorInstlNotify(QStringLiteral("释放后的文件(%1)创建失败: %2").arg(name, error));
        return false;
    }

    DeviceFile output;
    output.attachForWriting(&file);
    size_t written = size;
    if (output.write(bytes, &written) != 0 || written != size) {
        emit errorInstlNotify(QStringLiteral("释放后的文件(%1)写入失败: %2").arg(name, file.errorString()));
        output.close();
        return false;
    }
    *installedBytes += written;

    applyTime(file, archive.db.CTime, index, QFileDevice::FileBirthTime);
    applyTime(file, archive.db.MTime, index, QFileDevice::FileModificationTime);
    if (SzBitWithVals_Check(&archive.db.Attribs, index))
        FileSystem::setAttributes(file, archive.db.Attribs.Vals[index]);
    output.close();
    return true;
}

void QInstlThread::closeArchive()
{
    ArchiveState &archive = g_archive;
    archive.blocks.reset();
    SzArEx_Free(&archive.db, &archive.allocMain);
    ISzAlloc_Free(&archive.allocMain, archive.lookStream.buf);
    archive.lookStream.buf = nullptr;
    archive.inStream.file.close();
}
