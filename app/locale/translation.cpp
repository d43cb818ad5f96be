#include "app/locale/translation.h"

#include <libintl.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

#include "app/platform/program_directory.h"

namespace brevina {

namespace {

// Whether the directory holds the shell's catalogue for at least one language.
bool holdsCatalogue(const std::filesystem::path& directory) {
    std::error_code error;
    std::filesystem::directory_iterator languages(directory, error);
    if (error) return false;
    const std::string name = std::string(textDomain) + ".mo";
    for (const auto& language : languages) {
        if (std::filesystem::is_regular_file(language.path() / "LC_MESSAGES" / name, error)) return true;
    }
    return false;
}

}  // namespace

std::optional<std::filesystem::path> catalogueDirectory() {
    if (const char* configured = std::getenv("BREVINA_LOCALE_DIR"); configured && *configured)
        return std::filesystem::path(configured);
    std::vector<std::filesystem::path> candidates;
    if (auto dir = platform::programDirectory()) candidates.push_back((*dir / ".." / "share" / "locale").lexically_normal());
#ifdef BREVINA_LOCALE_BUILD_DIR
    candidates.emplace_back(BREVINA_LOCALE_BUILD_DIR);
#endif
    for (const auto& candidate : candidates)
        if (holdsCatalogue(candidate)) return candidate;
    return std::nullopt;
}

void startTranslations() {
    std::setlocale(LC_ALL, "");
    if (auto directory = catalogueDirectory()) bindtextdomain(textDomain, directory->c_str());
    // GTK and Pango take UTF-8 whatever the locale's own encoding.
    bind_textdomain_codeset(textDomain, "UTF-8");
    textdomain(textDomain);
}

const char* tr(const char* msgid) { return dgettext(textDomain, msgid); }

std::string withArgument(const char* format, const std::string& argument) {
    std::string text = format;
    if (auto at = text.find("%s"); at != std::string::npos) text.replace(at, 2, argument);
    return text;
}

std::string tr(const char* msgid, const std::string& argument) { return withArgument(tr(msgid), argument); }

std::string translationLanguage() {
    // gettext answers the empty text with the catalogue's header (named, not
    // written out, so that the extraction of texts passes it by).
    const char* headerEntry = "";
    const std::string header = dgettext(textDomain, headerEntry);
    const std::string field = "Language: ";
    const auto at = header.find(field);
    if (at == std::string::npos) return {};
    const auto start = at + field.size();
    return header.substr(start, header.find('\n', start) - start);
}

bool translationsRightToLeft() {
    // Translators: not shown. Translate as "default:RTL" for a language written
    // right to left, so that the shell's screens mirror; otherwise keep it.
    return std::strcmp(tr(trNoop("default:LTR")), "default:RTL") == 0;
}

}  // namespace brevina
