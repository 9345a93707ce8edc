#pragma once

#include <QJsonObject>
#include <QString>

#include <memory>

class InstallTransaction;
class QIODevice;

// The payload's 7z archive, open for as long as the object lives: built over a device, which
// it opens for reading, and closed with it, with whatever decodes in the background stopped
// first. Its entries are extracted one at a time into an install transaction, whose commit
// gives them their names in the install directory. Failures leave the user's message in errorString() and, behind a failure to
// decode, the decoder's or the system's own in failureReason().
class PayloadArchive
{
public:
    // Which reader decodes the entries' bytes. The stepped one is the installer's: it takes any
    // archive, decoding the blocks it cannot take in steps whole, as the plain one does, but on
    // its own thread. The parallel one is the stepped one that also decodes the independent
    // units of a block's LZMA2 stream on decodingThreads() threads at once. The plain one, the
    // decoder's own extraction, is what they are checked against.
    enum class Reader { Stepped, Parallel, Plain };

    // The installer's reader: the parallel one where the machine has more than one core for it.
    static Reader fastestReader();
    // One per core, at most the build's setting, at least two.
    static unsigned decodingThreads();

    // `device` must outlive the archive.
    explicit PayloadArchive(QIODevice *device, Reader reader = fastestReader());
    ~PayloadArchive();
    PayloadArchive(const PayloadArchive &) = delete;
    PayloadArchive &operator=(const PayloadArchive &) = delete;

    bool isOpen() const { return m_open; }
    // The message the user sees for the last failure.
    QString errorString() const { return m_errorString; }
    // Behind a failure to decode an entry: what the decoder or the system said, for the log;
    // empty where the message says it all.
    QString failureReason() const { return m_failureReason; }

    quint32 entryCount() const;
    // Verifies entry `index` against its digest in `manifest` and writes it whole under its
    // temporary name in `transaction`, or makes the directory it is.
    bool extract(quint32 index, const QJsonObject &manifest, InstallTransaction &transaction);

private:
    struct State;

    bool fail(const QString &message, const QString &reason = QString());

    std::unique_ptr<State> m_state;
    bool m_open = false;
    QString m_errorString;
    QString m_failureReason;
};
