// SPDX-License-Identifier: GPL-3.0-or-later
// The keys of the key table (core/help.h) read as it describes them: a row's
// keys text split into names ("Left, Right", "? F1 Escape", "u or j"), and
// each name as the key the handlers take, a character or a GLUT special key.
// The key tests hold the handlers to the table with it, and the stress run
// presses every key the table names. No test framework here.
#pragma once

#include "input/hooks.h"

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

struct TableKey {
    bool special;   // a GLUT special key, else a character
    int code;
};

// The names in a row's keys text, in order.
inline std::vector<std::string> keyNamesOf(const char* keys)
{
    std::vector<std::string> names;
    std::istringstream in(keys);
    for (std::string name; in >> name;) {
        if (name.size() > 1 && name.back() == ',')
            name.pop_back();
        if (name != "or")
            names.push_back(name);
    }
    return names;
}

// The key a name stands for: false for a name the table should not use.
inline bool tableKeyNamed(const std::string& name, TableKey* key)
{
    static const struct {
        const char* name;
        TableKey key;
    } names[] = {
        {"Enter", {false, kKeyEnter}}, {"space", {false, ' '}}, {"Escape", {false, kKeyEscape}},
        {"Tab", {false, '\t'}}, {"Backspace", {false, 8}}, {"Delete", {false, 127}},
        {"Left", {true, kKeyLeft}}, {"Up", {true, kKeyUp}}, {"Right", {true, kKeyRight}},
        {"Down", {true, kKeyDown}}, {"PageUp", {true, 104}}, {"PageDown", {true, 105}},
        {"Home", {true, 106}}, {"End", {true, 107}}, {"Insert", {true, 108}},
    };
    if (name.size() == 1) {
        *key = {false, static_cast<unsigned char>(name[0])};
        return true;
    }
    for (const auto& known : names)
        if (name == known.name) {
            *key = known.key;
            return true;
        }
    const int function = name.size() <= 3 && name[0] == 'F' ? atoi(name.c_str() + 1) : 0;
    if (function >= 1 && function <= 12 && name == "F" + std::to_string(function)) {
        *key = {true, function};
        return true;
    }
    return false;
}
