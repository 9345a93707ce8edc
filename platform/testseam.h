#pragma once

#include <atomic>
#include <utility>

// A point where a test watches or steers production code from outside, for what no real part
// here can show (a FAT volume's answers, a level taken away at the last moment, the decoder's
// back-pressure). Every seam follows one pattern:
// - a facility declares its seams in a header of its own, `<facility>seams.h`, in a namespace
//   `<Facility>Seams`, as `extern TestSeam<...>` objects; its production header names none;
// - its .cpp defines them and asks them at the point they stand for;
// - a test sets one for its scope with a `TestSeamSetting`;
// - unset, which is always so in the installer, asking costs one atomic load and production goes
//   its own way, which the comment at each seam's declaration says.
template <typename Function>
class TestSeam
{
public:
    using FunctionPointer = Function *;

    constexpr TestSeam() = default;
    TestSeam(const TestSeam &) = delete;
    TestSeam &operator=(const TestSeam &) = delete;

    // The function a test set, or null.
    Function *function() const { return m_function.load(); }

    // Calls the function a test set, if any; for seams that only watch.
    template <typename... Args>
    void notify(Args &&...args) const
    {
        if (Function *const set = function())
            set(std::forward<Args>(args)...);
    }

private:
    template <typename>
    friend class TestSeamSetting;
    std::atomic<Function *> m_function{nullptr};
};

// Sets a seam while it lives, and unsets it however the test ends.
template <typename Function>
class TestSeamSetting
{
public:
    TestSeamSetting(TestSeam<Function> &seam, typename TestSeam<Function>::FunctionPointer function)
        : m_seam(seam)
    {
        m_seam.m_function.store(function);
    }
    ~TestSeamSetting() { m_seam.m_function.store(nullptr); }
    TestSeamSetting(const TestSeamSetting &) = delete;
    TestSeamSetting &operator=(const TestSeamSetting &) = delete;

private:
    TestSeam<Function> &m_seam;
};
