// The languages the locale names, as the web's language tags: what the web
// view sends as Accept-Language and pages read as navigator.language(s), so
// that a course speaks the language the shell's own screens do.
// Used on the GTK main thread.
#pragma once

#include <string>
#include <vector>

namespace brevina {

// POSIX locale names in order of preference ("de_DE.UTF-8@euro", "de", "C")
// to BCP 47 tags ("de-DE", "de"): encoding and modifier dropped, "_" as "-",
// each tag once, the C and POSIX locales left out.
std::vector<std::string> languageTags(const std::vector<std::string>& localeNames);

// The tags of the environment's locale (GLib's list of language names,
// from LANGUAGE, LC_ALL, LC_MESSAGES and LANG); none under the C locale,
// where the shell's texts stay English.
std::vector<std::string> preferredLanguageTags();

// Sets the web views' preferred languages to preferredLanguageTags(); keeps
// WebKit's own choice when the locale names no language (C or POSIX).
void followLocaleInWebContent();

}  // namespace brevina
