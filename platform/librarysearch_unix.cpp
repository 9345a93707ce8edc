#include "librarysearch.h"

namespace LibrarySearch {

// The system's Qt loads its platform plugins from its own installed folders, which only the
// administrator can write, and the dynamic linker searches no folder of the program's.
void restrictToSystem()
{
}

} // namespace LibrarySearch
