#include <gtest/gtest.h>

#include "document/OutputComponent.h"

namespace
{
    template <typename ComponentType>
    ComponentType* findChild (juce::Component& parent, const juce::String& name)
    {
        for (auto* child : parent.getChildren())
            if (child->getName() == name)
                return dynamic_cast<ComponentType*> (child);

        return nullptr;
    }

    /** What the text view shows for a list: JUCE's text editor keeps only the LF of each CR LF. */
    juce::String shownText (const juce::StringArray& lines)
    {
        return InitFile::makeViewText (lines).replace ("\r\n", "\n");
    }

    const char* const buttonNames[] = { "openButton", "saveButton", "newButton", "helpButton" };

    class OutputComponentTest  : public ::testing::Test
    {
    protected:
        juce::TextEditor& view()
        {
            auto* editor = findChild<juce::TextEditor> (output, "new text editor");
            jassert (editor != nullptr);
            return *editor;
        }

        juce::TextButton& button (const char* name)
        {
            auto* b = findChild<juce::TextButton> (output, name);
            jassert (b != nullptr);
            return *b;
        }

        OutputComponent output;
    };
}

//==============================================================================
TEST_F (OutputComponentTest, StartsWithTheKorvaneStereoDocumentInItsView)
{
    EXPECT_EQ (output.getMode(), korvaneStereoMode);
    EXPECT_EQ (output.lines, InitFile::createDefaultDocument (korvaneStereoMode));
    EXPECT_EQ (view().getText(), shownText (output.lines));
    EXPECT_EQ (output.getWidth(), 600);
    EXPECT_EQ (output.getHeight(), 400);

    auto& editor = view();
    EXPECT_TRUE (editor.isMultiLine());
    EXPECT_TRUE (editor.getReturnKeyStartsNewLine());
    EXPECT_FALSE (editor.isReadOnly());
    EXPECT_TRUE (editor.areScrollbarsShown());
    EXPECT_TRUE (editor.isCaretVisible());
    EXPECT_TRUE (editor.isPopupMenuEnabled());
    EXPECT_EQ (editor.getPasswordCharacter(), 0);
    EXPECT_EQ (editor.findColour (juce::TextEditor::textColourId), juce::Colour (0xff000000));
    EXPECT_EQ (editor.findColour (juce::TextEditor::backgroundColourId), juce::Colour (0xffffffff));
    EXPECT_EQ (editor.getFont().getTypefaceName(), juce::Font::getDefaultMonospacedFontName());
    EXPECT_FLOAT_EQ (editor.getFont().getHeight(), 12.0f);
    EXPECT_EQ (editor.getFont().getStyleFlags(), (int) juce::Font::plain);
}

TEST_F (OutputComponentTest, ButtonsHaveTheirNamesTextsAndTooltips)
{
    struct Expected { const char* name; const char* text; const char* tooltip; };

    const Expected expected[] =
    {
        { "openButton", "Open", "Open an existing init file." },
        { "saveButton", "Save", "Save the current init file." },
        { "newButton",  "New",  "Discard all the current settings and reset to default.\n\n"
                                "This won't affect any init file you've saved, but you will lose all of your current settings." },
        { "helpButton", "Help", "Links to the on-line User Guide for the selected product." },
    };

    ASSERT_EQ (output.getNumChildComponents(), 5);
    EXPECT_EQ (output.getChildComponent (0), &view());

    for (int i = 0; i < 4; ++i)
    {
        auto& e = expected[i];
        SCOPED_TRACE (e.name);

        auto& b = button (e.name);
        EXPECT_EQ (output.getChildComponent (i + 1), &b);
        EXPECT_EQ (b.getButtonText(), e.text);
        EXPECT_EQ (b.getTooltip(), e.tooltip);
        EXPECT_EQ (b.getConnectedEdgeFlags(), 15);
        EXPECT_TRUE (b.isVisible());
    }
}

TEST_F (OutputComponentTest, LaysOutTheViewAndButtonsFromItsSize)
{
    struct Case { int width, height, viewHeight, buttonTop; };

    for (auto c : { Case { 642, 296, 237, 254 },
                    Case { 600, 400, 321, 338 },
                    Case { 100, 1,   1,   18 } })
    {
        SCOPED_TRACE (juce::String (c.width) + " x " + juce::String (c.height));
        output.setSize (c.width, c.height);

        EXPECT_EQ (view().getBounds(), juce::Rectangle<int> (0, 0, c.width, c.viewHeight));

        const int xs[] = { 0, 96, 192, c.width - 80 };

        for (int i = 0; i < 4; ++i)
            EXPECT_EQ (button (buttonNames[i]).getBounds(), juce::Rectangle<int> (xs[i], c.buttonTop, 80, 24)) << buttonNames[i];
    }
}

TEST_F (OutputComponentTest, PaintsItsBackground)
{
    juce::Image image (juce::Image::ARGB, 600, 400, true);
    {
        juce::Graphics g (image);
        output.paint (g);
    }

    EXPECT_EQ (image.getPixelAt (0, 0), juce::Colour (0xff323e44));
    EXPECT_EQ (image.getPixelAt (599, 399), juce::Colour (0xff323e44));
}

//==============================================================================
TEST_F (OutputComponentTest, WritingAKeywordLineRebuildsTheView)
{
    EXPECT_TRUE (output.writeKeywordLine ("#BAUD", 9600));
    EXPECT_TRUE (output.writeKeywordLine ("#QWIC", 5));

    EXPECT_EQ (output.lines[1], "#QWIC 5\r\n");
    EXPECT_EQ (output.lines[2], "#BAUD 9600\r\n");
    EXPECT_EQ (output.getLineValue (2), 9600);
    EXPECT_EQ (view().getText(), shownText (output.lines));

    // Text typed into the view is never read back: the next change replaces it.
    view().setText ("typed by the user");
    EXPECT_TRUE (output.writeKeywordLine ("#BAUD", 57600));
    EXPECT_FALSE (output.lines.joinIntoString ("").contains ("#BAUD"));
    EXPECT_EQ (view().getText(), shownText (output.lines));

    output.setMode (pendaluxMode);
    output.resetDocument();
    EXPECT_EQ (output.lines, InitFile::createDefaultDocument (pendaluxMode));

    EXPECT_TRUE (output.writeKeywordLine ("#VOLM", -6));
    EXPECT_EQ (output.lines[0], "#VOLM -6\r\n");
    EXPECT_TRUE (view().getText().startsWith ("#VOLM -6\n***"));
}

TEST_F (OutputComponentTest, ResetWithAModeOutsideTheProductsOnlyRebuildsTheView)
{
    output.writeKeywordLine ("#QWIC", 5);
    const auto before = output.lines;

    for (int unknownMode : { 3, -1 })
    {
        view().setText ("typed by the user");
        output.setMode (unknownMode);
        output.resetDocument();

        EXPECT_EQ (output.lines, before) << unknownMode;
        EXPECT_EQ (view().getText(), shownText (before)) << unknownMode;
    }

    output.setMode (korvaneMonoMode);
    output.resetDocument();
    EXPECT_EQ (output.lines, InitFile::createDefaultDocument (korvaneMonoMode));
}

TEST_F (OutputComponentTest, ViewCutsLongElementsButTheListKeepsThemWhole)
{
    const auto longLine = juce::String::repeatedString ("x", 2998) + "\r\n";
    output.lines.insert (1, longLine);
    output.refreshText();

    EXPECT_EQ (output.lines[1], longLine);
    EXPECT_EQ (output.lines[1].length(), 3000);
    EXPECT_EQ (view().getText(), "#KRVS\n" + juce::String::repeatedString ("x", 1024)
                                   + shownText (juce::StringArray (output.lines.begin() + 2, output.lines.size() - 2)));
}

TEST_F (OutputComponentTest, BrokenTextReachesTheViewAsReplacementCharacters)
{
    // As an opened file may hold it: a sequence cut off at the very end of the document.
    const char raw[] = "#BAUD 1\r\nabc\xf0";
    output.lines.add (juce::String (juce::CharPointer_UTF8 (raw), juce::CharPointer_UTF8 (raw + sizeof (raw) - 1)));
    output.refreshText();

    EXPECT_TRUE (view().getText().endsWith ("comments below this line -->#BAUD 1\nabc" + juce::String::charToString (0xfffd)));
    EXPECT_STREQ (output.lines.strings.getLast().toRawUTF8(), raw);   // the list keeps the bytes as they are
}

TEST_F (OutputComponentTest, HelpChangesNothing)
{
    view().setText ("typed by the user");
    const auto before = output.lines;

    button ("helpButton").triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);

    EXPECT_EQ (output.lines, before);
    EXPECT_EQ (view().getText(), "typed by the user");
}
