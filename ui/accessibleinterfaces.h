#pragma once

// What assistive technology is told beyond Qt's own interfaces. A push button that a form marks
// with the dynamic property "accessibleLink" is presented as a link, pressed like a button. A
// tab widget whose tab bar is hidden presents its pages alone: the bar and its scroll buttons
// stay out of the tree.
namespace AccessibleInterfaces {

// Call before the first form is set up: Qt makes one interface per widget and keeps it, and
// a screen reader may ask for it while the form is still being built.
void install();

} // namespace AccessibleInterfaces
