// The languages text is recognised in, as the user names them and as the
// engine names its data files ("eng", "chi_sim", "script/Latin", joined by
// '+'), and what to say when one has no data here.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velm::convert {

// The names of a list such as "eng+deu", each letters, digits and
// underscores, or a script's name under script/, so that nothing else
// reaches a path. Throws velm::Error (VELM_ERR_INVALID_ARGUMENT, a usage
// error) for an empty list or name, any other character, and "osd", the
// engine's orientation data rather than a language.
std::vector<std::string> parseOcrLanguages(const std::string& languages);

// Debian's package of a language's data ("tesseract-ocr-chi-sim",
// "tesseract-ocr-script-latn" for script/Latin), when Debian has one.
std::optional<std::string> debianPackageFor(const std::string& language);

// Why `language` cannot be recognised, its data not being in `folder`, where
// the languages `installed` are: those languages, the one meant when only its
// letters' case differs, and Debian's package for it or, when Debian has none,
// how Debian names them.
std::string missingLanguageMessage(const std::string& language, const std::string& folder,
                                   const std::vector<std::string>& installed);

}  // namespace velm::convert
