/*
 * Checks a user's '+'-joined list of OCR language names, finds Debian's package for a single name,
 * and builds the text shown when a language has no data installed. The two tables are constant and
 * the functions keep no state, so they can be called in any order. Names under script/ are looked
 * up in one table and all others in the other, in both cases exactly as written. The missing-data
 * message falls back on the package lookup when no installed name differs from the wanted one in
 * case alone.
 */
#include "ocr_languages.h"

#include "velm/host.hpp"
#include "velm/results.h"

#include <algorithm>
#include <iterator>
#include <cctype>
#include <string_view>

namespace velm::convert {

namespace {

// Debian 12's packages of tesseract's data, tesseract-ocr-NAME, by the
// engine's name of the data (underscores where Debian has hyphens).
constexpr std::string_view LANGUAGES[] = {
    "afr", "amh", "ara", "asm", "aze", "aze_cyrl", "bel", "ben", "bod", "bos", "bre", "bul", "cat", "ceb", "ces",
    "chi_sim", "chi_sim_vert", "chi_tra", "chi_tra_vert", "chr", "cos", "cym", "dan", "deu", "div", "dzo", "ell",
    "eng", "enm", "epo", "est", "eus", "fao", "fas", "fil", "fin", "fra", "frk", "frm", "fry", "gla", "gle", "glg",
    "grc", "guj", "hat", "heb", "hin", "hrv", "hun", "hye", "iku", "ind", "isl", "ita", "ita_old", "jav", "jpn",
    "jpn_vert", "kan", "kat", "kat_old", "kaz", "khm", "kir", "kmr", "kor", "kor_vert", "lao", "lat", "lav", "lit",
    "ltz", "mal", "mar", "mkd", "mlt", "mon", "mri", "msa", "mya", "nep", "nld", "nor", "oci", "ori", "pan", "pol",
    "por", "pus", "que", "ron", "rus", "san", "sin", "slk", "slv", "snd", "spa", "spa_old", "sqi", "srp",
    "srp_latn", "sun", "swa", "swe", "syr", "tam", "tat", "tel", "tgk", "tha", "tir", "ton", "tur", "uig", "ukr",
    "urd", "uzb", "uzb_cyrl", "vie", "yid", "yor"};

// The scripts' data (script/Latin) and Debian's tesseract-ocr-script-NAME.
constexpr std::pair<std::string_view, std::string_view> SCRIPTS[] = {
    {"Arabic", "arab"}, {"Armenian", "armn"}, {"Bengali", "beng"}, {"Canadian_Aboriginal", "cans"},
    {"Cherokee", "cher"}, {"Cyrillic", "cyrl"}, {"Devanagari", "deva"}, {"Ethiopic", "ethi"}, {"Fraktur", "frak"},
    {"Georgian", "geor"}, {"Greek", "grek"}, {"Gujarati", "gujr"}, {"Gurmukhi", "guru"}, {"Hangul", "hang"},
    {"Hangul_vert", "hang-vert"}, {"HanS", "hans"}, {"HanS_vert", "hans-vert"}, {"HanT", "hant"},
    {"HanT_vert", "hant-vert"}, {"Hebrew", "hebr"}, {"Japanese", "jpan"}, {"Japanese_vert", "jpan-vert"},
    {"Khmer", "khmr"}, {"Kannada", "knda"}, {"Lao", "laoo"}, {"Latin", "latn"}, {"Malayalam", "mlym"},
    {"Myanmar", "mymr"}, {"Oriya", "orya"}, {"Sinhala", "sinh"}, {"Syriac", "syrc"}, {"Tamil", "taml"},
    {"Telugu", "telu"}, {"Thaana", "thaa"}, {"Thai", "thai"}, {"Tibetan", "tibt"}, {"Vietnamese", "viet"}};

// Only what follows this prefix is held to the character rule in parseOcrLanguages, so the slash
// here is the one slash a name may hold: script/Latin passes, script/a/b does not.
constexpr std::string_view SCRIPT = "script/";

// Does not return, so the checks in parseOcrLanguages need no else branches after it.
[[noreturn]] void usage(const std::string& cause) { throw Error(VELM_ERR_INVALID_ARGUMENT, "", cause); }

std::string lower(std::string s) {
    // The parameter is unsigned char because std::tolower is undefined for negative values other
    // than EOF, which a plain char above 127 may be.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

}  // namespace

// Cuts the list at each '+' and checks each piece before keeping it, so one bad name refuses the
// whole list. The result keeps the order in which names first appear: "eng+deu+eng" gives eng,
// deu.
std::vector<std::string> parseOcrLanguages(const std::string& languages) {
    const std::string list = "\"" + languages + "\"";
    // The loop would refuse an empty list too, as one empty name; this gives it a message of its
    // own.
    if (languages.empty()) usage("no OCR language given (names such as eng or deu, joined by +)");
    std::vector<std::string> names;
    size_t start = 0;
    for (;;) {
        const size_t end = languages.find('+', start);
        // The last name has no '+' after it, so it takes the rest. For "eng+" the last start is 4,
        // the list's length, where substr gives an empty string instead of throwing, and the name
        // is refused below as empty.
        std::string name = languages.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // A view into name's own characters, so it must not be used once name is moved into the
        // list.
        std::string_view bare = name;
        if (bare.starts_with(SCRIPT)) bare.remove_prefix(SCRIPT.size());
        if (bare.empty()) usage("an empty OCR language name in " + list + " (names such as eng or deu, joined by +)");
        // The limit of 64 counts the name without script/. The ranges are spelled out so that the
        // locale cannot widen what counts as a letter.
        const bool ok = bare.size() <= 64 && std::all_of(bare.begin(), bare.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        });
        if (!ok) usage("not a list of OCR languages: " + list + " (names such as eng or deu, joined by +)");
        // osd is made of allowed letters and would pass the check above, so it needs a test of its
        // own.
        if (name == "osd")
            usage("osd is the OCR engine's data for finding a page's orientation, not a language to recognise");
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return names;
}

std::optional<std::string> debianPackageFor(const std::string& language) {
    if (language.starts_with(SCRIPT)) {
        const std::string_view script = std::string_view(language).substr(SCRIPT.size());
        for (const auto& [name, package] : SCRIPTS)
            if (name == script) return "tesseract-ocr-script-" + std::string(package);
        return std::nullopt;
    }
    if (std::find(std::begin(LANGUAGES), std::end(LANGUAGES), language) == std::end(LANGUAGES)) return std::nullopt;
    // Underscores become hyphens throughout: chi_sim_vert gives tesseract-ocr-chi-sim-vert. The
    // lookup comes first because the table holds the engine's spelling, with underscores.
    std::string package = "tesseract-ocr-" + language;
    std::replace(package.begin(), package.end(), '_', '-');
    return package;
}

std::string missingLanguageMessage(const std::string& language, const std::string& folder,
                                   const std::vector<std::string>& installed) {
    std::string message = "no OCR data for language \"" + language + "\" in " + folder;
    std::string list, meant;
    for (const std::string& name : installed) {
        // As osd is no language, a folder holding nothing else is reported as having none
        // installed.
        if (name == "osd") continue;
        list += (list.empty() ? "" : ", ") + name;
        // The first installed name equal but for case is kept: "ENG" where eng is installed
        // suggests eng.
        if (meant.empty() && lower(name) == lower(language)) meant = name;
    }
    message += list.empty() ? " (none installed there)" : " (installed: " + list + ")";
    // A name wrong only in case comes before any package, since its data is already in the folder
    // and nothing needs installing.
    if (!meant.empty()) return message + "; did you mean " + meant + "?";
    if (const auto package = debianPackageFor(language)) return message + "; Debian: apt install " + *package;
    return message + "; Debian names the packages of the languages it has tesseract-ocr-LANG (tesseract-ocr-deu, "
                     "tesseract-ocr-chi-sim) and of scripts tesseract-ocr-script-NAME (tesseract-ocr-script-latn)";
}

}  // namespace velm::convert
