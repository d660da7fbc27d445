/*
 * Reads a tab-separated table into one case per row, and throws rather than return a partial list.
 * Each line is split at its tabs before its fields are unescaped, so a name can hold a tab or line
 * break written as \x09 or \x0A.
 */
#pragma once

// The table of screen names in screen_names.tsv: how each name is recorded
// and how the caption, probe's table and probe's JSON show it.

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace telmora {

struct ScreenNameCase {
    std::string what, recorded, caption, table, json;
};

// \xHH is the byte HH, \\ a backslash.
inline std::string unescapedField(const std::string& field)
{
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // Tested before \x so that an escaped backslash uses up both its characters: \\x41 gives
        // the four characters \x41, not the letter A.
        if (field[i] == '\\' && i + 1 < field.size() && field[i + 1] == '\\') {
            out += '\\';
            ++i;
        } else if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] == 'x') {
            out += static_cast<char>(std::stoi(field.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

inline std::vector<ScreenNameCase> screenNameCases()
{
    std::ifstream in(TELMORA_SCREEN_NAMES);
    if (!in)
        throw std::runtime_error("cannot read " TELMORA_SCREEN_NAMES);
    std::vector<ScreenNameCase> cases;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> fields;
        for (std::size_t from = 0;;) {
            std::size_t tab = line.find('\t', from);
            // For the last field tab is npos, and substr cuts the oversized count to the end of
            // the line.
            fields.push_back(unescapedField(line.substr(from, tab - from)));
            if (tab == std::string::npos)
                break;
            from = tab + 1;
        }
        if (fields.size() != 5)
            throw std::runtime_error("not five fields: " + line);
        cases.push_back({fields[0], fields[1], fields[2], fields[3], fields[4]});
    }
    // Rows lost from the table would otherwise only mean fewer cases checked.
    if (cases.size() < 10)
        throw std::runtime_error("the table of screen names is cut short");
    return cases;
}

}  // namespace telmora
