/*
 * Turns the launcher's own player mapping for a game into a LaunchRecipe. resolve() checks that
 * the launcher is installed, runs a read-only sqlite3 query through su on the handheld and gives
 * the output to recipe(). That decodes the single row, has parse() split and expand the argument
 * template, and accepts only RetroArch packages or known native components. The command is kept as
 * JSON in the recipe's notes, from which command() restores it later. A launcher that is not
 * installed gives nullopt, while a mapping that cannot be carried over throws through fail().
 */
#include "VantleLaunch/HandheldLaunchResolver.hpp"

#include <algorithm>
#include <vector>

#include "VantleADB/ADBClientProtocol.hpp"
#include "VantleLaunch/DefaultRecipes.hpp"
#include "VantleLaunch/FileURL.hpp"
#include "HandheldInput.hpp"
#include "VantleSupport/Cancellation.hpp"
#include "VantleSupport/Regex.hpp"
#include "VantleSupport/Text.hpp"
#include "VantleSupport/TextScan.hpp"

namespace vantle {
namespace {

using Messages = HandheldLaunchError;

[[noreturn]] void fail(std::string_view message) { throw HandheldLaunchError::unresolved(message); }

constexpr std::string_view retroArchPackages[] = {"com.retroarch", "com.retroarch.aarch64", "com.retroarch.ra32"};

bool isRetroArchPackage(std::string_view packageName) {
    return std::find(std::begin(retroArchPackages), std::end(retroArchPackages), packageName) !=
           std::end(retroArchPackages);
}

// SQL string literal: single quotes doubled.
std::string sqlQuoted(std::string_view value) {
    std::string out = "'";
    for (char c : value) {
        if (c == '\'') out += "''";
        else out += c;
    }
    return out + "'";
}

// One single-quoted shell word; an inner quote becomes '"'"'.
std::string shellWord(std::string_view value) {
    std::string out = "'";
    for (char c : value) {
        if (c == '\'') out += "'\"'\"'";
        else out += c;
    }
    return out + "'";
}

// Decodes one UTF-8 code point at `i` (advancing it); invalid bytes come back as themselves.
char32_t nextCodePoint(std::string_view text, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
    // A sequence cut short by the end of the text is taken as a single byte, which keeps the reads
    // below inside the text.
    if (i + length > text.size()) length = 1;
    char32_t cp = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
    // Each further byte adds six bits: E3 80 80 goes 0x3, 0xC0, 0x3000, the ideographic space,
    // which tokenize() can then test as whitespace.
    for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (byte(i + k) & 0x3F);
    i += length;
    return cp;
}

// Package, one slash, then the activity. "$" is allowed only after the slash, for nested class
// names, and the short form "com.a/.Main" matches too.
const Regex& componentPattern() {
    static const Regex pattern("^[A-Za-z0-9_.]+/[A-Za-z0-9_.$]+$");
    return pattern;
}

// No dot or slash is allowed, so "fceumm" matches here while a full file name is left to
// coreFileIdentifier().
const Regex& shortCoreIdentifier() {
    static const Regex pattern("^[A-Za-z0-9_]+$");
    return pattern;
}

// A core named by its file alone, as launchers pass it ("fceumm_libretro_android.so").
const Regex& coreFileIdentifier() {
    static const Regex pattern("^[A-Za-z0-9_]+_libretro_android\\.so$");
    return pattern;
}

// Replaces both tokens in one pass over the template. Inserted text is not scanned again, so a
// token inside a path is never expanded.
std::string expanded(std::string_view value, std::string_view path, std::string_view uri) {
    static constexpr std::string_view pathToken = "{file.path}";
    static constexpr std::string_view uriToken = "{file.uri}";
    std::string out;
    for (std::size_t i = 0; i < value.size();) {
        if (value.substr(i, pathToken.size()) == pathToken) {
            out += path;
            i += pathToken.size();
        } else if (value.substr(i, uriToken.size()) == uriToken) {
            out += uri;
            i += uriToken.size();
        } else {
            out += value[i++];
        }
    }
    // The finished text is checked, not the template, so an unknown token such as "{file.name}"
    // fails, and so does an inserted path or URI that itself holds a brace.
    if (out.find_first_of("{}") != std::string::npos || out.find('\0') != std::string::npos) {
        fail(Messages::unsupportedPlaceholder);
    }
    return out;
}

}  // namespace

// MARK: - Hexadecimal

std::string HandheldLaunchResolver::hexEncoded(std::string_view text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 2);
    for (unsigned char c : text) {
        out += digits[c >> 4];
        out += digits[c & 0x0F];
    }
    return out;
}

// Accepts both letter cases. An odd length, a character that is not a hex digit, or bytes that do
// not form UTF-8 give nullopt.
std::optional<std::string> HandheldLaunchResolver::hexDecoded(std::string_view hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    const auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = nibble(hex[i]);
        const int low = nibble(hex[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>((high << 4) | low);
    }
    if (!text::isValidUTF8(out)) return std::nullopt;
    return out;
}

// MARK: - Query

std::string HandheldLaunchResolver::query(std::string_view romPath) {
    // The query looks for the ROM in three spellings: plain path, file URL and document ID. All
    // are derived from an absolute path, so a content URI or a path with "#" is refused here.
    if (!romPath.starts_with('/') || romPath.find('#') != std::string_view::npos ||
        romPath.find('\0') != std::string_view::npos) {
        fail(Messages::unmatchablePath);
    }
    std::string path(romPath);
    // Both spellings must lead to the same row: "/sdcard/Roms/a.nes" becomes
    // "/storage/emulated/0/Roms/a.nes", from which the document ID "primary:Roms/a.nes" is made.
    if (path.starts_with("/sdcard/")) path = "/storage/emulated/0/" + path.substr(8);

    std::string documentID;
    if (path.starts_with("/storage/emulated/0/")) {
        documentID = "primary:" + path.substr(20);
    } else if (path.starts_with("/storage/")) {
        const std::string rest = path.substr(9);
        const auto slash = rest.find('/');
        // Other volumes need both a volume name and something after it:
        // "/storage/1234-ABCD/Roms/a.nes" gives "1234-ABCD:Roms/a.nes", while
        // "/storage/1234-ABCD/" is refused.
        if (slash == std::string::npos || slash == 0 || slash + 1 >= rest.size()) fail(Messages::unrecognizedStorage);
        documentID = rest.substr(0, slash) + ":" + rest.substr(slash + 1);
    } else {
        fail(Messages::unmatchableStorage);
    }
    // A document URI carries its ID as one encoded segment, so ":" and "/" must be escaped as
    // well. The characters left alone are those that Android's Uri.encode keeps.
    const std::string encodedID =
        percentEncoded(documentID, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-!.~'()*");

    // recipe() depends on the number and order of these six columns. hex() keeps any "|" or line
    // break in the text from being taken for a column or row boundary. A custom player on the item
    // wins over its platform's default. "/document/" has 10 characters and instr counts from 1, so
    // adding 10 lands on the first character of the ID.
    return "SELECT hex(i.uri),hex(r.name),hex(r.am_start_arguments),\n"
           "i.use_disjoint_set_primary_playable_item,coalesce(i.disjoint_set_primary_playable_item_id,0),i.id\n"
           "FROM PlayableItemEntity i\n"
           "LEFT JOIN PlatformEntity p ON p.id=i.attached_platform_id\n"
           "LEFT JOIN PlayerEntity r ON r.id=CASE WHEN i.use_custom_player=1 THEN i.custom_player_id ELSE "
           "p.default_player_id END\n"
           "WHERE i.uri=" +
           sqlQuoted(path) + " OR i.uri=" + sqlQuoted(fileURLString(path)) +
           "\n"
           "OR (instr(i.uri,'/document/')>0 AND substr(i.uri,instr(i.uri,'/document/')+10)=" +
           sqlQuoted(encodedID) + ");";
}

// Quoting is layered: the SQL becomes one word for sqlite3, then the whole command becomes one
// word for su -c. Each of the two shells strips one layer, so dropping either would split the
// query.
std::string HandheldLaunchResolver::databaseCommand(std::string_view romPath) {
    const std::string inner =
        "sqlite3 -readonly " + std::string(daijishoDatabase) + " " + shellWord(query(romPath));
    return "su -c " + shellWord(inner);
}

std::optional<LaunchRecipe> HandheldLaunchResolver::resolve(const Game& game, ADBClientProtocol& client,
                                                            std::stop_token stop) {
    throwIfCancelled(stop);
    return resolve(game, client, client.installedPackages(stop), stop);
}

std::optional<LaunchRecipe> HandheldLaunchResolver::resolve(const Game& game, ADBClientProtocol& client,
                                                            const std::vector<std::string>& packages,
                                                            std::stop_token stop) {
    // An absent launcher is an ordinary outcome, so it gives nullopt rather than an error and no
    // shell command is run.
    if (std::find(packages.begin(), packages.end(), daijishoPackage) == packages.end()) return std::nullopt;

    const std::string command = databaseCommand(game.romPathOrURI);
    throwIfCancelled(stop);
    std::string output;
    // Cancellation must reach the caller unchanged, so it is caught ahead of the general handler,
    // which turns other standard exceptions into unreadableDatabase.
    try {
        output = client.shell(command, stop);
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception&) {
        fail(Messages::unreadableDatabase);
    }
    return recipe(output, game);
}

// MARK: - Rows

LaunchRecipe HandheldLaunchResolver::recipe(std::string_view queryOutput, const Game& game) {
    const auto lines = text::linesDroppingEmpty(queryOutput);
    if (lines.empty()) fail(Messages::noMapping);
    // The three spellings in the query can hit several items. No row is preferred over another,
    // even when their players agree.
    if (lines.size() > 1) fail(Messages::conflictingMappings);

    const std::vector<std::string> fields = text::split(lines.front(), '|');
    if (fields.size() != 6) fail(Messages::unsupportedMapping);
    const auto uri = hexDecoded(fields[0]);
    const auto name = hexDecoded(fields[1]);
    const auto arguments = hexDecoded(fields[2]);
    // The LEFT JOINs leave the player columns NULL when no player is found, and hex(NULL) prints
    // as nothing, so an empty name or template means there is no usable player.
    if (!uri || !name || !arguments || name->empty() || arguments->empty()) fail(Messages::unsupportedMapping);
    // The last three fields are the disjoint-set flag, the primary item's ID and this item's ID.
    // With flag 1 and primary 7, item 7 passes and item 9 is refused; a primary of 0 passes for
    // any item.
    if (fields[3] != "0" && fields[4] != "0" && fields[4] != fields[5]) fail(Messages::unsupportedMapping);

    // "{file.path}" receives the path from the game, while "{file.uri}" receives the URI exactly
    // as the launcher stored it.
    LaunchCommand command = parse(*arguments, game.romPathOrURI, *uri);

    LaunchRecipe out;
    out.name = *name;
    out.version = 1;
    out.system = game.system;
    out.packageName = command.packageName;
    out.activityComponent = command.component;
    out.provenance = Provenance::observed;

    if (isRetroArchPackage(command.packageName)) {
        for (const auto& [key, value] : command.extras) {
            if (key != "ROM" && key != "LIBRETRO" && key != "CONFIGFILE") fail(Messages::unverifiableRetroArchArguments);
        }
        const auto libretro = command.extras.find("LIBRETRO");
        const auto configFile = command.extras.find("CONFIGFILE");
        // A RetroArch player must name both its core and its config file. The end() tests have to
        // come first, as the later operands read through the iterators.
        if (libretro == command.extras.end() || libretro->second.empty() || configFile == command.extras.end() ||
            !handheld_input::isSafeAbsolutePath(configFile->second)) {
            fail(Messages::incompleteRetroArchPlayer);
        }
        const std::string& core = libretro->second;
        // The core comes in three forms. A full path is split at its last slash; "fceumm" becomes
        // "fceumm_libretro_android.so"; a bare core file name is kept. The last two are placed in
        // the package's own cores directory.
        if (core.starts_with('/')) {
            const auto slash = core.rfind('/');
            out.coreFileName = core.substr(slash + 1);
            // For a file directly under the root, such as "/a.so", the part before the slash is
            // empty, so "/" is set explicitly.
            out.coreDirectory = slash == 0 ? "/" : core.substr(0, slash);
            if (out.coreFileName.empty()) fail(Messages::incompleteRetroArchPlayer);
            if (!handheld_input::isSafeCoreFileName(out.coreFileName) ||
                !handheld_input::isSafeAbsolutePath(out.coreDirectory)) {
                fail(Messages::unsupportedCoreIdentifier);
            }
        } else if (shortCoreIdentifier().matches(core)) {
            out.coreFileName = core + "_libretro_android.so";
            out.coreDirectory = "/data/data/" + command.packageName + "/cores";
        } else if (coreFileIdentifier().matches(core)) {
            out.coreFileName = core;
            out.coreDirectory = "/data/data/" + command.packageName + "/cores";
        } else {
            fail(Messages::unsupportedCoreIdentifier);
        }
        out.configPath = configFile->second;
    } else {
        const auto natives = DefaultRecipes::nativeRecipes();
        // Package and component must both equal those of one built-in native recipe; a known
        // package with a different activity is refused.
        const bool known = std::any_of(natives.begin(), natives.end(), [&](const LaunchRecipe& native) {
            return native.packageName == command.packageName && native.activityComponent == command.component;
        });
        if (!known) fail(Messages::unsupportedLifecycle);
        // Copied out because command() writes configPath back over this extra when the recipe is
        // used.
        if (const auto configFile = command.extras.find("CONFIGFILE"); configFile != command.extras.end()) {
            out.configPath = configFile->second;
        }
    }
    // The whole command is saved already expanded, so the recipe belongs to this one ROM.
    // command() recognises it by the prefix.
    out.notes = std::string(commandPrefix) + command.toJSON();
    return out;
}

// MARK: - Templates

std::vector<std::string> HandheldLaunchResolver::tokenize(std::string_view arguments) {
    // Splits words much as a shell does, with quoted and bare parts that touch forming one word:
    // "a b"c gives the single word a bc.
    enum class Quote { none, single, dbl };
    std::vector<std::string> words;
    std::string current;
    // Kept apart from whether current is empty, so that a pair of quotes with nothing between them
    // still yields an empty word.
    bool inWord = false;
    Quote quote = Quote::none;

    for (std::size_t i = 0; i < arguments.size();) {
        const std::size_t start = i;
        const char32_t cp = nextCodePoint(arguments, i);
        const std::string_view character = arguments.substr(start, i - start);
        // Takes the whole code point after a backslash, so a multi-byte character stays in one
        // piece. A backslash at the very end fails.
        const auto takeEscaped = [&] {
            if (i >= arguments.size()) fail(Messages::unpreservableArguments);
            const std::size_t escapedStart = i;
            nextCodePoint(arguments, i);
            current += arguments.substr(escapedStart, i - escapedStart);
        };
        switch (quote) {
        case Quote::none:
            if (text::isUnicodeWhitespace(cp)) {
                if (inWord) words.push_back(std::move(current));
                // current may just have been moved from, which leaves its content unspecified, so
                // it must be cleared before the next word.
                current.clear();
                inWord = false;
            } else if (cp == U'\\') {
                inWord = true;
                takeEscaped();
            } else if (cp == U'"' || cp == U'\'') {
                inWord = true;
                quote = cp == U'"' ? Quote::dbl : Quote::single;
            } else {
                inWord = true;
                current += character;
            }
            break;
        case Quote::dbl:
            // Inside double quotes a backslash makes whatever follows literal, quotes included;
            // inside single quotes it is an ordinary character.
            if (cp == U'\\') takeEscaped();
            else if (cp == U'"') quote = Quote::none;
            else current += character;
            break;
        case Quote::single:
            if (cp == U'\'') quote = Quote::none;
            else current += character;
            break;
        }
    }
    if (quote != Quote::none) fail(Messages::unpreservableArguments);
    if (inWord) words.push_back(std::move(current));
    return words;
}

LaunchCommand HandheldLaunchResolver::parse(std::string_view arguments, std::string_view path, std::string_view uri) {
    // Accepts a small set of am start options and refuses the rest, so no part of a template is
    // dropped silently. Words are split before tokens are expanded, so a space or quote in the ROM
    // path cannot create extra words.
    const auto words = tokenize(arguments);
    if (words.empty()) fail(Messages::unpreservableArguments);

    LaunchCommand command;
    std::optional<std::string> component;
    for (std::size_t i = 0; i < words.size();) {
        const std::string& word = words[i];
        // Each accepted option takes at least one value, so an option standing last is incomplete.
        if (i + 1 >= words.size()) fail(Messages::unpreservableArguments);
        if (word == "-n" || word == "-a" || word == "-d" || word == "-t") {
            std::optional<std::string>& slot = word == "-n"   ? component
                                               : word == "-a" ? command.action
                                               : word == "-d" ? command.data
                                                              : command.mimeType;
            // A repeated option is refused instead of letting the last one win.
            if (slot) fail(Messages::unpreservableArguments);
            slot = expanded(words[i + 1], path, uri);
            i += 2;
        } else if (word == "-e" || word == "--es") {
            if (i + 2 >= words.size()) fail(Messages::unpreservableArguments);
            const std::string& key = words[i + 1];
            // Keys are checked as written and never expanded, so a key holding a token fails on
            // its braces.
            if (command.extras.contains(key) || !handheld_input::isSafeExtraKey(key)) {
                fail(Messages::unpreservableArguments);
            }
            command.extras.emplace(key, expanded(words[i + 2], path, uri));
            i += 3;
        } else {
            fail(Messages::unpreservableArguments);
        }
    }
    if (!component || !componentPattern().matches(*component)) fail(Messages::unpreservableArguments);
    // Without either token the command would start the app with no reference to the chosen ROM.
    // The raw template is searched, since expansion has removed the tokens from the words.
    if (arguments.find("{file.path}") == std::string_view::npos &&
        arguments.find("{file.uri}") == std::string_view::npos) {
        fail(Messages::unpreservableArguments);
    }
    if (command.action && !handheld_input::isSafeAction(*command.action)) fail(Messages::unpreservableArguments);
    if (command.mimeType && !handheld_input::isSafeMimeType(*command.mimeType)) {
        fail(Messages::unpreservableArguments);
    }
    command.component = *component;
    // componentPattern() has guaranteed a slash, so "com.a/.Main" gives "com.a".
    command.packageName = component->substr(0, component->find('/'));
    return command;
}

// MARK: - Saved commands

std::optional<LaunchCommand> HandheldLaunchResolver::command(const LaunchRecipe& recipe) {
    // Notes without the prefix mean the recipe holds no saved command, which is normal. With the
    // prefix, unreadable JSON or a package or component that differs from the recipe throws.
    if (!recipe.notes || !recipe.notes->starts_with(commandPrefix)) return std::nullopt;
    auto saved = LaunchCommand::fromJSON(std::string_view(*recipe.notes).substr(commandPrefix.size()));
    if (!saved || saved->packageName != recipe.packageName || saved->component != recipe.activityComponent) {
        fail(Messages::invalidSavedMapping);
    }
    // The recipe's field wins over the saved extra, so a config path changed after saving takes
    // effect.
    if (recipe.configPath) saved->extras["CONFIGFILE"] = *recipe.configPath;
    return saved;
}

}  // namespace vantle
