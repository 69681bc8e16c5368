// The end-to-end tests draw the page with the tests' own font configuration (tests/fonts.conf: the
// fonts of fonts-dejavu-core and nothing else). The web helper and the standalone inherit it from
// this process, so the reference picture and the text read from the screen do not depend on what
// else the machine has installed.
#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
class TestFonts : public ::testing::Environment
{
public:
    void SetUp() override
    {
        ::setenv ("FONTCONFIG_FILE", TAVRIN_TEST_FONTS_CONF, 1);
        ASSERT_TRUE (juce::File ("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf").existsAsFile())
            << "the end-to-end tests draw with fonts-dejavu-core, which is missing: run scripts/setup.sh tests";
    }
};

[[maybe_unused]] const auto* const testFonts = ::testing::AddGlobalTestEnvironment (new TestFonts);
}
