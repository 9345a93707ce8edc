#include "windowraise.h"

#include <QWidget>

#include <windows.h>

namespace {

DWORD foregroundThread()
{
    return GetWindowThreadProcessId(GetForegroundWindow(), nullptr);
}

DWORD processOf(HWND window)
{
    DWORD process = 0;
    if (window)
        GetWindowThreadProcessId(window, &process);
    return process;
}

// Goes through the windows of one process until one of them takes the foreground.
BOOL CALLBACK takeForeground(HWND window, LPARAM processParameter)
{
    const DWORD process = DWORD(processParameter);
    if (processOf(window) != process)
        return TRUE;
    const DWORD self = GetCurrentThreadId();
    const DWORD foreground = foregroundThread();
    AttachThreadInput(self, foreground, TRUE);
    if (IsWindowVisible(window) && SetForegroundWindow(window)) {
        const DWORD owner = processOf(GetForegroundWindow());
        if (owner == 0 || owner == process) {
            AttachThreadInput(self, foreground, FALSE);
            return FALSE;
        }
    }
    AttachThreadInput(self, foreground, FALSE);
    EnumChildWindows(window, takeForeground, processParameter);
    return TRUE;
}

} // namespace

namespace WindowRaise {

// Windows keeps a background process from taking the foreground; sharing the input state of
// the foreground window's thread for the moment lets it.
void bringToFront(QWidget *window)
{
    const DWORD self = GetCurrentThreadId();
    const DWORD foreground = foregroundThread();
    if (self != 0 && foreground != 0 && self != foreground)
        AttachThreadInput(self, foreground, TRUE);

    window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->showNormal();
    window->raise();
    window->activateWindow();

    const HWND handle = reinterpret_cast<HWND>(window->winId());
    SetForegroundWindow(handle);
    const DWORD process = processOf(handle);
    const DWORD foregroundProcess = processOf(GetForegroundWindow());
    AttachThreadInput(self, foreground, FALSE);

    if (process != 0 && foregroundProcess != 0 && process != foregroundProcess)
        EnumWindows(takeForeground, LPARAM(process));
}

// Windows lets a process set the foreground window only while it is the one the user works
// with (AllowSetForegroundWindow); the first copy is not, this just-started copy is, and the
// named pipe under the local socket names the first copy's process.
void allowPeerToComeToFront(qintptr localSocketDescriptor)
{
    ULONG peer = 0;
    if (GetNamedPipeServerProcessId(reinterpret_cast<HANDLE>(localSocketDescriptor), &peer) && peer != 0)
        AllowSetForegroundWindow(peer);
}

} // namespace WindowRaise
