// Stand-ins for two functions of the static libraries, each of which would otherwise pull a large
// object into the Windows program for something it never shows. Defined here, they keep the
// archive members that define them out of the link; should anything else ask for one of those
// members, the link fails on the duplicate definition rather than silently carrying both.
#include <QtGlobal>

#include <cstdlib>

// QApplication registers Qt's standard style icons (qrc_qstyle, 0.35 MB of PNGs) when it starts.
// The installer draws its own artwork; its message boxes take their icons from Windows, and its
// folder picker is the system's dialog. Where a Qt style would ask for one of those icons, it gets
// a null icon and draws none.
int QT_MANGLE_NAMESPACE(qInitResources_qstyle)()
{
    return 1;
}

// libstdc++'s default terminate handler writes the exception's demangled type to stderr, which a
// GUI program has not got, and brings in the demangler (47 KB) for it. Terminating ends the
// program the same way without it.
namespace __gnu_cxx {
void __verbose_terminate_handler()
{
    std::abort();
}
} // namespace __gnu_cxx
