#pragma once

#include "FileAccess.h"

#include <cstring>
#include <string>
#include <utility>

namespace FileAccess::detail
{
    //==============================================================================
    /** What a step of a save came to: done, failed with a reason, or (where a file was
        to be replaced) to be written in place instead; and what it left of the file.
    */
    class Outcome
    {
    public:
        enum class Kind
        {
            done,
            failed,
            writeInPlaceInstead   // nothing was changed, and the file is to be written in place
        };

        static Outcome done()                           { return Outcome (Kind::done, {}); }
        static Outcome failure (std::string reason)     { return Outcome (Kind::failed, std::move (reason)); }
        static Outcome writeInPlaceInstead()            { return Outcome (Kind::writeInPlaceInstead, {}); }

        /** A failure with the system's reason for the error. */
        static Outcome failure (int error)              { return failure (std::strerror (error)); }

        Outcome& leaving (FileLeft what) noexcept       { left = what; return *this; }
        Outcome& leavingChangedFile() noexcept          { return leaving (FileLeft::mayHaveChanged); }

        Kind getKind() const noexcept                   { return kind; }
        bool wasDone() const noexcept                   { return kind == Kind::done; }
        bool failed() const noexcept                    { return kind == Kind::failed; }

        const std::string& getReason() const noexcept   { return reason; }
        FileLeft getFileLeft() const noexcept           { return left; }

        juce::Result toResult() const                   { return failed() ? juce::Result::fail (reason) : juce::Result::ok(); }

    private:
        Outcome (Kind k, std::string r)  : kind (k), reason (std::move (r)) {}

        Kind kind;
        std::string reason;
        FileLeft left = FileLeft::asItWas;
    };

    /** Two sentences as one reason: a full stop between them, where the first has none. */
    inline std::string joinSentences (const std::string& first, const std::string& second)
    {
        if (first.empty())
            return second;

        return first + (first.back() == '.' ? " " : ". ") + second;
    }
}
