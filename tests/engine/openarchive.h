#pragma once

// An archive opened with the decoder's own reader, as the install worker opens it.

#include "devicefile.h"
#include "engineworkspace.h"

#include <7z.h>
#include <7zCrc.h>
#include <Alloc.h>

#include <QFile>
#include <QVector>

#include <cstring>

// An archive opened with the decoder's own reader over a DeviceInStream.
class OpenArchive
{
public:
    explicit OpenArchive(const QString &path)
        : m_file(path)
    {
        SzArEx_Init(&db);
        if (m_stream.file.openForReading(&m_file) != 0)
            return;
        LookToRead2_CreateVTable(&look, False);
        look.buf = static_cast<Byte *>(ISzAlloc_Alloc(&g_Alloc, kLookSize));
        look.bufSize = kLookSize;
        look.realStream = &m_stream.vt;
        LookToRead2_INIT(&look);
        CrcGenerateTable();
        m_open = SzArEx_Open(&db, &look.vt, &g_Alloc, &g_Alloc) == SZ_OK;
    }
    ~OpenArchive()
    {
        SzArEx_Free(&db, &g_Alloc);
        ISzAlloc_Free(&g_Alloc, look.buf);
    }
    OpenArchive(const OpenArchive &) = delete;
    OpenArchive &operator=(const OpenArchive &) = delete;

    bool isOpen() const { return m_open; }

    // The files of `block` one after the other, read from the tree the archive was made of.
    QByteArray expectedBlock(UInt32 block, const QString &tree) const
    {
        QByteArray bytes;
        for (UInt32 file = 0; file < db.NumFiles; ++file) {
            if (db.FileToFolder[file] != block)
                continue;
            const size_t length = SzArEx_GetFileNameUtf16(&db, file, nullptr);
            QVector<UInt16> name(static_cast<int>(length));
            SzArEx_GetFileNameUtf16(&db, file, name.data());
            bytes += readAll(tree + QLatin1Char('/')
                             + QString::fromUtf16(reinterpret_cast<const ushort *>(name.constData()), int(length) - 1));
        }
        return bytes;
    }

    // Gives every block the checksum of what it holds.
    void checksumBlocks(const QString &tree)
    {
        const UInt32 blocks = db.db.NumFolders;
        ISzAlloc_Free(&g_Alloc, db.db.FolderCRCs.Defs);
        ISzAlloc_Free(&g_Alloc, db.db.FolderCRCs.Vals);
        db.db.FolderCRCs.Defs = static_cast<Byte *>(ISzAlloc_Alloc(&g_Alloc, (blocks + 7) / 8));
        db.db.FolderCRCs.Vals = static_cast<UInt32 *>(ISzAlloc_Alloc(&g_Alloc, blocks * sizeof(UInt32)));
        std::memset(db.db.FolderCRCs.Defs, 0xFF, (blocks + 7) / 8);
        for (UInt32 block = 0; block < blocks; ++block) {
            const QByteArray bytes = expectedBlock(block, tree);
            db.db.FolderCRCs.Vals[block] = CrcCalc(bytes.constData(), size_t(bytes.size()));
        }
    }

    CSzArEx db;
    CLookToRead2 look{};

private:
    static constexpr size_t kLookSize = size_t(1) << 18;
    QFile m_file;
    DeviceInStream m_stream;
    bool m_open = false;
};

