#pragma once

// Where the fields of a 7z archive's signature header lie; the packed streams follow the header.
namespace SevenZipLayout {

constexpr int kStartHeaderCrc = 8;
constexpr int kNextHeaderOffset = 12;
constexpr int kNextHeaderSize = 20;
constexpr int kNextHeaderCrc = 28;
constexpr int kSignatureHeaderSize = 32;

} // namespace SevenZipLayout
