# Builds the install-flow test's client tree: the stand-in client plus one file larger than a
# pipe holds, which the close test turns into a pipe to hold the worker inside that entry.
# usage: cmake -DSOURCE=<stand-in tree> -DTARGET=<fixture tree> -P makeflowtree.cmake
file(REMOVE_RECURSE "${TARGET}")
file(COPY "${SOURCE}/" DESTINATION "${TARGET}")
string(REPEAT "0123456789abcdef" 65536 large)
file(WRITE "${TARGET}/data/large.bin" "${large}")
