// stamp-channel: sets the distribution channel of a finished installer executable.
//
//   stamp-channel <executable> <code>   writes <code>, NUL-padded, into the channelCode buffer
//   stamp-channel <executable>          prints the channel the executable carries

#include "channelcode.h"
#include "symbollocator.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>

#include <cstdio>

namespace {

const QByteArray kSymbolName = QByteArrayLiteral("channelCode");

int fail(const QString &message)
{
    std::fprintf(stderr, "stamp-channel: %s\n", qUtf8Printable(message));
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 2 && arguments.size() != 3)
        return fail(QStringLiteral("usage: stamp-channel <executable> [<code>]"));

    const QString path = arguments.at(1);
    QFile input(path);
    if (!input.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read %1: %2").arg(path, input.errorString()));
    QByteArray image = input.readAll();
    input.close();

    const SymbolLookup lookup = locateDataSymbol(image, kSymbolName, VARNOK_CHANNEL_CODE_SIZE);
    if (!lookup.location)
        return fail(QStringLiteral("%1: %2").arg(path, lookup.error));
    const SymbolLocation where = *lookup.location;

    if (arguments.size() == 2) {
        const QByteArray buffer = image.mid(int(where.fileOffset), int(where.size));
        const int end = buffer.indexOf('\0');
        std::printf("%s\n", (end < 0 ? buffer : buffer.left(end)).constData());
        return 0;
    }

    // Refused before anything is written: the file stays byte for byte as it was.
    if (const QString refusal = refusalToStamp(image); !refusal.isEmpty())
        return fail(QStringLiteral("%1: %2").arg(path, refusal));

    const QByteArray code = arguments.at(2).toUtf8();
    // The code must leave room for its terminating NUL.
    if (code.isEmpty() || code.size() >= where.size || code.contains('\0'))
        return fail(QStringLiteral("channel code \"%1\" is %2 bytes; it must be 1 to %3 bytes")
                        .arg(arguments.at(2)).arg(code.size()).arg(where.size - 1));

    QByteArray stamped = code;
    stamped.append(QByteArray(int(where.size) - code.size(), '\0'));
    image.replace(int(where.fileOffset), int(where.size), stamped);
    finishStampedImage(image);

    // Written to a temporary file and renamed (keeping the permissions), so a failed write
    // leaves the original whole.
    QSaveFile output(path);
    if (!output.open(QIODevice::WriteOnly) || output.write(image) != image.size() || !output.commit())
        return fail(QStringLiteral("cannot write %1: %2").arg(path, output.errorString()));
    return 0;
}
