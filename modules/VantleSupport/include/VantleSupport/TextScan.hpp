#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::text {

// Small scanning helpers for reading other programs' output (handheld shells, configuration
// files, logs). All work on UTF-8; a malformed byte counts as an ordinary character.

// Line breaks: U+000A to U+000D, U+0085, U+2028, U+2029.
bool isLineBreak(char32_t c);
// Horizontal white space: Unicode white space that is not a line break (space, tab, no-break and
// the other space separators).
bool isHorizontalSpace(char32_t c);

// Removes leading and trailing horizontal white space; line breaks stay.
std::string trimmedHorizontal(std::string_view s);
// The same, as the part of `s` it leaves (no copy).
std::string_view trimmedHorizontalView(std::string_view s);

// Splits at every line break character (a CR LF pair counts once) and drops empty pieces.
std::vector<std::string> linesDroppingEmpty(std::string_view s);
// Splits at runs of Unicode white space (line breaks included) and drops empty pieces.
std::vector<std::string> whitespaceTokens(std::string_view s);

// The whole text as a signed 64-bit decimal: an optional "+" or "-", then ASCII digits only.
// Anything else, or a value out of range, gives nothing.
std::optional<int64_t> parseInt64(std::string_view s);
// The whole text as a decimal floating-point number ("12", "-3.5", "1e3"); nothing when any
// character is left over or the text is empty.
std::optional<double> parseDouble(std::string_view s);

// Decodes "%XX" escapes; nothing when a "%" is not followed by two hexadecimal digits or the
// decoded bytes are not valid UTF-8.
std::optional<std::string> percentDecoded(std::string_view s);
bool isValidUTF8(std::string_view s);

// Removes every NUL character.
std::string withoutNULs(std::string_view s);
// Only A to Z made a to z: for the fixed English words of another program's output, where a
// Unicode lowercasing would cost much more and change nothing.
std::string asciiLowercased(std::string_view s);

}  // namespace vantle::text
