#include "payloadarchive.h"

#include "blockdecoder.h"
#include "cores.h"
#include "devicefile.h"
#include "entryname.h"
#include "filesystem.h"
#include "installtransaction.h"
#include "filesystemnames.h"
#include "filetime.h"
#include "md5digest.h"
#include "wholeblockreader.h"

#include <7z.h>
#include <7zCrc.h>
#include <Alloc.h>

#include <QFile>

namespace {

constexpr size_t kLookAheadSize = 0x40000;

void applyTime(QFile &file, const CSzBitUi64s &times, UInt32 index, QFileDevice::FileTime which)
{
    if (!SzBitWithVals_Check(&times, index))
        return;
    const CNtfsFileTime &stored = times.Vals[index];
    if (const std::optional<QDateTime> utc = FileTime::toUtcSeconds((quint64(stored.High) << 32) | stored.Low))
        file.setFileTime(utc->toTimeSpec(Qt::LocalTime), which);
}

// What a decoder's result says, in the terms a support person reading a user's log needs: a
// damaged download, a payload this build cannot read, too little memory, or the installer's own
// file failing to read (a bad sector, a file cut short), with the system's message.
QString decoderReason(SRes result, const DeviceInStream &stream)
{
    switch (result) {
    case SZ_ERROR_CRC:
        return QStringLiteral("原因：数据校验（CRC）不符，安装包已损坏，请重新下载 (SZ_ERROR_CRC)");
    case SZ_ERROR_DATA:
        return QStringLiteral("原因：压缩数据损坏，安装包已损坏，请重新下载 (SZ_ERROR_DATA)");
    case SZ_ERROR_UNSUPPORTED:
        return QStringLiteral("原因：安装包使用了本程序不支持的压缩方法 (SZ_ERROR_UNSUPPORTED)");
    case SZ_ERROR_MEM:
        return QStringLiteral("原因：内存不足 (SZ_ERROR_MEM)");
    case SZ_ERROR_READ:
        return QStringLiteral("原因：读取安装程序文件失败：%1 (SZ_ERROR_READ)")
            .arg(stream.file.device() ? stream.file.device()->errorString() : QString());
    case SZ_ERROR_INPUT_EOF:
        return QStringLiteral("原因：安装包数据不完整，请重新下载 (SZ_ERROR_INPUT_EOF)");
    default:
        return QStringLiteral("原因：解压错误 %1").arg(result);
    }
}

} // namespace

struct PayloadArchive::State {
    DeviceInStream inStream;
    CLookToRead2 lookStream{};
    CSzArEx db{};
    std::unique_ptr<EntryReader> reader;

    // The one place that picks the reader.
    std::unique_ptr<EntryReader> makeReader(Reader choice)
    {
        if (choice == Reader::Plain)
            return std::make_unique<WholeBlockReader>(&db, &lookStream.vt, &g_Alloc, &g_Alloc);
        const unsigned threads = choice == Reader::Parallel ? decodingThreads() : 1;
        return std::make_unique<BlockDecoder>(&db, &lookStream, &g_Alloc, threads);
    }

    ~State()
    {
        // The reader stops its threads and gives the stream back before the stream goes.
        reader.reset();
        SzArEx_Free(&db, &g_Alloc);
        ISzAlloc_Free(&g_Alloc, lookStream.buf);
        inStream.file.close();
    }
};

PayloadArchive::Reader PayloadArchive::fastestReader()
{
    return Cores::usable() > 1 && VARNOK_DECODING_THREADS > 1 ? Reader::Parallel : Reader::Stepped;
}

unsigned PayloadArchive::decodingThreads()
{
    return unsigned(qBound(2, Cores::usable(), qMax(2, VARNOK_DECODING_THREADS)));
}

PayloadArchive::PayloadArchive(QIODevice *device, Reader reader)
    : m_state(std::make_unique<State>())
{
    State &state = *m_state;
    SzArEx_Init(&state.db);
    if (state.inStream.file.openForReading(device) != 0) {
        fail(QStringLiteral("资源文件无法打开"));
        return;
    }
    state.inStream.findInPlaceBytes();
    LookToRead2_CreateVTable(&state.lookStream, False);
    state.lookStream.buf = static_cast<Byte *>(ISzAlloc_Alloc(&g_Alloc, kLookAheadSize));
    if (!state.lookStream.buf) {
        fail(QStringLiteral("内存不足1"));
        return;
    }
    state.lookStream.bufSize = kLookAheadSize;
    state.lookStream.realStream = &state.inStream.vt;
    LookToRead2_INIT(&state.lookStream);

    CrcGenerateTable();
    if (SzArEx_Open(&state.db, &state.lookStream.vt, &g_Alloc, &g_Alloc) != SZ_OK) {
        fail(QStringLiteral("文件档案库无法打开"));
        return;
    }
    state.reader = state.makeReader(reader);
    m_open = true;
}

PayloadArchive::~PayloadArchive() = default;

bool PayloadArchive::fail(const QString &message, const QString &reason)
{
    m_errorString = message;
    m_failureReason = reason;
    return false;
}

quint32 PayloadArchive::entryCount() const
{
    return m_open ? m_state->db.NumFiles : 0;
}

bool PayloadArchive::extract(quint32 index, const QJsonObject &manifest, InstallTransaction &transaction)
{
    const CSzArEx &db = m_state->db;
    const bool isDirectory = SzArEx_IsDir(&db, index);

    const size_t nameLength = SzArEx_GetFileNameUtf16(&db, index, nullptr);
    auto *nameBuffer = static_cast<UInt16 *>(ISzAlloc_Alloc(&g_Alloc, nameLength * sizeof(UInt16)));
    if (!nameBuffer)
        return fail(QStringLiteral("内存不足2"));
    SzArEx_GetFileNameUtf16(&db, index, nameBuffer);
    const QString name = QString::fromUtf16(reinterpret_cast<const ushort *>(nameBuffer), int(nameLength) - 1);
    ISzAlloc_Free(&g_Alloc, nameBuffer);

    const QString releaseFailed = QStringLiteral("资源文件(%1)释放失败").arg(name);
    // Checked whole before the entry's folders are made, not level by level as they are. The
    // rule refuses a root, drive or UNC prefix too: "\\" and ":" are no characters of a name.
    QString refused;
    if (!FileSystemNames::levelsOf(name, &refused))
        return fail(releaseFailed, refused);

    const Byte *bytes = nullptr;
    size_t size = 0;
    Byte md5[MD5_DIGEST_SIZE] = {};
    if (!isDirectory) {
        const SRes decoded = m_state->reader->verifiedBytes(index, &bytes, &size, md5);
        if (decoded != SZ_OK)
            return fail(releaseFailed, decoderReason(decoded, m_state->inStream));
    }

    QString error;
    if (isDirectory) {
        if (!transaction.makeDirectories(name, &error))
            return fail(releaseFailed, error);
        return true;
    }

    const QByteArray digest(reinterpret_cast<const char *>(md5), MD5_DIGEST_SIZE);
    const QString expected = manifest.value(EntryName::manifestKey(name)).toString();
    const QString actual = QString::fromLatin1(digest.toHex());
    if (actual != expected)
        return fail(QStringLiteral("资源文件(%1)md5不符:\n1.资源md5:%2\n2.实际md5:%3\n").arg(name, expected, actual));

    QFile file;
    if (!transaction.stageFile(file, name, digest, size, &error))
        return fail(QStringLiteral("释放后的文件(%1)创建失败: %2").arg(name, error));

    DeviceFile output;
    output.attachForWriting(&file);
    size_t written = size;
    if (output.write(bytes, &written) != 0 || written != size) {
        const QString message = QStringLiteral("释放后的文件(%1)写入失败: %2").arg(name, file.errorString());
        output.close();
        return fail(message);
    }

    applyTime(file, db.CTime, index, QFileDevice::FileBirthTime);
    applyTime(file, db.MTime, index, QFileDevice::FileModificationTime);
    if (SzBitWithVals_Check(&db.Attribs, index) && !FileSystem::setAttributes(file, db.Attribs.Vals[index], &error)) {
        output.close();
        return fail(QStringLiteral("释放后的文件(%1)写入失败: %2").arg(name, error));
    }
    if (!transaction.finishFile(file, &error))
        return fail(QStringLiteral("释放后的文件(%1)写入失败: %2").arg(name, error));
    return true;
}
