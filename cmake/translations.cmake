# The gettext catalogues of the texts the shell shows a person. Each po/<lang>.po
# (the languages are listed in po/LINGUAS) becomes
# <build>/locale/<lang>/LC_MESSAGES/brevina.mo, where the program finds it when
# it runs from the build tree, and is installed to
# <prefix>/share/locale/<lang>/LC_MESSAGES/brevina.mo.
#
# `cmake --build ... --target brevina-pot` extracts the texts (marked with tr()
# and trNoop()) into po/brevina.pot; msgmerge then brings a language's .po up
# to date. The test translations_complete fails when a language misses a text.
find_program(MSGFMT msgfmt)
find_program(XGETTEXT xgettext)
find_program(MSGCMP msgcmp)
if(NOT MSGFMT)
  message(WARNING "msgfmt (gettext) is missing: the shell's texts stay English; run scripts/install-deps.sh")
  return()
endif()

set(BREVINA_LOCALE_BUILD_DIR ${CMAKE_BINARY_DIR}/locale)
file(STRINGS ${CMAKE_SOURCE_DIR}/po/LINGUAS BREVINA_LANGUAGES REGEX "^[^#]")
set(_brevina_catalogues)
foreach(language ${BREVINA_LANGUAGES})
  string(STRIP "${language}" language)
  set(po ${CMAKE_SOURCE_DIR}/po/${language}.po)
  set(mo ${BREVINA_LOCALE_BUILD_DIR}/${language}/LC_MESSAGES/brevina.mo)
  add_custom_command(OUTPUT ${mo}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${BREVINA_LOCALE_BUILD_DIR}/${language}/LC_MESSAGES
    COMMAND ${MSGFMT} --check -o ${mo} ${po}
    DEPENDS ${po}
    COMMENT "Compiling the ${language} catalogue" VERBATIM)
  list(APPEND _brevina_catalogues ${mo})
  install(FILES ${mo} DESTINATION ${CMAKE_INSTALL_LOCALEDIR}/${language}/LC_MESSAGES)
endforeach()
add_custom_target(translations ALL DEPENDS ${_brevina_catalogues})
add_dependencies(App translations)
# Only the catalogue lookup knows the build tree's path, so that a build in
# another directory recompiles one file, not the whole library.
set_property(SOURCE ${CMAKE_SOURCE_DIR}/app/locale/translation.cpp APPEND PROPERTY
             COMPILE_DEFINITIONS BREVINA_LOCALE_BUILD_DIR="${BREVINA_LOCALE_BUILD_DIR}")

# The sources whose texts are translated, as shell patterns for xgettext.
set(_brevina_translated_sources "app/shell/*.h app/shell/*.cpp app/locale/*.h app/locale/*.cpp host/*.cpp")
set(_brevina_xgettext_arguments --from-code=UTF-8 --language=C++ --keyword=tr --keyword=trNoop
    --add-comments=Translators: --package-name=brevina --package-version=${PROJECT_VERSION} --sort-by-file)
if(XGETTEXT)
  add_custom_target(brevina-pot
    COMMAND sh -c "${XGETTEXT} $* -o po/brevina.pot ${_brevina_translated_sources}" xgettext
            ${_brevina_xgettext_arguments}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    COMMENT "Extracting the translatable texts into po/brevina.pot" VERBATIM)
endif()
if(BREVINA_BUILD_TESTS AND XGETTEXT AND MSGCMP)
  # Every language translates every text the sources mark.
  string(REPLACE ";" " " _brevina_languages_text "${BREVINA_LANGUAGES}")
  add_test(NAME translations_complete
    COMMAND sh -c "set -e; pot=\"$1/translations-check.pot\"; shift; \
${XGETTEXT} --from-code=UTF-8 --language=C++ --keyword=tr --keyword=trNoop -o \"$pot\" ${_brevina_translated_sources}; \
for language in ${_brevina_languages_text}; do ${MSGCMP} po/$language.po \"$pot\" || { echo \"po/$language.po lacks a text\"; exit 1; }; done"
            check ${CMAKE_BINARY_DIR}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  set_tests_properties(translations_complete PROPERTIES LABELS unit)
endif()
