#pragma once

#include "FileResults.h"

#include <juce_core/juce_core.h>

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

        static Outcome done()                   { return Outcome (Kind::done, {}, FileLeft::asItWas); }
        static Outcome writeInPlaceInstead()    { return Outcome (Kind::writeInPlaceInstead, {}, FileLeft::asItWas); }

        /** A failure, and what it left of the file: each place that fails says so itself. */
        static Outcome failure (std::string reason, FileLeft left)  { return Outcome (Kind::failed, std::move (reason), left); }

        /** A failure with the system's reason for the error. */
        static Outcome failure (int error, FileLeft left)           { return failure (std::strerror (error), left); }

        Kind getKind() const noexcept                   { return kind; }
        bool wasDone() const noexcept                   { return kind == Kind::done; }
        bool failed() const noexcept                    { return kind == Kind::failed; }

        const std::string& getReason() const noexcept   { return reason; }
        FileLeft getFileLeft() const noexcept           { return left; }

        juce::Result toResult() const                   { return failed() ? juce::Result::fail (reason) : juce::Result::ok(); }

    private:
        Outcome (Kind k, std::string r, FileLeft l)  : kind (k), reason (std::move (r)), left (l) {}

        Kind kind;
        std::string reason;
        FileLeft left;
    };

    /** Two sentences as one reason: a full stop between them, where the first has none. */
    inline std::string joinSentences (const std::string& first, const std::string& second)
    {
        if (first.empty())
            return second;

        return first + (first.back() == '.' ? " " : ". ") + second;
    }
}
