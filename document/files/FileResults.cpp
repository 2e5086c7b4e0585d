/*
 * The reason texts that FileResults.h declares, given where the system has no error number of its
 * own.
 */
#include "FileResults.h"

namespace FileAccess
{

const char* const notRegularFileReason = "It is not a regular file.";
const char* const folderReason         = "It is a folder.";
const char* const folderInTheWayReason = "A folder has that name.";
const char* const busyReason           = "Another program is writing to it.";
const char* const appearedReason       = "Another program made a file of that name meanwhile.";

} // namespace FileAccess
