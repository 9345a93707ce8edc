#pragma once

#include <QImage>

// Every picture of the installer window, at the pixel size it is stored in the bundle.
namespace Pictures {

QImage welcomeBackground();   // 1340 × 880
QImage installingBackground();// 1340 × 880
QImage finishedBackground();  // 1340 × 880
QImage unfinishedBackground();// 1340 × 880, the last page after a failed installation
QImage installingOverlay();   // 1340 × 880, mostly transparent
QImage carouselSlide(int index); // 1340 × 590, index 0 to 4
QImage carouselIcon(int index);  // 48 × 48, index 0 to 4
QImage checkBox(bool checked);   // 21 × 21
QImage pathField(bool hover);    // 630 × 46
QImage browseButton(bool hover); // 96 × 46
QImage windowIcon();             // 256 × 256
QImage exitDialogIcon();         // 120 × 121

} // namespace Pictures
