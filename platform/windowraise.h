#pragma once

#include <QtGlobal>

class QWidget;

namespace WindowRaise {

// Restores `window` from the minimised or hidden state and brings it in front of the
// windows of other programs, as far as the system lets a background process do that.
void bringToFront(QWidget *window);

// Called by a process the user has just started, before it asks the process at the other end
// of a connected local socket (by its socketDescriptor()) to bring its window in front: lets
// that process do so, where the system keeps background processes from taking the foreground.
void allowPeerToComeToFront(qintptr localSocketDescriptor);

} // namespace WindowRaise
