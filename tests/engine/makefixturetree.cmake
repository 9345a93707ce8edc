# Builds the installer-worker test's client tree: the stand-in client plus a read-only file.
# usage: cmake -DSOURCE=<stand-in tree> -DTARGET=<fixture tree> -P makefixturetree.cmake
file(REMOVE_RECURSE "${TARGET}")
file(COPY "${SOURCE}/" DESTINATION "${TARGET}")
file(WRITE "${TARGET}/readonly.txt" "installed read-only\n")
file(CHMOD "${TARGET}/readonly.txt" PERMISSIONS OWNER_READ GROUP_READ WORLD_READ)
