#pragma once

#include <QWidget>

// A window's widget by object name. A missing one ends the run: every check after it would
// only fail in ways that hide the cause.
template <typename T = QWidget>
T *formWidget(const QWidget *window, const char *name)
{
    T *found = window->findChild<T *>(QLatin1String(name));
    if (!found)
        qFatal("no widget %s", name);
    return found;
}
