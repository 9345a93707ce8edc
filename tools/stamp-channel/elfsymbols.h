/*
 * Recognises ELF images and finds a data symbol in them by name.
 */
#pragma once

#include "symbollocator.h"

bool isElfImage(const QByteArray &image);
SymbolLookup locateElfDataSymbol(const QByteArray &image, const QByteArray &name);
