/*
    The settings-file reader on arbitrary bytes.

    Whatever the bytes, the reader returns no mode or a mode of 0, 1 or 2, and
    it never crashes, overflows the stack or reads outside its input (ASan and
    UBSan watch the XML parser underneath as well).
*/

#include "main/AppSettings.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto mode = AppSettings::parseSavedMode (data, size);

    if (mode.has_value() && (*mode < 0 || *mode > 2))
    {
        std::fprintf (stderr, "reader returned mode %d\n", *mode);
        std::abort();
    }

    return 0;
}
