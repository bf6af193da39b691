// How a start's command-line text is split into the started program's arguments: one table
// for both sides of the platform layer, checked on Linux against a started program and under
// Wine against CommandLineToArgvW. Plain C++ without Qt, for the bare MinGW-w64 test too.
#pragma once

#include <string>
#include <vector>

struct CommandLineCase
{
    const char *name;
    std::wstring commandLine;
    std::vector<std::wstring> arguments;
};

inline const std::vector<CommandLineCase> &commandLineCases()
{
    static const std::vector<CommandLineCase> cases = {
        {"no parameters", L"", {}},
        {"split at blanks", L"a b  c", {L"a", L"b", L"c"}},
        {"tabs and outer blanks", L" a\tb ", {L"a", L"b"}},
        {"quotes group", L"\"C:/Program Files/x\" y", {L"C:/Program Files/x", L"y"}},
        {"quotes inside a word", L"x\"a b\"y z", {L"xa by", L"z"}},
        {"empty quotes give an empty argument", L"\"\" x", {L"", L"x"}},
        {"unterminated quote runs to the end", L"\"a  b", {L"a  b"}},
        {"apostrophes are plain characters", L"'a b'", {L"'a", L"b'"}},
        {"letters outside ASCII", L"Größe 日本", {L"Größe", L"日本"}},
        {"backslash before a quote makes it literal", L"a\\\"b", {L"a\"b"}},
        {"escaped quotes inside quotes", L"\"a \\\"b\\\" c\"", {L"a \"b\" c"}},
        {"two backslashes before a quote: one, and the quote groups", L"\"a\\\\\" b", {L"a\\", L"b"}},
        {"three backslashes before a quote: one and a literal quote", L"a\\\\\\\"b", {L"a\\\"b"}},
        {"four backslashes before a quote: two, and the quote groups",
         L"a\\\\\\\\\"b c\" d",
         {L"a\\\\b c", L"d"}},
        {"backslashes before anything else stay",
         L"C:\\dir\\ \\\\server\\share",
         {L"C:\\dir\\", L"\\\\server\\share"}},
        {"folder with a final backslash in quotes",
         L"\"C:\\Program Files\\\\\" x",
         {L"C:\\Program Files\\", L"x"}},
        {"doubled quote inside quotes is a literal quote", L"\"it\"\"s\"", {L"it\"s"}},
        {"doubled quote inside quotes ends the quoted part", L"\"a\"\"b c\"", {L"a\"b", L"c"}},
        {"tripled quote inside quotes: the quoted part goes on", L"\"a\"\"\"b c\"", {L"a\"b c"}},
        {"doubled quote outside quotes is an empty group", L"a\"\"b", {L"ab"}},
        {"four quotes give one literal quote", L"\"\"\"\"", {L"\""}},
    };
    return cases;
}
