/*
 * Turns the process locale into web language tags and hands them to the default WebKit context.
 * GLib's ordered names pass through languageTags, and an empty result leaves the context as it
 * was. The locale must have been set before, since the check for C reads the current LC_MESSAGES
 * setting.
 */
#include "app/locale/preferred_languages.h"

#include <glib.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <clocale>
#include <cstring>

namespace brevina {

std::vector<std::string> languageTags(const std::vector<std::string>& localeNames) {
    std::vector<std::string> tags;
    for (const std::string& name : localeNames) {
        std::string tag = name.substr(0, name.find_first_of(".@"));
        if (tag.empty() || tag == "C" || tag == "POSIX") continue;
        std::replace(tag.begin(), tag.end(), '_', '-');
        // "de_DE.UTF-8" and "de_DE" both end as "de-DE"; the first one keeps its place, so the
        // order of preference holds.
        if (std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(std::move(tag));
    }
    return tags;
}

std::vector<std::string> preferredLanguageTags() {
    // gettext ignores LANGUAGE under the C locale, and the shell then speaks
    // English; GLib's list would still name LANGUAGE's languages.
    const char* messages = std::setlocale(LC_MESSAGES, nullptr);
    if (messages && (std::strcmp(messages, "C") == 0 || std::strcmp(messages, "POSIX") == 0)) return {};
    std::vector<std::string> names;
    for (const gchar* const* name = g_get_language_names(); *name; ++name) names.emplace_back(*name);
    return languageTags(names);
}

void followLocaleInWebContent() {
    const std::vector<std::string> tags = preferredLanguageTags();
    if (tags.empty()) return;
    std::vector<const gchar*> list;
    // The list borrows each tag's characters, so tags must stay unchanged until the call below.
    for (const std::string& tag : tags) list.push_back(tag.c_str());
    list.push_back(nullptr);
    webkit_web_context_set_preferred_languages(webkit_web_context_get_default(), list.data());
}

}  // namespace brevina
