#pragma once

class QWidget;

namespace WindowRaise {

// Restores `window` from the minimised or hidden state and brings it in front of the
// windows of other programs, as far as the system lets a background process do that.
void bringToFront(QWidget *window);

} // namespace WindowRaise
