// The translations of what the shell shows a person: the loading overlay,
// the error view, the command line's help. They come from gettext catalogues
// (brevina.mo), in the language the desktop's locale names (LANGUAGE,
// LC_ALL, LC_MESSAGES, LANG). Log lines, bridge messages and anything a page
// or a test compares stay in English and never pass through here.
//
// The English text is the message id. tr() looks it up where it is shown;
// trNoop() only marks a text for the catalogues where it is stored (the
// extraction looks for both names).
//
// startTranslations() runs once on the main thread before any text is shown
// (the program calls it first thing in main); tr() is then safe on any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace brevina {

inline constexpr const char* textDomain = "brevina";

// Takes the locale from the environment and binds the catalogues of the
// directory that catalogueDirectory() finds; the program's default domain
// becomes the shell's, so GLib's option parser translates the option texts.
void startTranslations();

// The catalogue directory: BREVINA_LOCALE_DIR when set, else the installed one
// beside the program (<program dir>/../share/locale), else the build tree's.
// Nothing when none holds a catalogue (the texts then stay English).
std::optional<std::filesystem::path> catalogueDirectory();

// The text in the locale's language, or the English text when the catalogue
// has none for it (or no catalogue exists).
const char* tr(const char* msgid);
// `format` with its first "%s" replaced by `argument`.
std::string withArgument(const char* format, const std::string& argument);
// The translated text with its "%s" replaced by `argument`.
std::string tr(const char* msgid, const std::string& argument);

constexpr const char* trNoop(const char* msgid) { return msgid; }

// The language of the catalogue the texts come from, as its header names it
// ("de", "ar"); empty when they stay English.
std::string translationLanguage();

// Whether the language of the translations is written right to left: the
// catalogue translates the marker "default:LTR" as "default:RTL".
bool translationsRightToLeft();

}  // namespace brevina
