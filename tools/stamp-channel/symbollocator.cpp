/*
 * Asks each format's own check and forwards the work to the ELF or PE code. A stamping caller
 * locates the symbol, asks for a refusal, changes the bytes and calls finishStampedImage last.
 */
#include "symbollocator.h"

#include "elfsymbols.h"
#include "pesymbols.h"

SymbolLookup locateDataSymbol(const QByteArray &image, const QByteArray &name, qint64 size)
{
    if (isElfImage(image))
        return locateElfDataSymbol(image, name);
    if (isPeImage(image))
        return locatePeDataSymbol(image, name, size);
    return {std::nullopt, QStringLiteral("not an executable format this tool reads (ELF, PE)")};
}

QString refusalToStamp(const QByteArray &image)
{
    // Stamping changes bytes the signature covers; signing is the last step of a release.
    if (isPeImage(image) && isSignedPe(image))
        return QStringLiteral("it carries an Authenticode signature: stamp the channel before signing");
    return QString();
}

void finishStampedImage(QByteArray &image)
{
    // An image that is not PE is left unchanged.
    if (isPeImage(image))
        updatePeChecksum(image);
}
