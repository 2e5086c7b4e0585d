/*
    The reply receiver on arbitrary byte streams.

    The first byte chooses how eagerly the consumer releases the reply slot; the
    rest are received bytes. After every byte, a waiting reply is a whole
    frame's code and payload, copyReply never returns more than 31 bytes and
    writes nothing past them, and no reply is handed out while none waits. At
    the end, the part of replyData past the 29 bytes a frame can fill still
    holds the marker put there before the run; UBSan's bounds check catches any
    index outside replyData itself.
*/

#include "serial/Communicator.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
    constexpr int bytesAFrameCanFill = 29;
    constexpr juce::uint8 marker = 0xa5;

    [[noreturn]] void failure (const char* what)
    {
        std::fprintf (stderr, "receiver invariant broken: %s\n", what);
        std::abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;

    static Communicator communicator;   // no listeners: no change message is ever posted
    communicator.resetReceiver();
    communicator.replyReady = false;
    std::memset (communicator.replyData + bytesAFrameCanFill, marker, Communicator::replyDataSize - bytesAFrameCanFill);

    const auto releaseEvery = static_cast<size_t> (data[0] % 8) + 1;
    juce::uint8 copy[31 + 16];

    for (size_t i = 1; i < size; ++i)
    {
        communicator.receiveByte (data[i]);

        if (communicator.replyReady)
        {
            std::memset (copy, 0xcd, sizeof (copy));
            const auto n = communicator.copyReply (copy);

            if (n < 0 || n > 31)
                failure ("copyReply returned more than 31 bytes");

            if (n != communicator.replyLength || n > 27)
                failure ("a waiting reply is not a whole frame's code and payload");

            for (size_t k = static_cast<size_t> (n); k < sizeof (copy); ++k)
                if (copy[k] != 0xcd)
                    failure ("copyReply wrote past the bytes it returned");

            if (i % releaseEvery == 0)
                communicator.replyReady = false;
        }
        else if (communicator.copyReply (copy) != 0)
        {
            failure ("copyReply handed out a reply while none waits");
        }
    }

    for (int j = bytesAFrameCanFill; j < Communicator::replyDataSize; ++j)
        if (communicator.replyData[j] != marker)
            failure ("a byte was written past the frame area");

    return 0;
}
