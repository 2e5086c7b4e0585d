/*
 * Exercises the settings file that AppSettings reads and writes, using a fresh temporary folder
 * for each test. readSavedMode (from a file) and parseSavedMode (from bytes) must agree on a table
 * of inputs. Missing, unreadable, oversized or unsafe files must give no mode, within a
 * processor-time budget. writeMode must produce an exact five-line layout. It must replace an old
 * file without leaving anything beside it, and a failed write must keep the old content.
 * getSettingsFile is checked against the current working directory.
 */
#include <gtest/gtest.h>

#include "main/AppSettings.h"
#include "support/TemporaryFolder.h"
#include "support/TestTiming.h"

#if JUCE_LINUX || JUCE_MAC
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace
{
    // Exact bytes expected from writeMode (file, 1), with CRLF line ends; the layout test derives
    // the other modes from it by replacing mode="1".
    const char* const writtenForMode1 = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                                        "\r\n"
                                        "<InitSettings>\r\n"
                                        "  <InitMode mode=\"1\"/>\r\n"
                                        "</InitSettings>\r\n";

    // Raw bytes of the file, so that comparisons against written output are byte for byte, line
    // ends included.
    juce::MemoryBlock bytesOf (const juce::File& file)
    {
        juce::MemoryBlock block;
        file.loadFileAsData (block);
        return block;
    }

    // The same form for literal text, so both sides of a comparison are MemoryBlocks.
    juce::MemoryBlock bytesOf (const std::string& text)
    {
        return { text.data(), text.size() };
    }

    class SettingsFileTest  : public ::testing::Test
    {
    protected:
        // Writes the bytes with an explicit size, so embedded NULs reach the file, then reads
        // through the file path, so each case covers file reading as well as parsing.
        std::optional<int> readBytes (const std::string& bytes)
        {
            file.replaceWithData (bytes.data(), bytes.size());
            return AppSettings::readSavedMode (file);
        }

        // Members initialise in declaration order, so directory and file below can rely on the
        // folder already existing; the settings file itself exists only once a test writes it.
        TemporaryFolder temporary { "pavoline-settings" };
        const juce::File directory { temporary.getFolder() };
        const juce::File file { directory.getChildFile (AppSettings::fileName) };
    };

    /** The text with a UTF-16 byte-order mark, little-endian (ASCII text only). */
    std::string utf16LittleEndian (const std::string& text)
    {
        std::string bytes ("\xff\xfe");

        // Each ASCII character becomes a two-byte little-endian code unit, for example '<' becomes
        // '<' followed by a zero byte.
        for (auto c : text)
            bytes += { c, '\0' };

        return bytes;
    }

    // Same layout as writeMode's output, with the attribute text spliced in: withMode ("") gives
    // the element text "<InitMode />".
    std::string withMode (const std::string& modeAttribute)
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<InitSettings>\r\n  <InitMode "
                + modeAttribute + "/>\r\n</InitSettings>\r\n";
    }
}

//==============================================================================
TEST_F (SettingsFileTest, ReadsTheModeAsTheFileSaysIt)
{
    using namespace std::string_literals;

    // A label for the trace, the raw input, and the mode expected, or nullopt for "no mode".
    struct Case { const char* what; std::string bytes; std::optional<int> expected; };

    // From these cases, only 0 to 2 are accepted. A number may have leading blanks, a sign and
    // zeros, and stops at the first non-digit. A missing or non-numeric mode gives 0. Element
    // names match regardless of case, but the attribute name does not ("Mode" gives 0). Only a
    // direct child of the root counts, and only the first InitMode.
    const Case cases[] =
    {
        { "empty file",               "",                                      std::nullopt },
        { "blanks only",              " \r\n\t ",                              std::nullopt },
        { "not XML",                  "mode=2",                                std::nullopt },
        { "unclosed root",            "<InitSettings><InitMode mode=\"2\"/>",  std::nullopt },
        { "broken attribute",         "<r><InitMode mode=\"2/></r>",           std::nullopt },
        { "mode 0",                   withMode ("mode=\"0\""),                 0 },
        { "mode 1",                   withMode ("mode=\"1\""),                 1 },
        { "mode 2",                   withMode ("mode=\"2\""),                 2 },
        { "mode 3",                   withMode ("mode=\"3\""),                 std::nullopt },
        { "mode -1",                  withMode ("mode=\"-1\""),                std::nullopt },
        { "mode 99",                  withMode ("mode=\"99\""),                std::nullopt },
        { "blank before the digit",   withMode ("mode=\" 2\""),                2 },
        { "letter after the digit",   withMode ("mode=\"2x\""),                2 },
        { "sign and zeros",           withMode ("mode=\"+002\""),              2 },
        { "no digits",                withMode ("mode=\"Korvane\""),           0 },
        { "empty value",              withMode ("mode=\"\""),                  0 },
        { "no attribute",             withMode (""),                           0 },
        { "attribute Mode",           withMode ("Mode=\"2\""),                 0 },
        { "single quotes",            withMode ("mode='2'"),                   2 },
        { "other attribute first",    withMode ("x=\"1\" mode=\"2\""),         2 },
        { "lower-case initmode",      "<InitSettings><initmode mode=\"2\"/></InitSettings>", 2 },
        { "upper-case INITMODE",      "<InitSettings><INITMODE mode=\"0\"/></InitSettings>", 0 },
        { "any root name",            "<Whatever><InitMode mode=\"2\"/></Whatever>",         2 },
        { "root named InitMode",      "<InitMode mode=\"2\"/>",                              std::nullopt },
        { "no InitMode child",        "<InitSettings><Mode mode=\"2\"/></InitSettings>",     std::nullopt },
        { "InitMode one level down",  "<r><a><InitMode mode=\"2\"/></a></r>",                std::nullopt },
        { "other children first",     "<r>text<a/><!-- c --><InitMode mode=\"0\"/></r>",     0 },
        { "only the first counts",    "<r><InitMode mode=\"2\"/><InitMode mode=\"0\"/></r>", 2 },
        { "first out of range",       "<r><InitMode mode=\"7\"/><InitMode mode=\"2\"/></r>", std::nullopt },
        { "first has no attribute",   "<r><InitMode/><InitMode mode=\"2\"/></r>",            0 },
        { "UTF-8 byte-order mark",    "\xef\xbb\xbf" + withMode ("mode=\"2\""),              2 },
        { "UTF-16 little-endian",     utf16LittleEndian ("<r><InitMode mode=\"2\"/></r>"),  2 },
        { "invalid UTF-8 in value",   withMode ("mode=\"2\xff\xc3\""),         2 },
        { "lead byte before a quote", withMode ("mode=\"1\xf0\""),           1 },
        { "lead byte at the very end", withMode ("mode=\"1\"") + "\xff",     1 },
        { "invalid UTF-8 in tags",    "<r\xc3><InitMode mode=\"2\"/></r\xc3>", std::nullopt },
        { "NUL byte ends the text",   "<r><InitMode mode=\"2\"/></r>\0garbage"s, 2 },
        { "NUL byte inside the root", "<r><InitMode mode=\"2\"/>\0</r>"s, std::nullopt },
    };

    // Every case goes through both entry points, which must give the same answer.
    for (auto& c : cases)
    {
        // Names the failing case in the output, since all cases share one test.
        SCOPED_TRACE (c.what);
        EXPECT_EQ (readBytes (c.bytes), c.expected);
        // Passing pointer and size lets the NUL cases through: their literals use the s suffix so
        // the std::string keeps the bytes after the NUL.
        EXPECT_EQ (AppSettings::parseSavedMode (c.bytes.data(), c.bytes.size()), c.expected);
    }
}

TEST_F (SettingsFileTest, AMissingOrUnusableFileGivesNoMode)
{
    // Nothing has been written yet in this test's folder.
    EXPECT_EQ (AppSettings::readSavedMode (file), std::nullopt);                              // missing
    // A path whose parent directory does not exist.
    EXPECT_EQ (AppSettings::readSavedMode (directory.getChildFile ("no/such/dir.ini")), std::nullopt);

    // The settings name taken by a directory must read as no mode, not fail.
    ASSERT_TRUE (file.createDirectory());                                                      // a directory of that name
    EXPECT_EQ (AppSettings::readSavedMode (file), std::nullopt);
    // Removed so the same path can hold the pipe next.
    ASSERT_TRUE (file.deleteRecursively());

   #if JUCE_LINUX || JUCE_MAC
    // A pipe would block the read for ever: it counts as no file.
    ASSERT_EQ (::mkfifo (file.getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_EQ (AppSettings::readSavedMode (file), std::nullopt);
    // The pipe must go before a regular file can be written at the path.
    ASSERT_TRUE (file.deleteFile());

    if (::geteuid() != 0)   // root reads whatever the permissions say
    {
        // A valid file first, so that after removing all permissions a nullopt can only come from
        // the failed read, not from parsing.
        ASSERT_TRUE (file.replaceWithText (withMode ("mode=\"2\"")));
        ::chmod (file.getFullPathName().toRawUTF8(), 0);
        EXPECT_EQ (AppSettings::readSavedMode (file), std::nullopt);
    }
   #endif
}

TEST_F (SettingsFileTest, RefusesWhatTheParserCannotReadSafely)
{
    // None of this may make the reader work for long: measured in processor time, which a
    // busy machine does not stretch.
    const auto start = threadCpuMs();
    // A document known to read as 2, so any nullopt below comes from the limits, not the content.
    const auto good = withMode ("mode=\"2\"");

    // Padding after the document: accepted up to the size limit, refused beyond it.
    auto padded = [&] (size_t totalSize) { return good + std::string (totalSize - good.size(), ' '); };
    // The size limit is inclusive: a file of exactly maxFileSize bytes is still read.
    EXPECT_EQ (readBytes (padded (AppSettings::maxFileSize)), 2);
    EXPECT_EQ (readBytes (padded (AppSettings::maxFileSize + 1)), std::nullopt);
    // A file far over the limit must also be refused within the processor-time budget checked at
    // the end.
    EXPECT_EQ (readBytes (padded (10 * 1024 * 1024)), std::nullopt);

    // Nesting below the limit is read; deeper nesting is refused before parsing.
    auto nested = [] (int depth)
    {
        // InitMode comes before the nesting, so only the depth decides the outcome.
        std::string text = "<r><InitMode mode=\"2\"/>";

        for (int i = 0; i < depth; ++i)
            text += "<a x=\"1\">";

        for (int i = 0; i < depth; ++i)
            text += "</a>";

        return text + "</r>";
    };

    // The root and InitMode add two element starts to the depth. maxElementStarts - 2 gives
    // exactly maxElementStarts starts and is accepted; one more is refused.
    EXPECT_EQ (readBytes (nested (AppSettings::maxElementStarts - 2)), 2);
    EXPECT_EQ (readBytes (nested (AppSettings::maxElementStarts - 1)), std::nullopt);
    EXPECT_EQ (readBytes (nested (20000)), std::nullopt);
    // Within the size limit but made of nothing except '<' bytes: still refused, and quickly.
    EXPECT_EQ (readBytes (std::string (AppSettings::maxFileSize, '<')), std::nullopt);

    // Comments, closing tags and declarations do not count as element starts.
    std::string commented = "<?xml version=\"1.0\"?><r>";

    // A long run of comments before InitMode; the document must still read as 0.
    for (int i = 0; i < 2000; ++i)
        commented += "<!-- note -->";

    EXPECT_EQ (readBytes (commented + "<InitMode mode=\"0\"/></r>"), 0);

    // Entities are expanded through a document type declaration, which the file
    // never has: refused, and no file it names is read.
    EXPECT_EQ (readBytes ("<!DOCTYPE r [<!ENTITY e \"2\">]><r><InitMode mode=\"2\"/></r>"), std::nullopt);
    // An external DTD naming an endless device: refused without the parser opening it, or the CPU
    // budget would be blown.
    EXPECT_EQ (readBytes ("<!DOCTYPE r SYSTEM \"/dev/zero\"><r>&e;<InitMode mode=\"1\"/></r>"), std::nullopt);

    // A processing instruction followed by text inside an element would keep the
    // parser going round for ever; only the declaration at the start is read.
    EXPECT_EQ (readBytes ("<r><?pi?>text<InitMode mode=\"2\"/></r>"), std::nullopt);
    // Even at top level, a processing instruction after the declaration is refused.
    EXPECT_EQ (readBytes ("<?xml version=\"1.0\"?><?style x?><r><InitMode mode=\"2\"/></r>"), std::nullopt);
    // A byte-order mark and blanks before the declaration are still allowed.
    EXPECT_EQ (readBytes ("\xef\xbb\xbf \r\n<?xml version=\"1.0\"?><r><InitMode mode=\"2\"/></r>"), 2);

    // References: the predefined entities and closed character references are
    // read; an unknown entity (which the parser would read as markup) and a
    // character reference that the text ends in are refused.
    EXPECT_EQ (readBytes ("<r a=\"&AMP;&lt;&#65;&#x42;\"><InitMode mode=\"&#x32;\"/></r>"), 2);
    // A bare '&' directly followed by markup.
    EXPECT_EQ (readBytes ("<r>&<InitMode mode=\"2\"/>;</r>"), std::nullopt);
    // A character reference with no closing ';' at the end of the text.
    EXPECT_EQ (readBytes ("<r><InitMode mode=\"2\"/>&#x41"), std::nullopt);
    // A hexadecimal reference with no digits.
    EXPECT_EQ (readBytes ("<r><InitMode mode=\"2\"/>&#x;</r>"), std::nullopt);

    // Thread processor time for the whole test stays under 5 seconds, whatever the machine's load.
    EXPECT_LT (threadCpuMs() - start, 5000.0);
}

//==============================================================================
TEST_F (SettingsFileTest, WritesTheFiveLineLayout)
{
    // The first write creates the file.
    ASSERT_TRUE (AppSettings::writeMode (file, 1));
    EXPECT_EQ (bytesOf (file), bytesOf (writtenForMode1));

    // Each write replaces the previous file and must read back as the same mode.
    for (int mode : { 0, 1, 2 })
    {
        ASSERT_TRUE (AppSettings::writeMode (file, mode));
        EXPECT_EQ (AppSettings::readSavedMode (file), mode);
        // Compared as text: only the digit in the mode attribute differs between modes.
        EXPECT_EQ (file.loadFileAsString(), juce::String (writtenForMode1).replace ("mode=\"1\"", "mode=\"" + juce::String (mode) + "\""));
    }
}

// 27 characters repeated 500 times gives 13,500 bytes of old content, so any tail left unreplaced
// would show in the byte comparison.
TEST_F (SettingsFileTest, WritingReplacesTheOldFileAndLeavesNothingElse)
{
    ASSERT_TRUE (file.replaceWithText (juce::String::repeatedString ("old content that is longer ", 500)));
    // A neighbour that writing must not touch.
    ASSERT_TRUE (directory.getChildFile ("other.txt").replaceWithText ("keep me"));

    ASSERT_TRUE (AppSettings::writeMode (file, 1));
    EXPECT_EQ (bytesOf (file), bytesOf (writtenForMode1));

    // No temporary file is left beside it, and nothing else is touched.
    EXPECT_EQ (directory.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 2);
    // Its content too must be unchanged.
    EXPECT_EQ (directory.getChildFile ("other.txt").loadFileAsString(), "keep me");
}

TEST_F (SettingsFileTest, AFailedWriteReportsItAndKeepsWhatWasThere)
{
    // A directory of that name stays as it was.
    ASSERT_TRUE (file.createDirectory());
    ASSERT_TRUE (file.getChildFile ("inside").replaceWithText ("x"));
    // Writing onto a directory fails and leaves the directory and its contents as they were.
    EXPECT_FALSE (AppSettings::writeMode (file, 2));
    EXPECT_TRUE (file.isDirectory());
    EXPECT_EQ (file.getChildFile ("inside").loadFileAsString(), "x");
    ASSERT_TRUE (file.deleteRecursively());

    // A missing parent directory fails, and nothing is created, as the count at the end checks.
    EXPECT_FALSE (AppSettings::writeMode (directory.getChildFile ("no/such/dir.ini"), 2));

   #if JUCE_LINUX || JUCE_MAC
    if (::geteuid() != 0)
    {
        // A valid file with mode 0. Mode 0500 then lets the directory be read but not changed, so
        // no replacement or temporary file can be made.
        ASSERT_TRUE (AppSettings::writeMode (file, 0));
        ::chmod (directory.getFullPathName().toRawUTF8(), 0500);
        EXPECT_FALSE (AppSettings::writeMode (file, 2));
        ::chmod (directory.getFullPathName().toRawUTF8(), 0700);
        // Permissions are restored first, so the read works and the folder can be cleaned up. The
        // old mode must still be there.
        EXPECT_EQ (AppSettings::readSavedMode (file), 0);
    }
   #endif

    // The file exists only when the permission block ran. Either way, no temporary file may remain
    // after the failed writes.
    EXPECT_EQ (directory.getNumberOfChildFiles (juce::File::findFilesAndDirectories),
               file.exists() ? 1 : 0);
}

// getSettingsFile follows the working directory on each call: it changes at 268 and changes back
// at 274.
TEST_F (SettingsFileTest, LivesInTheCurrentWorkingDirectory)
{
    const auto previous = juce::File::getCurrentWorkingDirectory();
    EXPECT_EQ (AppSettings::getSettingsFile(), previous.getChildFile ("pkvrcfg.ini"));

    // The temporary folder becomes the working directory, so the settings file there is this
    // fixture's file.
    ASSERT_TRUE (directory.setAsCurrentWorkingDirectory());
    EXPECT_EQ (AppSettings::getSettingsFile(), file);

    ASSERT_TRUE (AppSettings::writeMode (AppSettings::getSettingsFile(), 0));
    EXPECT_EQ (AppSettings::readSavedMode (AppSettings::getSettingsFile()), 0);

    // The previous working directory is restored so later tests see the usual location.
    ASSERT_TRUE (previous.setAsCurrentWorkingDirectory());
    EXPECT_EQ (AppSettings::getSettingsFile(), previous.getChildFile ("pkvrcfg.ini"));
}
