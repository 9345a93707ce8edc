#include "interactivestart.h"

int runInteractiveStart()
{
    return 0;
}
