// The locale's language names as the web's language tags.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/locale/preferred_languages.h"

using brevina::languageTags;
using Names = std::vector<std::string>;

TEST(LanguageTags, LocaleNamesBecomeTagsInOrderOnceEach) {
    struct Case {
        Names names;
        Names tags;
    };
    const Case cases[] = {
        // GLib's expansion of one locale: every variant, then C.
        {{"de_DE.UTF-8@euro", "de_DE@euro", "de_DE.UTF-8", "de_DE", "de.UTF-8@euro", "de@euro", "de.UTF-8", "de", "C"},
         {"de-DE", "de"}},
        // LANGUAGE's list keeps its order.
        {{"fr", "ar", "en_GB", "en", "C"}, {"fr", "ar", "en-GB", "en"}},
        // The C and POSIX locales name no language.
        {{"C.UTF-8", "C", "POSIX"}, {}},
        {{}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(languageTags(c.names), c.tags);
}
