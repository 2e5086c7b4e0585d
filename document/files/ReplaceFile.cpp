#include "ReplaceFile.h"
#include "FileErrors.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <unistd.h>

namespace FileAccess::detail
{

namespace
{
    /** Six letters or digits that nobody can tell in advance, so that no other program
        can take the hidden file's name before this one does.
    */
    std::string makeUnguessableSuffix()
    {
        const char* const characters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        unsigned char bytes[6] {};
        size_t numFilled = 0;

        while (numFilled < sizeof (bytes))
        {
            const auto got = ::getrandom (bytes + numFilled, sizeof (bytes) - numFilled, 0);

            if (got < 0 && errno != EINTR)
                break;

            if (got > 0)
                numFilled += (size_t) got;
        }

        // Without the system's random numbers the name is only hard to guess; O_EXCL and
        // a link that never replaces keep the file from being taken over regardless.
        for (auto i = numFilled; i < sizeof (bytes); ++i)
            bytes[i] = (unsigned char) juce::Random::getSystemRandom().nextInt (256);

        std::string suffix;

        for (auto byte : bytes)
            suffix += characters[byte % 62];

        return suffix;
    }

    NameInFolder makeHiddenName (const NameInFolder& target)
    {
        return target.withName (getHiddenNamePrefix (target.getName()) + "." + makeUnguessableSuffix() + ".tmp");
    }

    std::string describeLeftBehind (const std::string& what, const NameInFolder& name, int error)
    {
        return what + " \"" + name.getPath() + "\" could not be removed: " + std::strerror (error) + ".";
    }

    //==============================================================================
    /** The new file: unnamed while it is written, where the file system makes such
        files, or hidden under a name of its own from the start elsewhere. Its device
        and inode tell it from any file that another program puts under its names.
    */
    struct NewFile
    {
        ScopedDescriptor descriptor;
        std::optional<NameInFolder> hiddenName;   // none while it has no name
        struct stat info {};
    };

    constexpr auto failed = Outcome::Kind::failed;
    constexpr auto inPlace = Outcome::Kind::writeInPlaceInstead;

    /** Creates the new file in the target's folder: 0, or the error. */
    int createReplacement (const NameInFolder& target, mode_t mode, NewFile& file)
    {
        file.descriptor.reset (createUnnamedFile (target.getOpenedFolder(), mode));

        if (! file.descriptor.isValid())
        {
            if (! isUnnamedFileRefused (errno))
                return errno;

            for (int attempt = 0; attempt < 100; ++attempt)
            {
                auto name = makeHiddenName (target);
                file.descriptor.reset (openName (name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode));

                if (file.descriptor.isValid())
                {
                    file.hiddenName = std::move (name);
                    break;
                }

                if (errno != EEXIST)
                    break;
            }

            if (! file.descriptor.isValid())
                return errno;
        }

        return ::fstat (file.descriptor.get(), &file.info) == 0 ? 0 : errno;
    }

    /** Gives an unnamed new file its hidden name: 0, or the error. */
    int giveHiddenName (const NameInFolder& target, NewFile& file)
    {
        if (file.hiddenName.has_value())
            return 0;

        for (int attempt = 0; attempt < 100; ++attempt)
        {
            auto name = makeHiddenName (target);
            const auto error = linkUnnamedFile (file.descriptor.get(), name);

            if (error == 0)
                file.hiddenName = std::move (name);

            if (error != EEXIST)
                return error;
        }

        return EEXIST;
    }

    /** Every way out before the new file takes the target's name removes it; where it
        has a name that cannot be removed, the save fails and its reason names it.
        then tells whether the file is still to be written in place.
    */
    Outcome giveUp (NewFile& file, const std::string& reason, Outcome::Kind then)
    {
        file.descriptor.reset();
        int error = 0;

        if (file.hiddenName.has_value() && removeIfItHolds (*file.hiddenName, file.info, error) == Removal::failed)
            return Outcome::failure (joinSentences (reason, describeLeftBehind ("Its hidden replacement", *file.hiddenName, error)),
                                     FileLeft::asItWas);

        return then == inPlace ? Outcome::writeInPlaceInstead() : Outcome::failure (reason, FileLeft::asItWas);
    }

    Outcome giveUp (NewFile& file, int error, Outcome::Kind then)
    {
        return giveUp (file, std::strerror (error), then);
    }

    /** Gives up a replacement that cannot keep the old file, which is written in place instead. */
    Outcome writeInPlaceInstead (NewFile& file)
    {
        return giveUp (file, std::string(), inPlace);
    }

    //==============================================================================
    /** Makes the replacement: the new file, with the content and everything of the old
        file's, synced, and given its hidden name last.
    */
    Outcome makeReplacement (const NameInFolder& target, const OpenFile* old, const char* data, size_t numBytes,
                             NewFile& file)
    {
        // What cannot be read of the old file, or whose it is that cannot be told, cannot
        // be given to a new one.
        if (old != nullptr && ! old->identity.canBeGiven())
            return Outcome::writeInPlaceInstead();

        // A new file gets the permissions any new file gets (0666 less the umask); a
        // replacement is private until it has the old file's own.
        const bool replacing = old != nullptr;

        if (auto error = createReplacement (target, replacing ? 0600 : 0666, file))
            return giveUp (file, error, cannotBeMadeBeside (error, replacing) ? inPlace : failed);

        const auto descriptor = file.descriptor.get();

        // Anything of the old file's that the new one cannot be given leaves the old file
        // to be written in place. Some inode flags can only be given to an empty file.
        if (replacing)
            if (auto error = giveInodeFlags (descriptor, old->identity))
                return giveUp (file, error, inPlace);

        auto error = writeAllAt (descriptor, data, numBytes, 0);

        if (error == 0)
            error = syncRetrying (descriptor);

        if (error != 0 && replacing && isOutOfSpace (error))
        {
            // A file system that frees space only when it commits (btrfs) gets back what
            // the new file took before the file itself is written.
            auto outcome = giveUp (file, error, inPlace);
            syncFileSystem (old->descriptor.get());
            return outcome;
        }

        if (error != 0)
            return giveUp (file, error, failed);

        if (replacing)
        {
            if ((error = giveIdentity (descriptor, old->identity)) != 0)
                return giveUp (file, error, inPlace);

            if ((error = syncRetrying (descriptor)) != 0)
                return giveUp (file, error, failed);
        }

        // Only now, with everything written, does the new file get a name: a save that is
        // killed before this leaves nothing behind.
        if ((error = giveHiddenName (target, file)) != 0)
            return giveUp (file, error, cannotBeMadeBeside (error, replacing) ? inPlace : failed);

        // Some file systems report a failed write only as the file is closed. The file
        // itself stays open: what it carries may have to be given again, and its file
        // system synced.
        if ((error = flushDescriptor (descriptor)) != 0)
            return giveUp (file, error, replacing && isOutOfSpace (error) ? inPlace : failed);

        return Outcome::done();
    }

    //==============================================================================
    /** Whether the old file may carry something else now than when it was last looked
        at, or have another name: a change of anything but its content changes its
        change time, and the rest is compared too, for file systems that keep that time
        coarsely.
    */
    bool hasChangedSince (const struct stat& before, const struct stat& now) noexcept
    {
        return now.st_ctim.tv_sec != before.st_ctim.tv_sec || now.st_ctim.tv_nsec != before.st_ctim.tv_nsec
            || now.st_nlink != before.st_nlink || now.st_mode != before.st_mode
            || now.st_uid != before.st_uid || now.st_gid != before.st_gid;
    }

    /** Another program may change what the old file carries while the new one is
        written (its permissions, owner, access list, attributes or flags), or give it
        a second name. Just before the new file takes the name, the old one is looked
        at again, and what it carries now is given to the new one, which is synced
        again; a few times at most, where it keeps changing. Where it has more than one
        name now, keeps changing, or carries what cannot be given, it is written in
        place instead. The status and identity of old are brought up to date.
    */
    Outcome catchUpWithOldFile (OpenFile& old, NewFile& file)
    {
        constexpr int maxNumGivings = 3;
        const auto descriptor = file.descriptor.get();

        for (int numGiven = 0;; ++numGiven)
        {
            struct stat now {};

            if (::fstat (old.descriptor.get(), &now) != 0)
                return giveUp (file, errno, failed);

            if (! hasChangedSince (old.info, now))
                return Outcome::done();

            old.info = now;

            if (now.st_nlink > 1)
                return writeInPlaceInstead (file);

            auto identity = readIdentity (old.descriptor.get(), now);

            // Its content or its times changed, which the new file does not take.
            if (identity == old.identity)
                return Outcome::done();

            old.identity = std::move (identity);

            if (numGiven == maxNumGivings || ! old.identity.canBeGiven())
                return writeInPlaceInstead (file);

            if (giveInodeFlags (descriptor, old.identity) != 0 || giveIdentity (descriptor, old.identity) != 0)
                return writeInPlaceInstead (file);

            if (auto error = syncRetrying (descriptor))
                return giveUp (file, error, failed);
        }
    }

    //==============================================================================
    /** Says where each file is, where the names could not be left as another program
        left them: that program's file, which the swap moved to the hidden name, and
        whatever has the target's name now.
    */
    Outcome describeWhereFilesAre (const NameInFolder& target, const NewFile& file, const struct stat& others)
    {
        const auto& hidden = *file.hiddenName;
        auto reason = std::string (appearedReason);

        if (namesFile (hidden, others))
            reason += " Its file is now \"" + hidden.getPath() + "\"";
        else
            reason += " Its file has been moved on";

        if (namesFile (target, file.info))
            reason += ", and the new content has the name.";
        else if (namesFile (target, others))
            reason += ".";
        else
            reason += ", and the name holds a file that was put there after that.";

        return Outcome::failure (reason, FileLeft::mayHaveChanged);
    }

    /** The swap found another program's file under the name, which it moved to the
        hidden name, and gave the new file the name. The two are swapped back, but only
        while each name still holds what the swap gave it; then the new file goes.
    */
    Outcome swapBack (const NameInFolder& target, NewFile& file)
    {
        const auto& hidden = *file.hiddenName;
        struct stat others {};

        if (statName (hidden, others) != 0)
            return Outcome::failure (std::string (appearedReason) + " Its file has been moved on.", FileLeft::mayHaveChanged);

        if (! namesFile (target, file.info) || renameName (hidden, target, RENAME_EXCHANGE) != 0
             || ! namesFile (target, others))
            return describeWhereFilesAre (target, file, others);

        int error = 0;

        if (removeIfItHolds (hidden, file.info, error) == Removal::failed)
            return Outcome::failure (joinSentences (appearedReason, describeLeftBehind ("Its hidden replacement", hidden, error)),
                                     FileLeft::asItWas);

        return Outcome::failure (appearedReason, FileLeft::asItWas);
    }

    /** Where the file system cannot swap two names, the new file is renamed over the
        old one, which replaces whatever has the name then. The name is checked first,
        just before: it must still hold the old file, which the caller holds locked, and
        not one that another program moved there meanwhile. The check and the rename are
        two calls, as the system has no rename that replaces only a given file; a rename
        keeps a whole file under the name at every moment, as a card pulled out needs.
    */
    Outcome renameOverOldFile (const NameInFolder& target, const OpenFile& old, NewFile& file)
    {
        struct stat named {};

        if (auto error = statName (target, named))
            return giveUp (file, error, failed);

        if (! isSameFile (named, old.info))
            return giveUp (file, appearedReason, failed);

        if (auto error = renameName (*file.hiddenName, target, 0))
            return giveUp (file, error, isRenameRefused (error) ? inPlace : failed);

        return Outcome::done();
    }

    /** Gives the replacement the old file's name, once it carries what the old file
        carries now. The two names are swapped, so that what the name held can be
        checked: it must be the old file, which the caller holds locked, and not one that
        another program moved there meanwhile. The lock goes with the old file, which
        then goes too.
    */
    Outcome takeOldFilesName (const NameInFolder& target, OpenFile& old, NewFile& file)
    {
        if (auto caughtUp = catchUpWithOldFile (old, file); ! caughtUp.wasDone())
            return caughtUp;

        const auto& hidden = *file.hiddenName;

        if (auto error = renameName (hidden, target, RENAME_EXCHANGE))
        {
            if (! isExchangeUnavailable (error))
                return giveUp (file, error, isRenameRefused (error) ? inPlace : failed);

            return renameOverOldFile (target, old, file);
        }

        if (! namesFile (hidden, old.info))
            return swapBack (target, file);

        int error = 0;

        if (removeIfItHolds (hidden, old.info, error) == Removal::failed)
            return Outcome::failure ("The new content is saved, but the old file could not be removed: "
                                       + std::string (std::strerror (error)) + ". It is left as \""
                                       + hidden.getPath() + "\", which can be deleted.",
                                     FileLeft::newContentSaved);

        return Outcome::done();
    }

    /** Gives a new file the target's name, where no file has taken that name meanwhile. */
    Outcome takeNewName (const NameInFolder& target, NewFile& file)
    {
        const auto& hidden = *file.hiddenName;
        auto error = renameName (hidden, target, RENAME_NOREPLACE);
        bool linked = false;

        // A file system that cannot refuse to replace a name in a rename can still
        // refuse to give a second name that another file has.
        if (isNoReplaceUnavailable (error))
        {
            error = linkName (hidden, target);
            linked = error == 0;

            if (isLinkUnavailable (error))
                error = EOPNOTSUPP;
        }

        if (error == EEXIST)
            return giveUp (file, appearedReason, failed);

        // Nothing here keeps another file from being replaced: the new file is made
        // under its own name, exclusively.
        if (error == EOPNOTSUPP)
            return giveUp (file, error, inPlace);

        if (error != 0)
            return giveUp (file, error, failed);

        if (linked && removeIfItHolds (hidden, file.info, error) == Removal::failed)
            return Outcome::failure ("The new content is saved, but its hidden name could not be removed: "
                                       + std::string (std::strerror (error)) + ". \"" + hidden.getPath()
                                       + "\" holds the same file, and can be deleted.",
                                     FileLeft::newContentSaved);

        return Outcome::done();
    }
}

//==============================================================================
std::string getHiddenNamePrefix (const std::string& fileName)
{
    // Long names are cut so that the hidden name stays within the system's limit.
    return "." + cutNameAtCharacter (fileName, 200);
}

Outcome replaceFile (const NameInFolder& target, OpenFile* old, const char* data, size_t numBytes)
{
    NewFile file;

    if (auto made = makeReplacement (target, old, data, numBytes, file); ! made.wasDone())
        return made;

    auto named = old != nullptr ? takeOldFilesName (target, *old, file) : takeNewName (target, file);
    const bool hasName = named.wasDone() || named.getFileLeft() == FileLeft::newContentSaved;

    // The new name lasts once the folder is synced.
    if (hasName)
        if (auto error = syncFolder (target.getOpenedFolder(), file.descriptor.get()); error != 0 && named.wasDone())
            return Outcome::failure (error, FileLeft::mayHaveChanged);

    return named;
}

} // namespace FileAccess::detail
