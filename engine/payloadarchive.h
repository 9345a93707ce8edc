#pragma once

#include <QJsonObject>
#include <QString>

#include <memory>

class QIODevice;

// The payload's 7z archive, open for as long as the object lives: built over a device, which
// it opens for reading, and closed with it, with whatever decodes in the background stopped
// first. Its entries are extracted one at a time into the current directory, the install
// directory. Failures leave the system's own message in errorString().
class PayloadArchive
{
public:
    // Which reader decodes the entries' bytes. The stepped one is the installer's: it takes any
    // archive, decoding the blocks it cannot take in steps whole, as the plain one does, but on
    // its own thread. The plain one, the decoder's own extraction, is what it is checked against.
    enum class Reader { Stepped, Plain };

    // `device` must outlive the archive.
    explicit PayloadArchive(QIODevice *device, Reader reader = Reader::Stepped);
    ~PayloadArchive();
    PayloadArchive(const PayloadArchive &) = delete;
    PayloadArchive &operator=(const PayloadArchive &) = delete;

    bool isOpen() const { return m_open; }
    QString errorString() const { return m_errorString; }

    quint32 entryCount() const;
    // Verifies entry `index` against its digest in `manifest` and writes it, or makes the
    // directory it is; a file already there that cannot be replaced counts when it holds those
    // bytes. Adds the bytes written to `installedBytes`.
    bool extract(quint32 index, const QJsonObject &manifest, quint64 *installedBytes);

private:
    struct State;

    bool fail(const QString &message);

    std::unique_ptr<State> m_state;
    bool m_open = false;
    QString m_errorString;
};
