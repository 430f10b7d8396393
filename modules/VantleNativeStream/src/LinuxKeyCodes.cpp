/*
 * Translates Linux key events into Mac key codes. macKeyCode() picks one of two routes: the X11
 * key code, which names a physical position, or the Qt key, which names a character or function.
 * On a French AZERTY keyboard the key at the Q position types A, so the X11 route gives 12 and the
 * Qt route 0. The tables are constant and nothing is kept between calls. A key that cannot be
 * placed gives an empty optional, because 0 is itself a key code, that of A.
 */
#include "VantleNativeStream/LinuxKeyCodes.hpp"

#include <linux/input-event-codes.h>

#include <utility>

namespace vantle::LinuxKeyCodes {

namespace {

// X11 key codes are the kernel's evdev key codes plus 8.
constexpr std::uint32_t x11Offset = 8;

struct EvdevKey {
    std::uint32_t evdev;
    std::uint16_t mac;
};

// Kernel key (by position on a PC keyboard) and the Mac key at that position.
constexpr EvdevKey evdevKeys[] = {
    {KEY_A, 0},          {KEY_S, 1},          {KEY_D, 2},          {KEY_F, 3},           {KEY_H, 4},
    {KEY_G, 5},          {KEY_Z, 6},          {KEY_X, 7},          {KEY_C, 8},           {KEY_V, 9},
    {KEY_102ND, 10},     {KEY_B, 11},         {KEY_Q, 12},         {KEY_W, 13},          {KEY_E, 14},
    {KEY_R, 15},         {KEY_Y, 16},         {KEY_T, 17},         {KEY_1, 18},          {KEY_2, 19},
    {KEY_3, 20},         {KEY_4, 21},         {KEY_6, 22},         {KEY_5, 23},          {KEY_EQUAL, 24},
    {KEY_9, 25},         {KEY_7, 26},         {KEY_MINUS, 27},     {KEY_8, 28},          {KEY_0, 29},
    {KEY_RIGHTBRACE, 30}, {KEY_O, 31},        {KEY_U, 32},         {KEY_LEFTBRACE, 33},  {KEY_I, 34},
    {KEY_P, 35},         {KEY_ENTER, 36},     {KEY_L, 37},         {KEY_J, 38},          {KEY_APOSTROPHE, 39},
    {KEY_K, 40},         {KEY_SEMICOLON, 41}, {KEY_BACKSLASH, 42}, {KEY_COMMA, 43},      {KEY_SLASH, 44},
    {KEY_N, 45},         {KEY_M, 46},         {KEY_DOT, 47},       {KEY_TAB, 48},        {KEY_SPACE, 49},
    {KEY_GRAVE, 50},     {KEY_BACKSPACE, 51}, {KEY_ESC, 53},       {KEY_RIGHTMETA, 54},  {KEY_LEFTMETA, 55},
    {KEY_LEFTSHIFT, 56}, {KEY_CAPSLOCK, 57},  {KEY_LEFTALT, 58},   {KEY_LEFTCTRL, 59},   {KEY_RIGHTSHIFT, 60},
    {KEY_RIGHTALT, 61},  {KEY_RIGHTCTRL, 62}, {KEY_F17, 64},       {KEY_KPDOT, 65},      {KEY_KPASTERISK, 67},
    {KEY_KPPLUS, 69},    {KEY_NUMLOCK, 71},   {KEY_VOLUMEUP, 72},  {KEY_VOLUMEDOWN, 73}, {KEY_MUTE, 74},
    {KEY_KPSLASH, 75},   {KEY_KPENTER, 76},   {KEY_KPMINUS, 78},   {KEY_F18, 79},        {KEY_F19, 80},
    {KEY_KPEQUAL, 81},   {KEY_KP0, 82},       {KEY_KP1, 83},       {KEY_KP2, 84},        {KEY_KP3, 85},
    {KEY_KP4, 86},       {KEY_KP5, 87},       {KEY_KP6, 88},       {KEY_KP7, 89},        {KEY_F20, 90},
    {KEY_KP8, 91},       {KEY_KP9, 92},       {KEY_YEN, 93},       {KEY_RO, 94},         {KEY_KPJPCOMMA, 95},
    {KEY_F5, 96},        {KEY_F6, 97},        {KEY_F7, 98},        {KEY_F3, 99},         {KEY_F8, 100},
    {KEY_F9, 101},       {KEY_MUHENKAN, 102}, {KEY_F11, 103},      {KEY_HENKAN, 104},    {KEY_F13, 105},
    {KEY_F16, 106},      {KEY_F14, 107},      {KEY_F10, 109},      {KEY_F12, 111},       {KEY_F15, 113},
    {KEY_INSERT, 114},   {KEY_HOME, 115},     {KEY_PAGEUP, 116},   {KEY_DELETE, 117},    {KEY_F4, 118},
    {KEY_END, 119},      {KEY_F2, 120},       {KEY_PAGEDOWN, 121}, {KEY_F1, 122},        {KEY_LEFT, 123},
    {KEY_RIGHT, 124},    {KEY_DOWN, 125},     {KEY_UP, 126},
};

// Qt::Key values (qnamespace.h) of the keys above; the library keeps Qt out of its headers.
namespace QtKey {
// Printable keys have the character's ASCII code as their Qt value, letters in upper case.
constexpr int space = 0x20, apostrophe = 0x27, comma = 0x2c, minus = 0x2d, period = 0x2e, slash = 0x2f;
constexpr int digit0 = 0x30, semicolon = 0x3b, equal = 0x3d, letterA = 0x41;
constexpr int bracketLeft = 0x5b, backslash = 0x5c, bracketRight = 0x5d, quoteLeft = 0x60;
// backtab is what Qt reports for Tab with Shift held, so qtKeys sends both to 48.
constexpr int escape = 0x01000000, tab = 0x01000001, backtab = 0x01000002, backspace = 0x01000003;
// returnKey is the main key and enter the keypad one; they have separate Mac codes, 36 and 76.
constexpr int returnKey = 0x01000004, enter = 0x01000005, insert = 0x01000006, deleteKey = 0x01000007;
constexpr int clear = 0x0100000b, home = 0x01000010, end = 0x01000011, left = 0x01000012, up = 0x01000013;
constexpr int right = 0x01000014, down = 0x01000015, pageUp = 0x01000016, pageDown = 0x01000017;
// These values do not tell left from right, so qtKeys gives the left-hand codes, such as 56 for
// shift; the X11 route can tell 56 from 60.
constexpr int shift = 0x01000020, control = 0x01000021, meta = 0x01000022, alt = 0x01000023;
constexpr int capsLock = 0x01000024, numLock = 0x01000025, f1 = 0x01000030;
constexpr int superL = 0x01000053, superR = 0x01000054;
constexpr int volumeDown = 0x01000070, volumeMute = 0x01000071, volumeUp = 0x01000072;
}  // namespace QtKey

struct QtKeyCode {
    int qt;
    std::uint16_t mac;
};

// Several Qt values may share a Mac code, as clear and numLock do with 71, so the table works in
// one direction.
constexpr QtKeyCode qtKeys[] = {
    {QtKey::space, 49},        {QtKey::apostrophe, 39},  {QtKey::comma, 43},       {QtKey::minus, 27},
    {QtKey::period, 47},       {QtKey::slash, 44},       {QtKey::semicolon, 41},   {QtKey::equal, 24},
    {QtKey::bracketLeft, 33},  {QtKey::backslash, 42},   {QtKey::bracketRight, 30}, {QtKey::quoteLeft, 50},
    {QtKey::escape, 53},       {QtKey::tab, 48},         {QtKey::backtab, 48},     {QtKey::backspace, 51},
    {QtKey::returnKey, 36},    {QtKey::enter, 76},       {QtKey::insert, 114},     {QtKey::deleteKey, 117},
    {QtKey::clear, 71},        {QtKey::home, 115},       {QtKey::end, 119},        {QtKey::left, 123},
    {QtKey::up, 126},          {QtKey::right, 124},      {QtKey::down, 125},       {QtKey::pageUp, 116},
    {QtKey::pageDown, 121},    {QtKey::shift, 56},       {QtKey::control, 59},     {QtKey::meta, 55},
    {QtKey::alt, 58},          {QtKey::capsLock, 57},    {QtKey::numLock, 71},     {QtKey::superL, 55},
    {QtKey::superR, 54},       {QtKey::volumeDown, 73},  {QtKey::volumeMute, 74},  {QtKey::volumeUp, 72},
};

// Mac key codes of the digits 0…9 and the letters A…Z, in that order of characters.
constexpr std::uint16_t macDigits[] = {29, 18, 19, 20, 21, 23, 22, 26, 28, 25};
// Mac codes do not follow the alphabet, so the letters need a table: D is at index 3 and gives 2.
constexpr std::uint16_t macLetters[] = {0,  11, 8,  2,  14, 3, 5,  4,  34, 38, 40, 37, 46,
                                        45, 31, 35, 12, 15, 1, 17, 32, 9,  13, 7,  16, 6};
// Mac key codes of F1…F20.
constexpr std::uint16_t macFunctionKeys[] = {122, 120, 99,  118, 96,  97,  98, 100, 101, 109,
                                             103, 111, 105, 107, 113, 106, 64, 79,  80,  90};

}  // namespace

std::optional<std::uint16_t> macKeyCodeForX11(std::uint32_t x11KeyCode) {
    // The subtraction is unsigned, so without this check 3 - 8 would wrap to 4294967291 instead of
    // going below zero.
    if (x11KeyCode < x11Offset) return std::nullopt;
    const std::uint32_t evdev = x11KeyCode - x11Offset;
    // X11 code 38 is evdev 30, KEY_A, and gives 0.
    for (const EvdevKey& key : evdevKeys) {
        if (key.evdev == evdev) return key.mac;
    }
    return std::nullopt;
}

std::optional<std::uint16_t> macKeyCodeForQtKey(int qtKey) {
    // The bounds keep each index inside its array: the digit 6 is 0x36, index 6, and gives 22.
    // Keypad digits have the same Qt values as the top row, so they get top-row codes.
    if (qtKey >= QtKey::digit0 && qtKey < QtKey::digit0 + 10) return macDigits[qtKey - QtKey::digit0];
    if (qtKey >= QtKey::letterA && qtKey < QtKey::letterA + 26) return macLetters[qtKey - QtKey::letterA];
    // F5 is f1 + 4 and gives 96; F21 lies past the array, is not in qtKeys either and gives
    // nullopt.
    if (qtKey >= QtKey::f1 && qtKey < QtKey::f1 + 20) return macFunctionKeys[qtKey - QtKey::f1];
    for (const QtKeyCode& key : qtKeys) {
        if (key.qt == qtKey) return key.mac;
    }
    return std::nullopt;
}

std::optional<std::uint16_t> macKeyCode(std::uint32_t x11KeyCode, int qtKey) {
    // A code of 0 stands for no X11 code. Any other code settles the result, so a position missing
    // from evdevKeys gives nullopt and the Qt key is not tried.
    if (x11KeyCode != 0) return macKeyCodeForX11(x11KeyCode);
    return macKeyCodeForQtKey(qtKey);
}

}  // namespace vantle::LinuxKeyCodes
