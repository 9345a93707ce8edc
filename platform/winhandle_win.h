#pragma once

#include <windows.h>

// Owns one kernel handle and closes it when it goes. The system's two ways of saying "none",
// null and INVALID_HANDLE_VALUE, both become null.
class WinHandle
{
public:
    WinHandle() = default;
    explicit WinHandle(HANDLE handle) : m_handle(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    WinHandle(WinHandle &&other) noexcept : m_handle(other.release()) {}
    WinHandle &operator=(WinHandle &&other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    WinHandle(const WinHandle &) = delete;
    WinHandle &operator=(const WinHandle &) = delete;
    ~WinHandle() { reset(); }

    HANDLE get() const { return m_handle; }
    bool isValid() const { return m_handle != nullptr; }
    HANDLE release()
    {
        const HANDLE handle = m_handle;
        m_handle = nullptr;
        return handle;
    }
    void reset(HANDLE handle = nullptr)
    {
        if (m_handle)
            CloseHandle(m_handle);
        m_handle = handle == INVALID_HANDLE_VALUE ? nullptr : handle;
    }

private:
    HANDLE m_handle = nullptr;
};
