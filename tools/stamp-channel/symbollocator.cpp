#include "symbollocator.h"

#include "elfsymbols.h"

SymbolLookup locateDataSymbol(const QByteArray &image, const QByteArray &name)
{
    if (isElfImage(image))
        return locateElfDataSymbol(image, name);
    return {std::nullopt, QStringLiteral("not an executable format this tool reads (ELF)")};
}
